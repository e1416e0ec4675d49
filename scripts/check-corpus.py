#!/usr/bin/env python3
"""Runs `vellix check` over a library built from Debian's KiCad libraries.

    scripts/check-corpus.py [--chips 50] [--out out/check-corpus]

Needs the Debian packages kicad-symbols, kicad-footprints and kicad-packages3d,
and a build (build/src/vellix, build/companions/bin/tarnmesh). Picks symbols
whose Footprint property names a footprint with a STEP model (one chip per
footprint, at most PER_LIBRARY (one) per symbol library, libraries in name order), makes a
chip directory for each, measures the model with tarnmesh, then makes broken
copies of every chip (model offset 2 mm, turned 90 and 180 degrees, sunk 1 mm,
scaled x25.4, footprint mirrored to the back, one pad renumbered, one pin
deleted) and prints how many findings the agreeing chips raised (placement
findings apart) and how many broken copies were caught. --pick N takes each
library's N-th usable symbol instead of its first, for a fresh sample. The
model probe's answers are cached under --out, so a second run reads no model.
The corpus is written under --out and never belongs in the repository.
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
    "off2": {"off_centre"},
    "rot90": {"turned", "pin1_wrong_side"},
    "rot180": {"turned", "pin1_wrong_side"},
    "sunk1": {"sunk"},
    "mirror": {"back_side"},
    "x25": {"wrong_scale"},
    "padnum": {"pad_without_pin"},
    "pindel": {"pad_without_pin"},  # the deleted pin's pad is left without one
}
PLACEMENT = {"off_centre", "turned", "wrong_scale", "sunk", "floating", "pin1_wrong_side"}


def model_step(footprint_text):
    m = re.search(r'\(model\s+"?([^"\s)]+)', footprint_text)
    if not m:
        return None
    path = re.sub(r"^\$\{[A-Z0-9_]+\}", str(KICAD / "3dmodels"), m.group(1))
    step = Path(re.sub(r"\.wrl$", ".step", path))
    return step if step.is_file() else None


def mirror_to_back(fp_text):
    """Swaps every front layer for its back one, as a footprint drawn for the wrong side."""
    return re.sub(r'(?<=[\s"(])([FB])\.(Cu|Mask|Paste|SilkS|Fab|CrtYd|Adhes)\b',
                  lambda m: ("B" if m.group(1) == "F" else "F") + "." + m.group(2), fp_text)


def pick_chips(count, pick=0):
    chips = []
    used_footprints = set()
    for lib in sorted((KICAD / "symbols").glob("*.kicad_sym")):
        text = lib.read_text(encoding="utf-8")
        header = text[: text.index("\n") + 1]
        taken = 0
        usable = 0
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
            usable += 1
            if usable <= pick:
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
    m = re.search(r'\(pad "([^"]+)"', fp_text) or re.search(r'\(pad ([^\s"()]+)', fp_text)
    if not m:
        return None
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
    ap.add_argument("--pick", type=int, default=0)
    args = ap.parse_args()

    vellix = ROOT / "build" / "src" / "vellix"
    tarnmesh = ROOT / "build" / "companions" / "bin" / "tarnmesh"
    out = Path(args.out)
    for d in ("agreeing", "broken", "features"):
        shutil.rmtree(out / d, ignore_errors=True)
    good_lib = out / "agreeing"
    broken_lib = out / "broken"
    measured = out / "features"
    for d in (good_lib, broken_lib, measured):
        d.mkdir(parents=True)

    chips = []
    for name, sym_text, fp_file, step in pick_chips(args.chips * 2, args.pick):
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
            "rot180": (sym_text, set_model_values(fp_text, "rotate", lambda v: [v[0], v[1], v[2] + 180])),
            "sunk1": (sym_text, set_model_values(fp_text, "offset", lambda v: [v[0], v[1], v[2] - 1])),
            "mirror": (sym_text, mirror_to_back(fp_text)),
            "x25": (sym_text, set_model_values(fp_text, "scale", lambda v: [x * 25.4 for x in v])),
            "padnum": (sym_text, renumber_pad(fp_text)),
            "pindel": (delete_pin(sym_text), fp_text),
        }
        for suffix, (s, f) in broken.items():
            if s is None or f is None:
                continue
            write_chip(broken_lib, name + "-" + suffix, s, f, step, features)

    def check(library):
        env = dict(os.environ, TESSLING_LIBRARY=str(library), XDG_CACHE_HOME=str(out / "cache"),
                   PATH=str(tarnmesh.parent) + os.pathsep + os.environ.get("PATH", ""))
        run = subprocess.run([str(vellix), "check", "--json"], capture_output=True, env=env)
        return run.returncode, json.loads(run.stdout)

    status, good = check(good_lib)
    flagged = [c for c in good["chips"] if c.get("findings") or c.get("error")]
    placement_false = sum(1 for c in good["chips"] for f in c.get("findings", []) if f["kind"] in PLACEMENT)
    by_basis = {}
    for c in good["chips"]:
        basis = (c.get("placement") or {}).get("basis", "none")
        by_basis[basis] = by_basis.get(basis, 0) + 1
    print("agreeing chips: %d checked, %d finding(s) on %d chip(s) (%d placement), %d unreadable, exit %d"
          % (good["checked"], good["findings"], len(flagged), placement_false, good["errors"], status))
    print("  placed by: " + ", ".join("%s %d" % kv for kv in sorted(by_basis.items())))
    for c in flagged:
        for f in c.get("findings", []):
            print("  %s: %s" % (c["mpn"], f["message"]))
        if c.get("error"):
            print("  %s: ERROR %s" % (c["mpn"], c["error"]))

    # A quarter turn leaves a square outline as it was: the box cannot see it.
    square = set()
    for c in good["chips"]:
        m = (c.get("placement") or {}).get("model_on_board")
        if m:
            w, h = m["x"][1] - m["x"][0], m["y"][1] - m["y"][0]
            if min(w, h) > 0 and max(w, h) / min(w, h) < 1.10:
                square.add(c["mpn"])

    status, broken = check(broken_lib)
    # made, caught by any finding, caught as the expected kind, square made, square caught
    by_break = {k: [0, 0, 0, 0, 0] for k in BREAKS}
    missed = []
    for c in broken["chips"]:
        base, suffix = c["mpn"].rsplit("-", 1)
        kinds = {f["kind"] for f in c.get("findings", [])}
        row = by_break[suffix]
        row[0] += 1
        if kinds:
            row[1] += 1
        if BREAKS[suffix] & kinds:
            row[2] += 1
        else:
            missed.append((c["mpn"], sorted(kinds)))
        if base in square:
            row[3] += 1
            row[4] += 1 if BREAKS[suffix] & kinds else 0
    print("broken copies: %d checked, exit %d" % (broken["checked"], status))
    for suffix, (made, caught, expected, sq_made, sq_caught) in by_break.items():
        rate = 100.0 * expected / made if made else 0.0
        line = "  %-7s %3d made, %3d caught, %3d caught as %s (%.0f%%)" % (
            suffix, made, caught, expected, "/".join(sorted(BREAKS[suffix])), rate)
        if suffix.startswith("rot"):
            line += "; square models %d of %d" % (sq_caught, sq_made)
        print(line)
    for mpn, kinds in missed:
        print("  not caught as expected: %s (found: %s)" % (mpn, ", ".join(kinds) or "nothing"))


if __name__ == "__main__":
    main()
