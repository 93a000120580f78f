#!/bin/sh
# The boot line and the setup menu through the headless runner, started from
# the demo's directory: the text screen at chosen times, the marker after
# keys, and the ESC way out (exit code 0, no graphics mode on the timeline).
# Usage: menu_capture_test.sh DEMO_DIR
set -eu

demo_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$demo_dir"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Keys: Down (DMA), Space (DMA 3), Up, Up (wraps to the tune item), P (Down, wraps to the device), ESC.
status=0
./kvdemo-capture --keys 2000:Down,2100:Space,2200:Up,2300:Up,2400:P,2500:Esc \
  --text-at 1020:"$work/boot.txt" --text-at 1900:"$work/menu.txt" --text-at 2150:"$work/dma.txt" \
  --text-at 2350:"$work/tune.txt" --text-at 2450:"$work/device.txt" --text-at 2600:"$work/exit.txt" \
  --timeline "$work/timeline.txt" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after ESC, expected 0"

# Row N of a dump.
row() { sed -n "$2p" "$work/$1"; }
expect_row() {
  got=$(row "$1" "$2")
  [ "$got" = "$3" ] || fail "$1 row $2: got '$got', expected '$3'"
}

# The boot line under the prompt, 9 squares by 1020 ms.
expect_row boot.txt 1 'C:\KVDEMO>kvdemo'
expect_row boot.txt 2 'Kestrovan Init.'
expect_row boot.txt 3 '■■■■■■■■■'

# The first menu screen, every row.
cat >"$work/menu.expected" <<'EOF'
█████████████████████KesTrOVan Wubbbbular Demo - Part I█████████████████████████


    >> Sounddevice :  SoundBlaster

         DMA-Kanal :  1

         Interrupt :  5

        Basis-Adr. :  $220

       Auswahl MOD :  Melody




       ┌──────────────────────────────────────────────────────────────┐
       │ Mit "SPACE" auswählen , mit "Pfeil-Oben"  und "Pfeil-Unten"  │
       │ Menüpunkt  anwählen , mit "F1"  starten und  mit  "ESC" ab-  │
       │ brechen.                                                     │
       │                                                              │
       │                   Made by Kestrovan '94                      │
       └──────────────────────────────────────────────────────────────┘


EOF
diff -u "$work/menu.expected" "$work/menu.txt" || fail "first menu screen differs"

# One marker after each key, on the current item's row.
markers() { grep -c '>>' "$work/$1" || true; }
for dump in dma.txt tune.txt device.txt; do
  [ "$(markers $dump)" -eq 1 ] || fail "$dump: $(markers $dump) markers, expected 1"
done
expect_row dma.txt 6 '    >>   DMA-Kanal :  3'
expect_row tune.txt 12 '    >> Auswahl MOD :  Melody'
expect_row device.txt 4 '    >> Sounddevice :  SoundBlaster'

# After ESC: a blank screen, the program ended with 0 and never left text mode.
[ -z "$(tr -d '\n' <"$work/exit.txt")" ] || fail "the screen is not blank after ESC"
grep -q ' exit 0$' "$work/timeline.txt" || fail "no 'exit 0' on the timeline"
if grep -q 'mode 0x13' "$work/timeline.txt"; then fail "graphics mode set after ESC"; fi
echo "menu capture: ok"
