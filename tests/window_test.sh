#!/usr/bin/env bash
# kvdemo in a real window under Xvfb: the boot line and the menu on screen,
# PC key codes typed through X (Alt+Enter and F11 kept from the demo, the
# keyboard's own repeat), the graphics mode after F1, the window's close and
# the demo's own end with their exit codes; and, with no display at all, one
# line on standard error and exit status 1.
# Usage: window_test.sh DEMO_DIR [SCREENSHOT_DIR]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
demo_dir=$1
shots=${2:-$(mktemp -d)}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$shots"
if [ "${3:-}" != "--inside-xvfb" ]; then
  # No display: one clear line on standard error, exit status 1.
  status=0
  (cd "$demo_dir" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy \
    timeout 20 ./kvdemo >/dev/null 2>"$shots/nodisplay.err") || status=$?
  [ "$status" -eq 1 ] || fail "without a display: exit status $status, expected 1"
  [ "$(wc -l <"$shots/nodisplay.err")" -eq 1 ] || fail "without a display: stderr is not one line: $(cat "$shots/nodisplay.err")"
  grep -q '^kvdemo: no display available (' "$shots/nodisplay.err" || fail "without a display: $(cat "$shots/nodisplay.err")"
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$demo_dir" "$shots" --inside-xvfb
fi

export SDL_AUDIODRIVER=dummy KVDEMO_TEST_LOG=1
cd "$demo_dir"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; true' EXIT

# Starts kvdemo in the background with the given environment; sets pid and
# win. xdotool's search fails outright when a window goes while it looks, so
# it is asked again until the window is there, the program has ended (win is
# then empty: a show that ends by itself may be quicker than a busy X server)
# or a hang guard of 60 s has passed.
start_demo() {
  local name=$1 until=$((SECONDS + 60)) found
  shift
  env "$@" ./kvdemo >"$shots/$name.out" 2>"$shots/$name.err" &
  pid=$!
  win=""
  until [ -n "$win" ]; do
    found=$(timeout 30 xdotool search --onlyvisible --name '^Kestrovan - Wubbular Demo$' 2>"$shots/$name.xdotool") || true
    win=$(echo "$found" | head -n 1)
    [ -n "$win" ] || kill -0 "$pid" 2>/dev/null || return 0
    [ -n "$win" ] || [ "$SECONDS" -lt "$until" ] ||
      fail "$name: no window appeared within 60 s ($(tail -n 1 "$shots/$name.xdotool"))"
    [ -n "$win" ] || sleep 0.1
  done
  xdotool windowfocus --sync "$win" 2>/dev/null || true
}

# Waits for the demo to end (a hang guard, not a time limit) and checks its status.
expect_exit() {
  local name=$1 expected=$2 status=0 waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 200 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -0 "$pid" 2>/dev/null && fail "$name: kvdemo still runs"
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected ($(cat "$shots/$name.err"))"
}

shot() { import -window "$win" "$shots/$1.png"; }
mean() { convert "$shots/$1.png" ${2:+-crop "$2"} -format '%[fx:mean]' info:; }
# The colour at a fraction of the width and height, as "R,G,B".
pixel_at() {
  convert "$shots/$1.png" -format "%[fx:int(255*p{w*$2,h*$3}.r+0.5)],%[fx:int(255*p{w*$2,h*$3}.g+0.5)],%[fx:int(255*p{w*$2,h*$3}.b+0.5)]" info:
}
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
# Polls until the command succeeds; a hang guard of 120 s.
await() {
  local until=$((SECONDS + 120))
  until "$@"; do
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.2
  done
}
logged_keys() { grep '^kvdemo: key ' "$shots/show.err" || true; }

# ---- The show: boot line, menu, keys, graphics mode, closed window --------------
# The PC pauses at 1 s of its time, while the boot line is on screen.
start_demo show KVDEMO_TEST_PAUSE_MS=1000
[ -n "$win" ] || fail "show: kvdemo ended before its window appeared ($(cat "$shots/show.err"))"
# The boot line: light grey text in the top rows on black, far from the menu's colours.
boot_shown() { shot boot && above "$(mean boot "100%x12%+0+0")" 0.01 && above 0.1 "$(mean boot)"; }
await grep -q '^kvdemo: paused at ' "$shots/show.err" || fail "boot: the PC never paused at 1 s"
await boot_shown || fail "boot: no boot line on screen (top rows mean" \
  "$(mean boot "100%x12%+0+0"), screen mean $(mean boot))"
# One press of the window's Pause resumes a PC the test paused.
xdotool key Pause

# The menu: magenta (VGA colour 5, 170,0,170) in the left margin.
menu_shown() { shot menu && [ "$(pixel_at menu 0.03 0.5)" = "170,0,170" ]; }
await menu_shown || fail "menu: not on screen (left margin $(pixel_at menu 0.03 0.5))"

# A wider window: the picture stays 4:3 (800x600, centred), black bars beside it.
xdotool windowsize --sync "$win" 1000 600
resized() {
  shot resized && [ "$(pixel_at resized 0.05 0.5)" = "0,0,0" ] && [ "$(pixel_at resized 0.95 0.5)" = "0,0,0" ] &&
    [ "$(pixel_at resized 0.13 0.5)" = "170,0,170" ]
}
await resized || fail "resize: not shown at 4:3 between black bars (x 50, 130, 950: $(pixel_at resized 0.05 0.5)" \
  "$(pixel_at resized 0.13 0.5) $(pixel_at resized 0.95 0.5))"
xdotool windowsize --sync "$win" 640 480

# Keys through X: their PC codes, and the window's own keys never reach the PC.
xdotool key a shift+a ctrl+c alt+x F5 Up
xdotool key alt+Return
sleep 0.5
xdotool key alt+Return F11
sleep 0.5
xdotool key F11 Down
await grep -q '^kvdemo: key 0 0x50$' "$shots/show.err" || fail "keys: Down never reached the PC"
expected_keys=$'kvdemo: key 97 0x1e\nkvdemo: key 65 0x1e\nkvdemo: key 3 0x2e\nkvdemo: key 0 0x2d\nkvdemo: key 0 0x3f\nkvdemo: key 0 0x48\nkvdemo: key 0 0x50'
[ "$(logged_keys)" = "$expected_keys" ] || fail "keys: got $(logged_keys | tr '\n' ';'), expected $(echo "$expected_keys" | tr '\n' ';')"
shot menu_after_window_keys
[ "$(pixel_at menu_after_window_keys 0.03 0.5)" = "170,0,170" ] || fail "menu: gone after Alt+Enter and F11"

# A held key repeats as the PC keyboard repeats it (X's own repeat is ignored).
# The Down before this one is logged too: a press and two repeats make four.
downs() { logged_keys | grep -c '0x50$'; }
repeated() { [ "$(downs)" -ge 4 ]; }
xdotool keydown Down
await repeated || { xdotool keyup Down; fail "typematic: a held Down gave $(($(downs) - 1)) key(s), expected repeats"; }
xdotool keyup Down

# F1 starts the show; the graphics mode comes after the flash and the lead-in.
xdotool key F1
await grep -q '^kvdemo: mode 0x13$' "$shots/show.err" || fail "graphics: no mode 0x13 after F1"
# The tune plays: the sound output's callback rendered it at full volume.
grep -q '^kvdemo: player start$' "$shots/show.err" || fail "sound: the player never started"
await grep -q '^kvdemo: player volume 64$' "$shots/show.err" || fail "sound: the music was never rendered"
picture_shown() { shot graphics && above "$(mean graphics)" 0.05; }
await picture_shown || fail "graphics: the title picture never showed (mean $(mean graphics))"
[ "$(pixel_at graphics 0.03 0.5)" != "170,0,170" ] || fail "graphics: still the menu"

python3 "$here/window_close.py" "$win"
expect_exit show 0

# ---- ESC in the menu: the demo ends by itself and the window closes -------------
start_demo esc KVDEMO_TEST_KEYS=2500:Esc
expect_exit esc 0
grep -q '^kvdemo: key 27 0x01$' "$shots/esc.err" || fail "esc: the scripted Esc never reached the PC"
if grep -q 'mode 0x13' "$shots/esc.err"; then fail "esc: the show started"; fi

# ---- The close hook, while the menu waits for a key, with no sound device -------
start_demo close KVDEMO_TEST_CLOSE_MS=2200 SDL_AUDIODRIVER=no-such-driver
expect_exit close 0
[ "$(grep -c '^kvdemo: no sound' "$shots/close.err")" -eq 1 ] || fail "close: no one-line note of the missing sound"
# ---- The sound as the device gets it (SDL's file-writing driver, 48 kHz float) ---
start_demo sound KVDEMO_TEST_KEYS=2500:F1 KVDEMO_TEST_CLOSE_MS=7500 SDL_AUDIODRIVER=disk \
  SDL_DISKAUDIOFILE="$shots/sound.raw"
expect_exit sound 0
python3 - "$shots/sound.raw" <<'PY' || fail "sound: the device did not get silence, then the music"
import array, math, sys
samples = array.array("f")
with open(sys.argv[1], "rb") as f:
    samples.frombytes(f.read())
second = 48000 * 2
def rms(part):
    return math.sqrt(sum(x * x for x in part) / max(1, len(part)))
before, last = rms(samples[:2 * second]), rms(samples[-second:])
print(f"sound: {len(samples) / second:.2f} s, rms {before:.4f} before F1, {last:.4f} in the last second")
sys.exit(0 if before == 0 and last > 0.01 else 1)
PY
echo "window test: ok"
