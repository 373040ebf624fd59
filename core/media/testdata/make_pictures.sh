#!/bin/sh
# Makes the JPEG 2000 pictures of the image input tests with OpenJPEG's own
# encoder (Debian: libopenjp2-tools). Each has four coloured quarters so a
# reader's channel order and orientation can be checked; lossless.
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
w, h = 64, 48
quarters = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
rgb = bytearray()
grey = bytearray()
for y in range(h):
    for x in range(w):
        q = (1 if x >= w // 2 else 0) + (2 if y >= h // 2 else 0)
        rgb += bytes(quarters[q])
        grey.append(q * 80)
open(d + "/rgb.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rgb)
open(d + "/grey.pgm", "wb").write(b"P5\n%d %d\n255\n" % (w, h) + grey)
PY
opj_compress -i "$tmp/rgb.ppm" -o quarters.jp2 >/dev/null
opj_compress -i "$tmp/grey.pgm" -o quarters-grey.j2k >/dev/null
