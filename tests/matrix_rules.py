"""The demo's rules for damaged input files, as outcomes of a headless run:
exit status, the exact standard output, and timeline events that must or must
not appear. Used by bad_input_matrix.py.

- A picture that cannot be opened (missing: DOS 2; a directory or unreadable:
  DOS 5), is empty, or does not start with the byte 10 is skipped in silence
  and the show goes on. One that starts with 10 but is shorter than its
  769-byte colour-table trailer ends the show through the run-time error stop
  with error 100; any longer one decodes whatever it holds.
- The player overlay: a missing one stops with 2, one that is a directory or
  unreadable with 5 (both at the open), one shorter than its 14-byte header
  with 100; bytes past the first 14 + 40000 are never read.
- A tune the player cannot load leaves the show silent; it still ends with 0.
"""
from dataclasses import dataclass, field

MISSING = object()
DIRECTORY = object()
UNREADABLE = object()

PICTURES = ["wubbular.kvg", "tandor1.kvg", "tandor2.kvg", "tandor3.kvg", "credits.kvg"]
OVERLAY = "goldplay.ovl"
TUNES = {"KVDEMO5.MOD": "Melody", "KV5.MOD": "Tandor"}
DEMO_FILES = PICTURES + list(TUNES)
DAMAGED_FILES = PICTURES

TRAILER_BYTES = 769
OVERLAY_HEADER_BYTES = 14
OVERLAY_IMAGE_BYTES = 40000

START_KEYS = "2500:F1"
# Down four times to the tune item, Space to change it, then F1.
TANDOR_KEYS = "2500:Down,2600:Down,2700:Down,2800:Down,2900:Space,3000:F1"


@dataclass
class Outcome:
    status: int
    stdout: str = ""
    events: list = field(default_factory=list)         # must appear in the timeline
    absent_events: list = field(default_factory=list)  # must not
    keys: str = START_KEYS
    ends_by_exit: bool = True  # False when the runner stops the machine itself


def error_stop(code, place, events, never=()):
    """The run-time error stop; it skips Shutdown, so text mode is never set back."""
    return Outcome(code, f"Runtime error {code:03d} at {place}.\n", events=events,
                   absent_events=["mode 0x03"] + list(never))


def cut_points(name, size):
    """Where a file is cut short: inside and at the edges of what its reader needs."""
    if name in PICTURES:
        points = [1, 127, 128, 500, TRAILER_BYTES - 1, TRAILER_BYTES, 5000, 5001, size // 2, size - 1]
    elif name == OVERLAY:
        points = [1, 2, 13, OVERLAY_HEADER_BYTES, 15, 100, size // 2, size - 1]
    else:
        points = [20, 1084, size // 3, size - 1]  # title, after the pattern order, in the samples
    return sorted(p for p in set(points) if 0 < p < size)


def extra_bytes(name):
    """How much is appended for the much-larger case."""
    return 16 * 1024 * 1024 if name in PICTURES else 4 * 1024 * 1024


def picture_expected(name, content):
    later = PICTURES[PICTURES.index(name) + 1:]
    if content is MISSING:
        return Outcome(0, events=[f"open-failed {name} 2", "mode 0x03"])
    if content is DIRECTORY or content is UNREADABLE:
        return Outcome(0, events=[f"open-failed {name} 5", "mode 0x03"])
    if len(content) == 0 or content[0] != 10 or len(content) >= TRAILER_BYTES:
        return Outcome(0, events=[f"open {name}", "mode 0x03"])
    return error_stop(100, f"LoadPicture({name}) reading the colour table", [f"open {name}"],
                      never=[f"open {p}" for p in later])


def overlay_expected(content):
    place = "LoadPlayer(goldplay.ovl)"
    no_graphics = ["mode 0x13"] + [f"open {p}" for p in PICTURES]
    if content is MISSING:
        return error_stop(2, place, [f"open-failed {OVERLAY} 2"], never=no_graphics)
    if content is DIRECTORY or content is UNREADABLE:
        return error_stop(5, place, [f"open-failed {OVERLAY} 5"], never=no_graphics)
    if len(content) < OVERLAY_HEADER_BYTES:
        return error_stop(100, place, [f"open {OVERLAY}"], never=no_graphics)
    return Outcome(0, events=[f"open {OVERLAY}", "mode 0x03"])


def tune_expected(name, content):
    keys = START_KEYS if TUNES[name] == "Melody" else TANDOR_KEYS
    return Outcome(0, events=["mode 0x03"], keys=keys)


def expected(name, content):
    if name in PICTURES:
        return picture_expected(name, content)
    if name == OVERLAY:
        return overlay_expected(content)
    return tune_expected(name, content)


def key_cases():
    """Key floods through the runner, with every file intact: the BIOS buffer
    keeps 15 keys and loses the rest, as a PC does."""
    downs = ",".join(["2500:Down"] * 20)
    return [
        # Twenty Downs and F1 at once: only fifteen Downs fit, F1 is lost, and
        # the menu then waits for a key that never comes (the runner's 125).
        (None, "twenty Downs and F1 at one instant", None,
         Outcome(125, absent_events=["mode 0x13"], keys=downs + ",2500:F1", ends_by_exit=False)),
        # The same flood and a later F1: the show runs and ends normally.
        (None, "twenty Downs at one instant, F1 later", None,
         Outcome(0, events=["mode 0x13", "mode 0x03"], keys=downs + ",3000:F1")),
        # Forty keys during the flash: the show ends at key test 1.
        (None, "forty keys after F1", None,
         Outcome(0, events=["keytest 1", "mode 0x03"], absent_events=["mode 0x13"],
                 keys="2500:F1," + ",".join(["2700:a"] * 40))),
    ]
