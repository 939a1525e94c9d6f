#!/bin/sh
# The README's main job: generate a QR code into a PGM file and read it back
# with the scanner. Checks the type, the text and that each outline corner lies
# within one module (4 pixels) of the symbol's corner: the 29-module symbol
# spans pixels 16 to 100 inside its quiet zone.
# Usage: readme_main_job.sh QUEL_GENERATE QUEL_SCAN WORKDIR [EMULATOR...]
# (a cross build runs the two programs through its emulator).
set -eu
generate=$1
scan=$2
cd "$3"
shift 3
"$@" "$generate" qr.pgm qr "Hello, world" >/dev/null
out=$(QUEL_LOG_QUIET=1 "$@" "$scan" qr.pgm)
printf '%s\n' "$out"
printf '%s\n' "$out" | awk -F '\t' '
  $1 == "QR" && $2 == "Hello, world" {
    n = split($3, c, " ")
    if (n != 4) exit 1
    split("16,100 16,16 100,16 100,100", want, " ")
    for (i = 1; i <= 4; i++) {
      split(c[i], p, ","); split(want[i], q, ",")
      dx = p[1] - q[1]; dy = p[2] - q[2]
      if (dx < -4 || dx > 4 || dy < -4 || dy > 4) exit 1
    }
    found = 1
  }
  END { exit found ? 0 : 1 }'
