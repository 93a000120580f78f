#!/usr/bin/env bash
# Makes the README's pictures: one still of each scene of the show, taken by
# the headless runner at moments found from a timeline and frames CSV of the
# whole show, written to docs/stills/.
#   scripts/make-stills.sh          (builds first if needed)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -f build/build.ninja ]; then cmake --build build; else ./kv build; fi
capture_dir=build/demo
out_dir=docs/stills
mkdir -p "$out_dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() { (cd "$capture_dir" && ./kvdemo-capture --seed 1 --keys 2500:F1 "$@"); }

run --timeline "$work/timeline.txt" --frames "$work/frames.csv"

# Each line of the answer: MS NAME CAPTION. The times come from the key tests
# (the scenes' ends), the mode changes and the runs of unchanged frames.
python3 - "$work/timeline.txt" "$work/frames.csv" >"$work/moments.txt" <<'EOF'
import csv
import sys

events = [line.split(None, 2) for line in open(sys.argv[1])]
events = [(float(e[0]), e[1], e[2].strip() if len(e) > 2 else "") for e in events]
frames = [(float(r["ms"]), r["crc32"]) for r in csv.DictReader(open(sys.argv[2]))]
keytests = [t for t, name, _ in events if name == "keytest"]
f1 = next(t for t, name, arg in events if name == "readkey" and arg == "59")
graphics = next(t for t, name, arg in events if name == "mode" and arg == "0x13")
credits = next(t for t, name, arg in events if name == "open" and arg == "credits.kvg")
end = events[-1][0]


def still_runs(start, stop, min_ms=400):
    """Runs of identical frames between start and stop ms, as (first, last) ms."""
    runs, first = [], None
    inside = [f for f in frames if start <= f[0] < stop]
    for (t, crc), nxt in zip(inside, inside[1:] + [(stop, None)]):
        first = t if first is None else first
        if nxt[1] != crc:
            if nxt[0] - first >= min_ms:
                runs.append((first, nxt[0]))
            first = None
    return runs


def middle(a, b, share=0.5):
    return a + (b - a) * share


def longest(runs):
    return max(runs, key=lambda r: r[1] - r[0])


# The title scene: reveal, the long hold, wipe reveal, the last hold, then its key test.
title_runs = still_runs(graphics + 500, keytests[1])
title_hold, wipe_hold = longest(title_runs), title_runs[-1]
slides = [longest(still_runs(a, b)) for a, b in zip(keytests[1:4], keytests[2:5])]
plasma = keytests[5:8]              # key test 2, then the end of each pass
lines = sorted(set(keytests[7:13]))  # each line pass starts with a key test; the curtain follows
line_pass_ms = lines[1] - lines[0]
moments = [
    (f1 - 500, "menu", "The sound setup menu (F1 starts the show)."),
    (middle(f1, keytests[0], 0.3), "flash", "The text screen flashes to white, then fades to black."),
    (middle(graphics, title_hold[0]), "title-reveal", "The title picture unfolds band by band."),
    (middle(*title_hold), "title", "The title picture."),
    (middle(title_hold[1], wipe_hold[0]), "wipe", "A wipe to one colour."),
]
moments += [(middle(*run), f"slide-{i}", f"Slide {i} of the slideshow.") for i, run in enumerate(slides, 1)]
moments += [(middle(a, b, 0.6), f"plasma-{i}", f"Plasma pass {i}, burnt through by a random walker.")
            for i, (a, b) in enumerate(zip(plasma, plasma[1:]), 1)]
moments += [(a + 0.9 * line_pass_ms, f"lines-{i}", f"Line pass {i}: random additive cross-lines.")
            for i, a in enumerate(lines[:3], 1)]
moments += [
    (middle(lines[3], keytests[-1], 0.25), "sine-curtain", "The sine-wave curtain."),
    (middle(*longest(still_runs(credits, end))), "credits", "The credits."),
]
for n, (ms, name, caption) in enumerate(moments, 1):
    print(f"{ms:.0f} {n:02d}-{name} {caption}")
EOF

args=()
while read -r ms name _; do args+=(--png-at "$ms:$PWD/$out_dir/$name.png"); done <"$work/moments.txt"
run "${args[@]}"
cp "$work/moments.txt" "$out_dir/moments.txt"
cat "$out_dir/moments.txt"
