"""Compares LoadPicture's decoding of the demo's pictures with Pillow's.

usage: check_pictures.py DUMP_DIR PICTURE...
Each PICTURE's DUMP_DIR/NAME.dump holds LoadPicture's 64000 pixels and the
768 DAC values; Pillow decodes the same file independently.
"""
import os
import sys

from PIL import Image


def main():
    dump_dir, pictures = sys.argv[1], sys.argv[2:]
    failures = 0
    for path in pictures:
        name = os.path.basename(path)
        with open(os.path.join(dump_dir, name + ".dump"), "rb") as f:
            dump = f.read()
        image = Image.open(path)
        problems = []
        if image.format != "PCX" or image.size != (320, 200) or image.mode != "P":
            problems.append("Pillow sees %s %s %s" % (image.format, image.size, image.mode))
        if bytes(image.getdata()) != dump[:64000]:
            problems.append("pixels differ")
        palette = bytes(v >> 2 for v in image.getpalette()[:768])
        if palette != dump[64000:]:
            problems.append("colours differ")
        print("%s: %s" % (name, "; ".join(problems) or "same pixels and colours"))
        failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
