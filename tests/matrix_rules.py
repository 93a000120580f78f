"""The demo's rules for damaged input files, as outcomes of a headless run:
exit status, the exact standard output, and timeline events that must or must
not appear. Used by bad_input_matrix.py.

- Only plain files open: a directory, a device, a named pipe or a socket in
  place of any data file is refused at once with DOS 5, as an unreadable
  file is, and never waited on.
- A picture that cannot be opened (missing: DOS 2; not a plain file or
  unreadable: DOS 5), is empty, or does not start with the byte 10 is skipped in silence
  and the show goes on. One that starts with 10 but is shorter than its
  769-byte colour-table trailer ends the show through the run-time error stop
  with error 100; any longer one decodes whatever it holds.
- The player overlay: a missing one stops with 2, one that is a directory or
  unreadable with 5 (both at the open), one shorter than its 14-byte header
  with 100. Past the header, the image is descrambled with a counter that
  runs down from its number of whole words, so an image of any other length
  than the one it was scrambled at (cut, or grown towards the 40000 bytes
  read) turns into other words throughout: the first far call, into the
  initialisation entry, finds no entry there (216). A header that puts the
  parameter block outside the 40000-byte image or at an odd offset stops at
  its first write (201), and so does an entry offset outside the image.
- A tune the player cannot load leaves the show silent (no playback starts);
  it still ends with exit 0. The player refuses a file too large to take into
  memory (DOS code 8) without reading it. Whether a cut tune still loads is the player's
  own call; either way the show runs to its end.
"""
import struct
from dataclasses import dataclass, field

MISSING = object()
DIRECTORY = object()
UNREADABLE = object()
FIFO = object()     # a named pipe with no writer
DEVICE = object()   # a character device (a link to /dev/zero, which never ends)
SOCKET = object()   # a listening Unix socket's name
NOT_FILES = (DIRECTORY, FIFO, DEVICE, SOCKET)
SPARSE = object()  # a file of SPARSE_BYTES that is all hole: zero bytes, no disk space
SPARSE_BYTES = 6 << 30

# The data files, from the build's manifest (load_data_files): the pictures
# in the show's order, the overlay, the tunes and the menu's name for each.
PICTURES = []
OVERLAY = None
TUNES = {}
DEMO_FILES = []
DAMAGED_FILES = []
TUNE_OF_FILE = {"KVDEMO5.MOD": "Melody", "KV5.MOD": "Tandor"}  # the demo's choice of module


def load_data_files(demo_dir):
    """Reads DEMO_DIR/kvdemo-files.txt ("KIND NAME" lines) into the lists above."""
    global OVERLAY, DEMO_FILES, DAMAGED_FILES
    with open(f"{demo_dir}/kvdemo-files.txt", encoding="ascii") as f:
        for kind, name in (line.split() for line in f if line.strip()):
            if kind == "picture":
                PICTURES.append(name)
            elif kind == "overlay":
                OVERLAY = name
            elif kind == "tune":
                TUNES[name] = TUNE_OF_FILE[name]
            else:
                raise ValueError(f"kvdemo-files.txt: unknown kind {kind}")
    DEMO_FILES = PICTURES + [OVERLAY] + list(TUNES)
    DAMAGED_FILES = DEMO_FILES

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
    check: object = None       # a further check of the events, giving problems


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
    if content in NOT_FILES or content is UNREADABLE:
        return Outcome(0, events=[f"open-failed {name} 5", "mode 0x03"])
    if content is SPARSE:  # its first byte is 0, not 10
        return Outcome(0, events=[f"open {name}", "mode 0x03"])
    if len(content) == 0 or content[0] != 10 or len(content) >= TRAILER_BYTES:
        return Outcome(0, events=[f"open {name}", "mode 0x03"])
    return error_stop(100, f"LoadPicture({name}) reading the colour table", [f"open {name}"],
                      never=[f"open {p}" for p in later])


def overlay_expected(content, original):
    place = "LoadPlayer reading goldplay.ovl"
    no_graphics = ["mode 0x13"] + [f"open {p}" for p in PICTURES]
    if content is MISSING:
        return error_stop(2, place, [f"open-failed {OVERLAY} 2"], never=no_graphics)
    if content in NOT_FILES or content is UNREADABLE:
        return error_stop(5, place, [f"open-failed {OVERLAY} 5"], never=no_graphics)
    if content is SPARSE:  # header words 0, and 40000 image bytes of zeros
        return error_stop(216, "InitPlayer calling the player entry at 0x0000", [f"open {OVERLAY}"],
                          never=no_graphics + ["player init"])
    if len(content) < OVERLAY_HEADER_BYTES:
        return error_stop(100, place, [f"open {OVERLAY}"], never=no_graphics)
    header = struct.unpack("<7H", content[:OVERLAY_HEADER_BYTES])
    block, init = header[6], header[1]
    if block % 2 or block + 12 > OVERLAY_IMAGE_BYTES:
        return error_stop(201, f"SetPlayerParameters writing the player parameter block at 0x{block:04X}",
                          [f"open {OVERLAY}"], never=no_graphics)
    init_place = f"InitPlayer calling the player entry at 0x{init:04X}"
    if init >= OVERLAY_IMAGE_BYTES:
        return error_stop(201, init_place, [f"open {OVERLAY}"], never=no_graphics)
    image_words = lambda b: min(len(b) - OVERLAY_HEADER_BYTES, OVERLAY_IMAGE_BYTES) // 2
    intact = content[:OVERLAY_HEADER_BYTES + 2 * image_words(original)] == \
        original[:OVERLAY_HEADER_BYTES + 2 * image_words(original)]
    if image_words(content) != image_words(original) or not intact:
        return error_stop(216, init_place, [f"open {OVERLAY}"], never=no_graphics + ["player init"])
    return Outcome(0, events=[f"open {OVERLAY}", "player start", "mode 0x03"])


def load_result(events, name):
    found = [e.rsplit(" ", 1)[1] for e in events if e.startswith(f"player load {name} ")]
    return found[0] if len(found) == 1 else None


def tune_expected(name, content, original):
    keys = START_KEYS if TUNES[name] == "Melody" else TANDOR_KEYS
    # DOS codes of the open, and the player's "invalid format" for no module.
    if content is MISSING:
        result = "2"
    elif content in NOT_FILES or content is UNREADABLE:
        result = "5"
    elif content is SPARSE:
        result = "8"
    elif len(content) == 0 or not content.startswith(original[:4]) and len(content) == len(original):
        result = "11"  # empty, or random bytes of the tune's length: no module
    elif content.startswith(original):
        result = "OK"  # the whole tune with more after it
    else:
        result = None  # decided by the player's decoder; checked for consistency

    def check(events):
        got = load_result(events, name)
        problems = []
        if got is None:
            problems.append(f"not exactly one 'player load {name}' event")
        elif result is not None and got != result:
            problems.append(f"player load gave {got}, expected {result}")
        started = "player start" in events
        if got is not None and started != (got == "OK"):
            problems.append(f"player load {got} but playback {'started' if started else 'did not start'}")
        return problems

    return Outcome(0, events=["mode 0x13", "mode 0x03"], keys=keys, check=check)


def expected(name, content, original):
    if name in PICTURES:
        return picture_expected(name, content)
    if name == OVERLAY:
        return overlay_expected(content, original)
    return tune_expected(name, content, original)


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
