#!/usr/bin/env python3
"""Renders a corpus of real parts with KiCad's own kicad-cli (and the stand-in
service-quorral over it) and looks at the thumbnails the way a person browsing
the library would.

The corpus comes from KiCad 9's libraries as Debian's bookworm-backports suite
carries them (packages kicad-symbols and kicad-footprints, and kicad-packages3d
for the 3D models: install with `apt-get install -t bookworm-backports
--no-install-recommends ...`; the models are optional): for each part named
below, its symbol (derived symbols resolved against their parent), the
footprint its Footprint field names and, where installed, that footprint's STEP
model. The files keep KiCad 9's own format. Nothing of it is committed.

For every chip it writes measures.tsv with:
  fp_fill, fp_area     footprint drawing's extent over its canvas: along the
                       canvas's larger side, and as an area
  fp_copper            share of the footprint's coloured pixels that read as
                       copper red
  sym_fill, sym_area   the same for the symbol
  sym_edge             1 when the symbol's drawing touches its canvas's edge
  sym_fields_missing   the library's shown Reference and Value fields the
                       thumbnail does not draw (the reference as "D?" etc.)
  sym_clipped          symbol texts (fields, pin names and numbers) that the
                       crop cuts or leaves out
  sym_frame            sheet frame or title block lines inside the crop
  3d_contrast          the body's mean luminance against the canvas, as a
                       contrast ratio (WCAG), on the 320 x 240 iso view
and contact sheets (contact-N.png: symbol, footprint, 3D per chip).

  scripts/thumbs-corpus.py [--out DIR] [--vellix FILE] [--bin DIR] [--parts N] [--jobs N]
  scripts/thumbs-corpus.py --measure-only [--out DIR]   measure and sheet an earlier run

Needs python3, rsvg-convert (librsvg2-bin), KiCad 9's kicad-cli and the KiCad
library packages; build vellix and the stand-ins first (companions_plotters,
companions_occt).
"""

import argparse
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

from kicad_text import list_end, top_symbols

SYMBOLS = "/usr/share/kicad/symbols"
FOOTPRINTS = "/usr/share/kicad/footprints"
MODELS = "/usr/share/kicad/3dmodels"

# Parts an engineer would browse: small and large packages, multi-unit and
# derived symbols, through-hole parts with plated and non-plated holes.
PARTS = [
    ("Regulator_Linear", "LP5912-0.9DRV"), ("Power_Protection", "IP3319CX6"),
    ("Timer", "LMC555xTP"), ("Logic_LevelTranslator", "TXB0102YZP"),
    ("Transistor_FET", "CSD17578Q5A"), ("Transistor_FET", "DMN3033LDM"),
    ("Analog_ADC", "MAX11612"), ("Driver_Motor", "DRV8800PWP"),
    ("Regulator_Linear", "LT3011xDD"), ("Power_Protection", "SN65220"),
    ("FPGA_Lattice", "LFE5UM5G-85F-8BG756x"), ("MCU_ST_STM32F4", "STM32F446ZCHx"),
    ("Driver_Motor", "L298HN"), ("Amplifier_Operational", "LM358"),
    ("Timer", "NE555D"), ("RF_Module", "ESP32-WROOM-32"),
    ("Regulator_Linear", "AMS1117-3.3"), ("Regulator_Switching", "TPS62130"),
    ("Regulator_Switching", "LM2596S-5"), ("Interface_USB", "CH340G"),
    ("Interface_USB", "FT232RL"), ("Power_Protection", "USBLC6-2SC6"),
    ("Interface_CAN_LIN", "MCP2551-I-SN"), ("74xx", "74HC595"),
    ("Analog_ADC", "ADS1115IDGS"), ("Sensor", "BME280"),
    ("Sensor_Motion", "MPU-6050"), ("Driver_Motor", "DRV8833PWP"),
    ("Memory_Flash", "W25Q32JVSS"), ("74xGxx", "SN74LVC1G14DBV"),
    ("Transistor_FET", "IRF540N"), ("Transistor_BJT", "BC847"),
    ("Regulator_Linear", "LM317_TO-220"), ("MCU_RaspberryPi", "RP2040"),
    ("Interface_Ethernet", "LAN8720A"), ("Interface_UART", "MAX3232"),
    ("FPGA_Lattice", "ICE40UP5K-SG48ITR"), ("Amplifier_Operational", "TL072"),
    ("Comparator", "LM393"), ("Transistor_Array", "ULN2003A"),
    ("Sensor_Energy", "INA219AxD"), ("Driver_LED", "PCA9685PW"),
    ("Sensor_Temperature", "TMP117xxDRV"), ("MCU_Microchip_ATmega", "ATmega328P-A"),
    ("Diode", "1N4148W"), ("Diode", "1N4007"), ("Diode", "BAT54C"), ("Sensor_Optical", "BPW34"),
    ("Regulator_Linear", "AP2112K-3.3"), ("Transistor_BJT", "2N3904"), ("Transistor_BJT", "MMBT3904"),
    ("Transistor_FET", "2N7002"), ("Transistor_FET", "AO3401A"), ("MCU_ST_STM32F1", "STM32F103C8Tx"),
    ("MCU_Espressif", "ESP32-S3"), ("Memory_Flash", "W25Q128JVS"), ("Sensor_Humidity", "SHT31-DIS"),
    ("Sensor_Pressure", "BMP280"), ("Logic_LevelTranslator", "TXS0108EPW"), ("Interface_Ethernet", "W5500"),
    ("RF_Module", "ESP-12E"), ("Regulator_Linear", "LM1117DT-3.3"), ("Diode", "BZX84Cxx"),
    ("LED", "WS2812B"), ("Interface_CAN_LIN", "TJA1051T-3"), ("Battery_Management", "MCP73831-2-OT"),
    ("Power_Protection", "TPD4E05U06DQA"), ("Timer_RTC", "DS3231M"), ("Analog_DAC", "MCP4725xxx-xCH"),
    ("Transistor_FET", "IRLZ44N"), ("Regulator_Linear", "LM7805_TO220"),
]

CANVAS = (0x0D, 0x11, 0x17)


# ---- KiCad files -----------------------------------------------------------

def resolve(symbols, name):
    """The symbol's block with an (extends ...) parent's units folded in."""
    block = symbols[name]
    m = re.search(r'\(extends "((?:[^"\\]|\\.)*)"\)', block)
    if not m:
        return block
    parent = resolve(symbols, m.group(1))
    units = []
    pos = parent.find('(symbol "', 1)
    while pos != -1:
        end = list_end(parent, pos)
        units.append(parent[pos:end].replace('(symbol "%s_' % m.group(1), '(symbol "%s_' % name, 1))
        pos = parent.find('(symbol "', end)
    settings = "".join(re.findall(r"\((?:pin_names|pin_numbers)[^()]*(?:\([^()]*\))?[^()]*\)", parent[:parent.find("(property")]))
    child = block[:m.start()] + settings + block[m.end():]
    return child[:-1] + "\n" + "\n".join(units) + "\n)"


def library_header(lib_text):
    """The library's opening up to its first symbol: its version and generator lines."""
    first = lib_text.find('(symbol "')
    return lib_text[:first].rstrip() if first > 0 else "(kicad_symbol_lib (version 20211014) (generator kicad_symbol_editor)"


def build_corpus(library, count, models):
    libs, headers = {}, {}
    chips = []
    for lib, name in PARTS[:count]:
        if lib not in libs:
            with open(os.path.join(SYMBOLS, lib + ".kicad_sym"), encoding="utf-8") as f:
                text = f.read()
            libs[lib], headers[lib] = top_symbols(text), library_header(text)
        if name not in libs[lib]:
            print("  no symbol %s in %s" % (name, lib), file=sys.stderr)
            continue
        block = resolve(libs[lib], name)
        mpn = re.sub(r"[^A-Za-z0-9._-]", "_", name)
        chip = os.path.join(library, mpn)
        os.makedirs(chip, exist_ok=True)
        with open(os.path.join(chip, mpn + ".kicad_sym"), "w", encoding="utf-8") as f:
            f.write("%s\n\t%s\n)\n" % (headers[lib], block))
        fp = re.search(r'\(property "Footprint" "([^":]+):([^"]+)"', block)
        if fp:
            mod = os.path.join(FOOTPRINTS, fp.group(1) + ".pretty", fp.group(2) + ".kicad_mod")
            if os.path.isfile(mod):
                shutil.copy(mod, os.path.join(chip, mpn + ".kicad_mod"))
                with open(mod, encoding="utf-8") as f:
                    model = re.search(r'\(model "?\$\{KICAD\d*_3DMODEL_DIR\}/([^"\s]+)\.(?:wrl|step)', f.read())
                if model and models:
                    step = os.path.join(MODELS, model.group(1) + ".step")
                    if os.path.isfile(step):
                        shutil.copy(step, os.path.join(chip, mpn + ".step"))
        open(os.path.join(chip, ".thumb-pending"), "w").close()
        chips.append(mpn)
    return chips


# ---- images ----------------------------------------------------------------

def read_png(path):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat = 8, b""
    width = height = colour = 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                raise ValueError("unsupported PNG " + path)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    bpp = 4 if colour == 6 else 3
    stride = width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, bpp)])
        prev = line
    return width, height, rows


def rasterise(svg, png, width):
    subprocess.run(["rsvg-convert", "-w", str(width), "-b", "#0d1117", "-o", png, svg], check=True)


def drawn_box(rows, background=CANVAS, threshold=28):
    """Bounding box of the pixels that stand out from the canvas."""
    xs, ys = [], []
    for y, row in enumerate(rows):
        for x, p in enumerate(row):
            if max(abs(p[k] - background[k]) for k in range(3)) > threshold:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def fills(png):
    w, h, rows = read_png(png)
    box = drawn_box(rows)
    if box is None:
        return 0.0, 0.0
    bw, bh = box[2] - box[0], box[3] - box[1]
    along = bw / w if w >= h else bh / h  # along the canvas's larger side
    return along, (bw * bh) / (w * h)


def touches_edge(png):
    """Whether the drawing reaches the image's border."""
    w, h, rows = read_png(png)
    box = drawn_box(rows)
    return box is not None and (box[0] == 0 or box[1] == 0 or box[2] == w or box[3] == h)


def copper_share(png):
    """Of the pixels drawn in colour (greys such as the fabrication layer left
    out), the share that reads as copper red (#C83434, with its anti-aliased
    edges against the dark canvas)."""
    _, _, rows = read_png(png)
    coloured = red = 0
    for row in rows:
        for p in row:
            if max(abs(p[k] - CANVAS[k]) for k in range(3)) <= 28 or max(p) - min(p) < 20:
                continue
            coloured += 1
            if p[0] > 60 and p[0] > 1.8 * p[1] and p[0] > 1.8 * p[2]:
                red += 1
    return red / coloured if coloured else 0.0


def luminance(p):
    def lin(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return 0.2126 * lin(p[0]) + 0.7152 * lin(p[1]) + 0.0722 * lin(p[2])


def contrast(png):
    """Mean body luminance against the canvas, as a WCAG contrast ratio."""
    _, _, rows = read_png(png)
    bg = rows[0][0]
    body = [luminance(p) for row in rows for p in row if max(abs(p[k] - bg[k]) for k in range(3)) > 2]
    if not body:
        return 1.0
    lb, lc = sum(body) / len(body), luminance(bg)
    hi, lo = max(lb, lc), min(lb, lc)
    return (hi + 0.05) / (lo + 0.05)


# ---- symbol crop checks ----------------------------------------------------

def view_box(svg):
    m = re.search(r'viewBox="([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+)"', svg)
    return tuple(float(v) for v in m.groups()) if m else None


def symbol_checks(svg):
    """(texts the crop cuts or drops, frame lines inside the crop)."""
    vb = view_box(svg)
    if vb is None:
        return 0, 0
    x0, y0, x1, y1 = vb[0], vb[1], vb[0] + vb[2], vb[1] + vb[3]
    clipped = 0
    colour = ""
    for m in re.finditer(r'<g style="[^"]*?stroke:(#[0-9A-Fa-f]{6})|<g class="stroked-text">(.*?)</g>', svg, re.S):
        if m.group(1):
            colour = m.group(1).lower()
            continue
        nums = [float(v) for v in re.findall(r"-?\d+\.?\d*", " ".join(re.findall(r' d="([^"]*)"', m.group(2))))]
        pts = list(zip(nums[0::2], nums[1::2]))
        if not pts:
            continue
        inside = [x0 <= x <= x1 and y0 <= y <= y1 for x, y in pts]
        # Sheet-coloured text (the frame's, once themed #4a5568) counts only where the crop touches it.
        if all(inside) or (colour == "#4a5568" and not any(inside)):
            continue
        clipped += 1
    frame = 0
    for m in re.finditer(r'<rect x="([-\d.]+)" y="([-\d.]+)" width="([-\d.]+)" height="([-\d.]+)"', svg):
        rx, ry, rw, rh = (float(v) for v in m.groups())
        if rw > 250 or (rw > 100 and rh > 25):  # the frame borders and the title block
            edges = [("x", rx, ry, ry + rh), ("x", rx + rw, ry, ry + rh), ("y", ry, rx, rx + rw), ("y", ry + rh, rx, rx + rw)]
            for axis, at, lo, hi in edges:
                a0, a1, b0, b1 = (x0, x1, y0, y1) if axis == "x" else (y0, y1, x0, x1)
                if a0 < at < a1 and lo < b1 and hi > b0:
                    frame += 1
    return clipped, frame


def shown_fields(block):
    """(reference prefix, value) of the symbol's fields the library shows, None where hidden."""
    out = []
    for key in ("Reference", "Value"):
        m = re.search(r'\(property "%s" "((?:[^"\\]|\\.)*)"' % key, block)
        if not m:
            out.append(None)
            continue
        end = list_end(block, m.start())
        prop = block[m.start():end]
        hidden = re.search(r"\(hide yes\)|[\s(]hide[\s)]", prop[m.end() - m.start():]) is not None
        out.append(None if hidden or not m.group(1) else m.group(1).replace('\\"', '"'))
    return out


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def missing_fields(svg, block):
    """The shown Reference and Value the plot does not carry (as its searchable text)."""
    ref, value = shown_fields(block)
    missing = 0
    if ref is not None:
        prefix = ref.rstrip("?")
        if not re.search(">" + re.escape(xml_text(prefix)) + r"\?[A-Z]*</text>", svg):
            missing += 1
    if value is not None and ">" + xml_text(value) + "</text>" not in svg:
        missing += 1
    return missing


# ---- contact sheets --------------------------------------------------------

def contact_sheets(out, chips, rows_per_sheet=8):
    cell_w, cell_h, label_w = 320, 240, 190
    sheets = []
    for n in range(0, len(chips), rows_per_sheet):
        group = chips[n:n + rows_per_sheet]
        height = cell_h * len(group) + 10
        parts = ['<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
                 'width="%d" height="%d"><rect width="100%%" height="100%%" fill="#30363d"/>' % (label_w + 3 * (cell_w + 6), height)]
        for r, (mpn, files) in enumerate(group):
            y = 5 + r * cell_h
            parts.append('<text x="6" y="%d" fill="#e6edf3" font-family="sans-serif" font-size="14">%s</text>' % (y + 20, mpn))
            for c, png in enumerate(files):
                if png and os.path.isfile(png):
                    x = label_w + c * (cell_w + 6)
                    parts.append('<image x="%d" y="%d" width="%d" height="%d" preserveAspectRatio="xMidYMid meet" '
                                 'xlink:href="file://%s"/>' % (x, y, cell_w, cell_h - 6, os.path.abspath(png)))
        parts.append("</svg>")
        svg = os.path.join(out, "contact-%d.svg" % (len(sheets) + 1))
        with open(svg, "w") as f:
            f.write("\n".join(parts))
        png = svg[:-4] + ".png"
        subprocess.run(["rsvg-convert", "-o", png, svg], check=True)
        sheets.append(png)
    return sheets


# ---- driver ----------------------------------------------------------------

def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(root, "out", "corpus"))
    ap.add_argument("--vellix", default=os.path.join(root, "build", "src", "vellix"))
    ap.add_argument("--bin", default=os.path.join(root, "build", "companions", "bin"))
    ap.add_argument("--parts", type=int, default=len(PARTS))
    ap.add_argument("--jobs", type=int, default=2, help="chips rendered at once (vellix scan --jobs)")
    ap.add_argument("--measure-only", action="store_true")
    args = ap.parse_args()

    library = os.path.join(args.out, "library")
    if args.measure_only:
        chips = sorted(os.listdir(library), key=lambda m: [n for _, n in PARTS].index(m) if m in [n for _, n in PARTS] else 999)
        measure(args.out, library, chips)
        return
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(library)
    # 3D views need the stand-in render service (companions_occt); without it they are left out.
    models = os.access(os.path.join(args.bin, "service-tarnmesh"), os.X_OK)
    if not models:
        print("no service-tarnmesh in %s: 3D views left out" % args.bin)
    chips = build_corpus(library, args.parts, models)
    print("corpus: %d chips in %s" % (len(chips), library))

    # KiCad's settings from a fresh directory, so a person's own colour theme does not count.
    env = dict(os.environ, PATH=args.bin + os.pathsep + os.environ["PATH"], TESSLING_LIBRARY=library,
               NO_COLOR="1", KICAD_CONFIG_HOME=os.path.join(args.out, "kicad-config"))
    # The render service only where a model came along (kicad-packages3d installed).
    with_models = any(os.path.isfile(os.path.join(library, m, m + ".step")) for m in chips)
    service = None
    try:
        if with_models:
            port_file = os.path.join(args.out, "service.port")
            service = subprocess.Popen([os.path.join(args.bin, "service-tarnmesh"), "--host", "127.0.0.1", "--port", "0",
                                        "--port-file", port_file, "--mode", "sync"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if os.path.isfile(port_file) and os.path.getsize(port_file) > 0:
                    break
                time.sleep(0.1)
            with open(port_file) as f:
                env["TARNMESH_SERVICE_API"] = "http://127.0.0.1:" + f.read().strip()
        subprocess.run([args.vellix, "scan", "--jobs", str(args.jobs)], env=env, stdout=subprocess.DEVNULL)
    finally:
        if service is not None:
            service.send_signal(signal.SIGTERM)
            service.wait()
    measure(args.out, library, chips)


def measure(out, library, chips):
    png_dir = os.path.join(out, "png")
    shutil.rmtree(png_dir, ignore_errors=True)
    os.makedirs(png_dir)
    rows, sheet_rows = [], []
    for mpn in chips:
        chip = os.path.join(library, mpn)
        sym, fp, iso = (os.path.join(chip, mpn + s) for s in ("-symbol.svg", "-footprint.svg", "-3d-iso.png"))
        row = {"mpn": mpn}
        files = [None, None, iso if os.path.isfile(iso) else None]
        if os.path.isfile(fp):
            files[1] = os.path.join(png_dir, mpn + "-fp.png")
            rasterise(fp, files[1], 400)
            row["fp_fill"], row["fp_area"] = fills(files[1])
            row["fp_copper"] = copper_share(files[1])
        if os.path.isfile(sym):
            files[0] = os.path.join(png_dir, mpn + "-sym.png")
            rasterise(sym, files[0], 400)
            row["sym_fill"], row["sym_area"] = fills(files[0])
            row["sym_edge"] = 1 if touches_edge(files[0]) else 0
            with open(sym, encoding="utf-8") as f:
                text = f.read()
            row["sym_clipped"], row["sym_frame"] = symbol_checks(text)
            with open(os.path.join(chip, mpn + ".kicad_sym"), encoding="utf-8") as f:
                block = next(iter(top_symbols(f.read()).values()), "")
            row["sym_fields_missing"] = missing_fields(text, block)
        if files[2]:
            row["3d_contrast"] = contrast(iso)
        rows.append(row)
        sheet_rows.append((mpn, files))

    columns = ["mpn", "fp_fill", "fp_area", "fp_copper", "sym_fill", "sym_area", "sym_edge", "sym_fields_missing",
               "sym_clipped", "sym_frame", "3d_contrast"]
    with open(os.path.join(out, "measures.tsv"), "w") as f:
        f.write("\t".join(columns) + "\n")
        for row in rows:
            f.write("\t".join(("%.3f" % row[c]) if isinstance(row.get(c), float) else str(row.get(c, "-")) for c in columns) + "\n")

    def summary(key, fmt):
        values = [r[key] for r in rows if key in r]
        return fmt(values) if values else "none"
    print("footprints: %s" % summary("fp_fill", lambda v: "%d, fill min %.0f %%, median %.0f %%, below 60 %%: %d; area below 25 %%: %d, below 10 %%: %d" % (
        len(v), 100 * min(v), 100 * sorted(v)[len(v) // 2], sum(x < 0.6 for x in v),
        sum(r["fp_area"] < 0.25 for r in rows if "fp_area" in r), sum(r["fp_area"] < 0.10 for r in rows if "fp_area" in r))))
    print("footprint copper: %s" % summary("fp_copper", lambda v: "%d, reading as copper red (share >= 50 %%): %d, share min %.0f %%, median %.0f %%" % (
        len(v), sum(x >= 0.5 for x in v), 100 * min(v), 100 * sorted(v)[len(v) // 2])))
    print("symbol fields and edges: %s" % summary("sym_edge", lambda v: "%d, touching the edge: %d, missing a shown Value or reference: %d (%d fields)" % (
        len(v), sum(v), sum(r["sym_fields_missing"] > 0 for r in rows if "sym_fields_missing" in r),
        sum(r["sym_fields_missing"] for r in rows if "sym_fields_missing" in r))))
    print("symbols: %s" % summary("sym_clipped", lambda v: "%d, with clipped text: %d (%d texts), with frame lines: %d" % (
        len(v), sum(x > 0 for x in v), sum(v), sum(r["sym_frame"] > 0 for r in rows if "sym_frame" in r))))
    print("3d: %s" % summary("3d_contrast", lambda v: "%d, contrast min %.2f, median %.2f, below 1.6: %d" % (
        len(v), min(v), sorted(v)[len(v) // 2], sum(x < 1.6 for x in v))))
    for png in contact_sheets(out, sheet_rows):
        print("contact sheet:", png)


if __name__ == "__main__":
    main()
