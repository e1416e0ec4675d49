#!/usr/bin/env python3
"""Synthetic libraries for the scale benchmarks: rendered chips cloned.

    make-library.py --template LIB --chips N OUT

copies every chip of the rendered library LIB round-robin into OUT as
N chips named "{mpn}-{i:06d}", with the state files as the render left them:
sources and outputs are hard links to the template's (same bytes, same
sizes and modification times, no disk space), and the small JSON files
(state, manifest, errors, features) are rewritten with the new name, so
every clone is exactly as fresh as its template. --copy makes real copies.

    make-library.py --render-template VELLIX COMPANIONS LIB

renders the sample library into LIB first with the given vellix binary and
the stand-in programs in COMPANIONS (their kicad-cli and a local
service-tarnmesh), every kind fresh.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from rebind_state import rebind_library

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "samples", "library")
REWRITTEN = (".json",)


def render_template(vellix, companions, lib):
    shutil.copytree(SAMPLES, lib)
    with tempfile.TemporaryDirectory() as scratch:
        port_file = os.path.join(scratch, "port")
        service = subprocess.Popen(
            [os.path.join(companions, "service-tarnmesh"), "--port", "0", "--port-file",
             port_file, "--mode", "sync", "-q"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
                    break
                time.sleep(0.1)
            with open(port_file) as f:
                port = f.read().strip()
            env = dict(os.environ, TESSLING_LIBRARY=lib,
                       TARNMESH_SERVICE_API="http://127.0.0.1:" + port,
                       PATH=companions + os.pathsep + os.environ.get("PATH", ""))
            for mpn in sorted(os.listdir(lib)):
                subprocess.run([vellix, "rerender", mpn], env=env, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            service.terminate()
            service.wait()


def renamed(name, mpn, clone):
    for sep in (".", "-"):
        if name.startswith(mpn + sep):
            return clone + name[len(mpn):]
    return name


def clone_chip(src, mpn, dst, clone, copy):
    os.mkdir(dst)
    for name in os.listdir(src):
        # A lock file is each chip's own: one inode shared by every clone
        # would make the chips wait on each other.
        if name == ".thumb-lock":
            continue
        source = os.path.join(src, name)
        target = os.path.join(dst, renamed(name, mpn, clone))
        if name.endswith(REWRITTEN):
            with open(source, encoding="utf-8") as f:
                text = f.read().replace(mpn, clone)
            with open(target, "w", encoding="utf-8") as f:
                f.write(text)
            shutil.copystat(source, target)
        elif copy:
            shutil.copy2(source, target)
        else:
            os.link(source, target)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--template", help="a rendered library to clone")
    p.add_argument("--chips", type=int, default=10000)
    p.add_argument("--copy", action="store_true", help="copy instead of hard-linking")
    p.add_argument("--render-template", nargs=3, metavar=("VELLIX", "COMPANIONS", "LIB"))
    p.add_argument("out", nargs="?")
    a = p.parse_args()
    if a.render_template:
        render_template(*a.render_template)
        if not a.out:
            return 0
        a.template = a.template or a.render_template[2]
    if not a.template or not a.out:
        p.error("--template and OUT are needed to clone")
    chips = sorted(d for d in os.listdir(a.template)
                   if not d.startswith(".") and os.path.isdir(os.path.join(a.template, d)))
    if not chips:
        p.error("the template library has no chips")
    os.makedirs(a.out, exist_ok=True)
    for i in range(a.chips):
        mpn = chips[i % len(chips)]
        clone = "%s-%06d" % (mpn, i)
        clone_chip(os.path.join(a.template, mpn), mpn, os.path.join(a.out, clone), clone, a.copy)
    # Linking moved the change time of every linked output, the template's too.
    rebind_library(a.template)
    rebind_library(a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
