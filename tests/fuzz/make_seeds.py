#!/usr/bin/env python3
"""Writes fuzz seeds made by the Debian generators qrencode and zint into
<dir>/<target>/: QR and Micro QR module matrices, frames of drawn symbols and
element widths of linear symbols. A generator that is missing or fails is
reported and its seeds are left out (the fuzzing itself still runs)."""
import os
import subprocess
import sys

root = sys.argv[1]


def write(target, name, data):
    d = os.path.join(root, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(data))


def run(args):
    try:
        return subprocess.run(args, check=True, capture_output=True).stdout.decode("ascii")
    except (OSError, subprocess.CalledProcessError) as e:
        print("make_seeds: %s failed: %s" % (args[0], e), file=sys.stderr)
        return None


def qrencode_modules(options, text):
    """Rows of 0/1 (1 dark) from qrencode's ASCII output, two characters a module."""
    out = run(["qrencode", "-t", "ASCII", "-m", "0", "-o", "-"] + options + [text])
    if out is None:
        return None
    return [[1 if line[i] == "#" else 0 for i in range(0, len(line), 2)] for line in out.splitlines() if line]


def zint_rows(symbology, text, options=()):
    """Module rows (1 dark) from zint --dump."""
    out = run(["zint", "-b", str(symbology), "--dump", "-d", text] + list(options))
    if out is None:
        return None
    rows = []
    for line in out.splitlines():
        bits = []
        for ch in line.replace(" ", ""):
            bits += [(int(ch, 16) >> (3 - k)) & 1 for k in range(4)]
        rows.append(bits)
    return rows


def pack(bits):
    out = bytearray((len(bits) + 7) // 8)
    for i, b in enumerate(bits):
        if b:
            out[i // 8] |= 0x80 >> (i % 8)
    return out


def frame(rows, scale, margin, max_w, max_h, header):
    """A gray frame (0 dark, 255 light) of the module rows, scaled, with margins."""
    w = len(rows[0]) * scale + 2 * margin
    h = len(rows) * scale + 2 * margin
    if w > max_w or h > max_h:
        return None
    px = bytearray([255]) * (w * h)
    for r, row in enumerate(rows):
        for c, dark in enumerate(row):
            if dark:
                for y in range(scale):
                    for x in range(scale):
                        px[(margin + r * scale + y) * w + margin + c * scale + x] = 0
    return bytes(header) + bytes([w - 1, h - 1, 0]) + bytes(px)


# QR matrices (light = 1 bit, as the decoder target reads its bits) and frames.
for n, (version, level, text) in enumerate([(1, "L", "qrencode"), (3, "H", "QRENCODE 3-H"), (10, "M", "x" * 100)]):
    rows = qrencode_modules(["-v", str(version), "-l", level], text)
    if rows:
        side = len(rows)
        write("fuzz_qr_decoder", "qrencode_%d" % n, [2 * ((side - 17) // 4 - 1)] + list(pack([1 - b for r in rows for b in r])))
        f = frame(rows, 3, 12, 160, 160, [n])
        if f:
            write("fuzz_qr_finder", "qrencode_%d" % n, f)

# Micro QR matrices (1 dark) of the four versions, and frames for the detector.
for version in range(1, 5):
    text = "12345" if version == 1 else "MICRO%d" % version
    rows = qrencode_modules(["-M", "-v", str(version), "-l", "L"], text)
    if rows:
        write("fuzz_micro_qr_decoder", "qrencode_M%d" % version, [version - 1] + list(pack([b for r in rows for b in r])))
        for scale in (3, 5):
            f = frame(rows, scale, 2 * scale, 128, 128, [])
            if f:
                write("fuzz_micro_qr_detector", "qrencode_M%d_%d" % (version, scale), f)

# Linear symbols: element widths for the codecs (two samples a module, 16
# steps a sample), frames for the detectors.
linear = [(0, 20, "zint-128"), (1, 13, "590123412345"), (1, 34, "01234567890"), (1, 9, "1234567"),
          (2, 25, "ZINT93"), (3, 8, "ZINT39"), (4, 3, "12345678")]
for n, (which, symbology, text) in enumerate(linear):
    rows = zint_rows(symbology, text)
    if not rows:
        continue
    row = rows[0]
    first, last = row.index(1), len(row) - 1 - row[::-1].index(1)
    runs, count = [], 1
    for i in range(first + 1, last + 2):
        if i <= last and row[i] == row[i - 1]:
            count += 1
        else:
            runs.append(count)
            count = 1
    widths = [40, 48, 200] + [min(250, 32 * r) for r in runs] + [200, 48, 40]
    write("fuzz_linear_codecs", "zint_%d" % n, [which] + widths)
    f = frame([row] * 24, 2, 6, 256, 64, [1 if which == 1 else 0])
    if f:
        write("fuzz_linear_detector", "zint_%d" % n, f)
        if which == 1:
            write("fuzz_template_recognizer", "zint_%d" % n, f)
