#!/usr/bin/env python3
"""Makes a synthetic library by cloning one rendered chip directory.

    clone_library.py CHIP_DIR OUT_DIR COUNT [PREFIX]

Each clone "{PREFIX}{i:06d}" gets the chip's files under its own name: sources
and thumbnails as hard links (same bytes, size and time, so a clone is as
fresh as its model), the state file and the manifest rewritten for the new
name. Every 97th clone carries a pending marker; every 211th has its symbol
edited after the render (stale); every 307th has a footprint that cannot be
read (a check error, and a stale footprint). A library of 100,000 chips takes
a few minutes; the files cost little more disk than the links themselves.
"""
import errno
import os
import shutil
import sys

from rebind_state import rebind, rebind_library


def edit(path, change):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    os.unlink(path)
    with open(path, "w", encoding="utf-8") as f:
        f.write(change(text))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    src, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    prefix = sys.argv[4] if len(sys.argv) > 4 else "GEN-"
    mpn = os.path.basename(os.path.normpath(src))
    rewrite = {".thumb-state.json", mpn + "-thumbs.json"}
    names = [n for n in os.listdir(src)
             if os.path.isfile(os.path.join(src, n)) and n not in (".thumb-pending", ".thumb-lock")]
    texts = {}
    for n in names:
        if n in rewrite:
            with open(os.path.join(src, n), encoding="utf-8") as f:
                texts[n] = f.read()
    origin = {n: os.path.join(src, n) for n in names}
    os.makedirs(out, exist_ok=True)
    for i in range(count):
        name = "%s%06d" % (prefix, i)
        d = os.path.join(out, name)
        os.makedirs(d, exist_ok=True)
        for n in names:
            target = os.path.join(d, n.replace(mpn, name))
            if os.path.lexists(target):
                os.unlink(target)
            if n in texts:
                tmp = target + ".tmp"
                with open(tmp, "w", encoding="utf-8") as f:
                    f.write(texts[n].replace(mpn, name))
                st = os.stat(os.path.join(src, n))
                os.utime(tmp, ns=(st.st_atime_ns, st.st_mtime_ns))
                os.rename(tmp, target)
            else:
                try:
                    os.link(origin[n], target)
                except OSError as e:
                    # A file system's limit of links per file: a copy with the
                    # same time becomes the next one to link to.
                    if e.errno != errno.EMLINK:
                        raise
                    shutil.copy2(origin[n], target)
                    origin[n] = target
        if i % 97 == 0:
            open(os.path.join(d, ".thumb-pending"), "w").close()
        # Edited copies, never through the links.
        if i % 211 == 5:
            edit(os.path.join(d, name + ".kicad_sym"), lambda text: text + "\n")
        if i % 307 == 7:
            edit(os.path.join(d, name + ".kicad_mod"), lambda text: "(footprint \"broken\"")
    # Linking moved the change time of every linked output, the model's too.
    rebind(src)
    rebind_library(out)


if __name__ == "__main__":
    main()
