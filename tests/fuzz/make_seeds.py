#!/usr/bin/env python3
"""Writes fuzz seeds made by the Debian generators qrencode, zint and dmtxwrite
into <dir>/<target>/: QR, Micro QR and DataMatrix module matrices, frames of
drawn symbols and element widths of linear symbols. A generator that is
missing or fails is reported and its seeds are left out (the fuzzing itself
still runs)."""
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


def read_pgm(path):
    """Width, height and pixels of a binary PGM."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def dmtxwrite_modules(size, scheme, text):
    """Module rows (1 dark) of a dmtxwrite symbol, two pixels a module and a two-pixel margin."""
    base = os.path.join(root, "dmtx_%s_%s" % (size, scheme))
    with open(base + ".txt", "wb") as f:
        f.write(text.encode("latin-1"))
    try:
        subprocess.run(["dmtxwrite", "-d", "2", "-m", "2", "-s", size, "-e", scheme, "-o", base + ".pgm",
                        base + ".txt"], check=True, capture_output=True)
        w, h, px = read_pgm(base + ".pgm")
    except (OSError, subprocess.CalledProcessError, ValueError) as e:
        print("make_seeds: dmtxwrite %s %s failed: %s" % (size, scheme, e), file=sys.stderr)
        return None
    finally:
        for ext in (".txt", ".pgm"):
            if os.path.exists(base + ext):
                os.remove(base + ext)
    cols, rows = (w - 4) // 2, (h - 4) // 2
    return [[1 if px[(2 + 2 * r + 1) * w + 2 + 2 * c + 1] < 128 else 0 for c in range(cols)] for r in range(rows)]


# DataMatrix symbols of every ECC 200 size (rows, columns, data codewords) in
# the decoder target's order, and a few in the other encodation schemes.
dm_sizes = [(s, s, d) for s, d in [(10, 3), (12, 5), (14, 8), (16, 12), (18, 18), (20, 22), (22, 30), (24, 36),
                                   (26, 44), (32, 62), (36, 86), (40, 114), (44, 144), (48, 174), (52, 204),
                                   (64, 280), (72, 368), (80, 456), (88, 576), (96, 696), (104, 816), (120, 1050),
                                   (132, 1304), (144, 1558)]]
dm_sizes += [(8, 18, 5), (8, 32, 10), (12, 26, 16), (12, 36, 22), (16, 36, 32), (16, 48, 49)]
letters = "The quick brown fox jumps over 13 lazy dogs"
for k, (rows, cols, data) in enumerate(dm_sizes):
    jobs = [("a", (letters * 40)[:max(1, data // 2)])]
    if k in (2, 9, 15, 26):
        jobs += [("c", ("C40 TEXT 0123 " * 80)[:data]), ("t", ("text scheme 42 " * 80)[:data]),
                 ("x", ("X12*TEXT>" * 80)[:data]), ("e", ("EDIFACT.1/2:" * 80)[:data]),
                 ("8", "".join(chr(1 + (i * 37) % 255) for i in range(data // 2)))]
    for scheme, text in jobs:
        m = dmtxwrite_modules("%dx%d" % (rows, cols), scheme, text)
        if m and len(m) == rows and len(m[0]) == cols:
            write("fuzz_datamatrix_decoder", "dmtxwrite_%dx%d_%s" % (rows, cols, scheme),
                  [0, k, 200, 0x5A, 0x17, 0xC3, 0x09] + list(pack([b for r in m for b in r])))
    write("fuzz_datamatrix_decoder", "own_text_%d" % k,
          [1, k, 255, 0x3C, 0x91, 0x07, 0x4E, k & 1] + list(("DM %d 0123456789 \xe9t\xe9 " % k).encode("latin-1")))
