#!/usr/bin/env python3
"""Ties cloned state records to the clone's own outputs.

A state record counts only for the very files the render wrote (their inode
and change time). A synthetic library made of links and copies has other
files, and linking a file moves its change time, so each generator ends by
writing into every state record what its outputs now are: the clones then
read exactly as fresh as their template did.

    rebind_state.py LIBRARY
"""
import json
import os
import sys


def rebind(chip_dir):
    path = os.path.join(chip_dir, ".thumb-state.json")
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except (OSError, ValueError):
        return
    for record in doc.get("kinds", {}).values():
        for out in record.get("outputs", []):
            try:
                st = os.stat(os.path.join(chip_dir, out["name"]))
            except OSError:
                continue
            out["ino"] = st.st_ino
            out["ctime_ns"] = st.st_ctime_ns
    stamp = os.stat(path)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=2, sort_keys=True, ensure_ascii=False)
        f.write("\n")
    os.utime(tmp, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
    os.rename(tmp, path)


def rebind_library(library):
    for name in sorted(os.listdir(library)):
        d = os.path.join(library, name)
        if not name.startswith(".") and os.path.isdir(d) and not os.path.islink(d):
            rebind(d)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rebind_library(sys.argv[1])
