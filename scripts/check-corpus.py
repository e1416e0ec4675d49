#!/usr/bin/env python3
"""Runs `vellix check` over a library built from Debian's KiCad libraries.

    scripts/check-corpus.py [--chips 50] [--out out/check-corpus]

Needs the Debian packages kicad-symbols, kicad-footprints and kicad-packages3d,
and a build (build/src/vellix, build/companions/bin/tarnmesh). Picks symbols
whose Footprint property names a footprint with a STEP model (one chip per
footprint, at most PER_LIBRARY (one) per symbol library, libraries in name order), makes a
chip directory for each, measures the model with tarnmesh, then makes five
broken copies of every chip (model offset 2 mm, turned 90 degrees, scaled
x25.4, one pad renumbered, one pin deleted) and prints how many findings the
agreeing chips raised and how many broken copies were caught. The corpus is
written under --out and never belongs in the repository.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from kicad_text import list_end, top_symbols

ROOT = Path(__file__).resolve().parent.parent
KICAD = Path("/usr/share/kicad")
PER_LIBRARY = 1

BREAKS = {
    "off2": "off_centre",
    "rot90": "turned",
    "x25": "wrong_scale",
    "padnum": "pad_without_pin",
    "pindel": "pad_without_pin",  # the deleted pin's pad is left without one
}


def model_step(footprint_text):
    m = re.search(r'\(model\s+"?([^"\s)]+)', footprint_text)
    if not m:
        return None
    path = re.sub(r"^\$\{[A-Z0-9_]+\}", str(KICAD / "3dmodels"), m.group(1))
    step = Path(re.sub(r"\.wrl$", ".step", path))
    return step if step.is_file() else None


def pick_chips(count):
    chips = []
    used_footprints = set()
    for lib in sorted((KICAD / "symbols").glob("*.kicad_sym")):
        text = lib.read_text(encoding="utf-8")
        header = text[: text.index("\n") + 1]
        taken = 0
        for name, block in top_symbols(text).items():
            if taken == PER_LIBRARY or len(chips) == count:
                break
            if "(extends " in block or "/" in name:
                continue
            fp = re.search(r'\(property "Footprint" "([^"]+)"', block)
            if not fp or "*" in fp.group(1) or ":" not in fp.group(1):
                continue
            fp_lib, fp_name = fp.group(1).split(":", 1)
            fp_file = KICAD / "footprints" / (fp_lib + ".pretty") / (fp_name + ".kicad_mod")
            if fp.group(1) in used_footprints or not fp_file.is_file():
                continue
            step = model_step(fp_file.read_text(encoding="utf-8"))
            if step is None:
                continue
            used_footprints.add(fp.group(1))
            chips.append((name, header + "  " + block + "\n)\n", fp_file, step))
            taken += 1
        if len(chips) == count:
            break
    return chips


def set_model_values(fp_text, key, change):
    """Rewrites the first model's (key (xyz a b c)) with change([a, b, c])."""
    start = fp_text.index("(model ")
    end = list_end(fp_text, start)
    model = fp_text[start:end]
    m = re.search(r"\(" + key + r"\s*\(xyz\s+([-+0-9.eE]+)\s+([-+0-9.eE]+)\s+([-+0-9.eE]+)\s*\)\s*\)", model)
    if m:
        values = change([float(v) for v in m.groups()])
        new = "(%s (xyz %s))" % (key, " ".join(repr(v) for v in values))
        model = model[: m.start()] + new + model[m.end():]
    else:
        defaults = {"offset": [0.0, 0.0, 0.0], "scale": [1.0, 1.0, 1.0], "rotate": [0.0, 0.0, 0.0]}
        values = change(defaults[key])
        model = model[:-1] + " (%s (xyz %s)))" % (key, " ".join(repr(v) for v in values))
    return fp_text[:start] + model + fp_text[end:]


def renumber_pad(fp_text):
    m = re.search(r'\(pad "([^"]+)"', fp_text)
    return fp_text[: m.start(1)] + "999" + fp_text[m.end(1):]


def delete_pin(sym_text):
    pins = []
    for m in re.finditer(r"\(pin ", sym_text):
        end = list_end(sym_text, m.start())
        number = re.search(r'\(number "([^"]*)"', sym_text[m.start():end])
        pins.append((m.start(), end, number.group(1) if number else ""))
    counts = {}
    for _, _, n in pins:
        counts[n] = counts.get(n, 0) + 1
    for start, end, n in pins:
        if n and counts[n] == 1:
            return sym_text[:start] + sym_text[end:]
    return None


def write_chip(library, mpn, sym_text, fp_text, step, features):
    d = library / mpn
    d.mkdir(parents=True)
    (d / (mpn + ".kicad_sym")).write_text(sym_text, encoding="utf-8")
    (d / (mpn + ".kicad_mod")).write_text(fp_text, encoding="utf-8")
    os.symlink(step, d / (mpn + ".step"))
    shutil.copyfile(features, d / (mpn + "-features.json"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--chips", type=int, default=50)
    ap.add_argument("--out", default=str(ROOT / "out" / "check-corpus"))
    args = ap.parse_args()

    vellix = ROOT / "build" / "src" / "vellix"
    tarnmesh = ROOT / "build" / "companions" / "bin" / "tarnmesh"
    out = Path(args.out)
    shutil.rmtree(out, ignore_errors=True)
    good_lib = out / "agreeing"
    broken_lib = out / "broken"
    measured = out / "features"
    for d in (good_lib, broken_lib, measured):
        d.mkdir(parents=True)

    chips = []
    for name, sym_text, fp_file, step in pick_chips(args.chips * 2):
        if len(chips) == args.chips:
            break
        features = measured / (name + ".json")
        run = subprocess.run([str(tarnmesh), "features", str(step), "--out", str(features)],
                             capture_output=True)
        if run.returncode != 0:
            print("skipped %s: tarnmesh could not measure %s" % (name, step.name), file=sys.stderr)
            continue
        fp_text = fp_file.read_text(encoding="utf-8")
        write_chip(good_lib, name, sym_text, fp_text, step, features)
        chips.append((name, sym_text, fp_text, step, features))

        broken = {
            "off2": (sym_text, set_model_values(fp_text, "offset", lambda v: [v[0] + 2, v[1], v[2]])),
            "rot90": (sym_text, set_model_values(fp_text, "rotate", lambda v: [v[0], v[1], v[2] + 90])),
            "x25": (sym_text, set_model_values(fp_text, "scale", lambda v: [x * 25.4 for x in v])),
            "padnum": (sym_text, renumber_pad(fp_text)),
            "pindel": (delete_pin(sym_text), fp_text),
        }
        for suffix, (s, f) in broken.items():
            if s is None:
                continue
            write_chip(broken_lib, name + "-" + suffix, s, f, step, features)

    def check(library):
        env = dict(os.environ, TESSLING_LIBRARY=str(library),
                   PATH=str(tarnmesh.parent) + os.pathsep + os.environ.get("PATH", ""))
        run = subprocess.run([str(vellix), "check", "--json"], capture_output=True, env=env)
        return run.returncode, json.loads(run.stdout)

    status, good = check(good_lib)
    flagged = [c for c in good["chips"] if c.get("findings") or c.get("error")]
    print("agreeing chips: %d checked, %d finding(s) on %d chip(s), %d unreadable, exit %d"
          % (good["checked"], good["findings"], len(flagged), good["errors"], status))
    for c in flagged:
        for f in c.get("findings", []):
            print("  %s: %s" % (c["mpn"], f["message"]))
        if c.get("error"):
            print("  %s: ERROR %s" % (c["mpn"], c["error"]))

    # A quarter turn leaves a square outline as it was: nothing to see there.
    square = set()
    for c in good["chips"]:
        m = (c.get("placement") or {}).get("model_on_board")
        if m:
            w, h = m["x"][1] - m["x"][0], m["y"][1] - m["y"][0]
            if min(w, h) > 0 and max(w, h) / min(w, h) < 1.10:
                square.add(c["mpn"])

    status, broken = check(broken_lib)
    # made, caught by any finding, caught as the expected kind, square models turned
    by_break = {k: [0, 0, 0, 0] for k in BREAKS}
    missed = []
    for c in broken["chips"]:
        suffix = c["mpn"].rsplit("-", 1)[1]
        kinds = {f["kind"] for f in c.get("findings", [])}
        by_break[suffix][0] += 1
        if kinds:
            by_break[suffix][1] += 1
        if BREAKS[suffix] in kinds:
            by_break[suffix][2] += 1
        elif suffix == "rot90" and c["mpn"].rsplit("-", 1)[0] in square:
            by_break[suffix][3] += 1
        else:
            missed.append((c["mpn"], sorted(kinds)))
    print("broken copies: %d checked, exit %d" % (broken["checked"], status))
    for suffix, (made, caught, expected, square_turned) in by_break.items():
        line = "  %-7s %3d made, %3d caught, %3d caught as %s" % (suffix, made, caught, expected, BREAKS[suffix])
        if suffix == "rot90":
            line += "; %d of the rest have square models" % square_turned
        print(line)
    for mpn, kinds in missed:
        print("  not caught as expected: %s (found: %s)" % (mpn, ", ".join(kinds) or "nothing"))


if __name__ == "__main__":
    main()
