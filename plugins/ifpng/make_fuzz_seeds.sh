#!/usr/bin/env bash
# Writes the seed corpus of the fuzz target ifpng_decode_fuzz: small real PNG
# files of every colour type and depth, plain and interlaced, made by
# ImageMagick, plus one in the layout of the program's snapshots and one
# with its image data split over several IDAT chunks.
#   make_fuzz_seeds.sh [FOLDER]    (default: fuzz/corpus/ifpng_decode_fuzz)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$top/fuzz/corpus/ifpng_decode_fuzz}
mkdir -p "$out"

plain="-define png:exclude-chunks=date,time,tEXt,zTXt,bKGD"
grey() { echo "-size 23x13 gradient: -colorspace Gray -define png:color-type=0 -define png:bit-depth=$1"; }
palette() { echo "rose: -resize 23x13! -colors $1 -type Palette"; }
colour="-size 23x13 plasma:fractal -seed 7"
alpha="-alpha set -channel A -fx i/w +channel"
kinds=(
  "grey1|$(grey 1)|PNG" "grey2|$(grey 2)|PNG" "grey4|$(grey 4)|PNG" "grey8|$(grey 8)|PNG"
  "grey16|$(grey 16)|PNG"
  "palette1|$(palette 2)|PNG" "palette2|$(palette 4)|PNG" "palette4|$(palette 16)|PNG"
  "palette8|$(palette 100)|PNG8"
  "rgb8|$colour|PNG24" "rgb16|$colour|PNG48"
  "rgba8|$colour $alpha|PNG32" "rgba16|$colour $alpha|PNG64"
  "greyalpha8|$colour -colorspace Gray $alpha -define png:color-type=4 -define png:bit-depth=8|PNG"
  "greyalpha16|$colour -colorspace Gray $alpha -define png:color-type=4 -define png:bit-depth=16|PNG"
)
for kind in "${kinds[@]}"; do
  IFS='|' read -r name args format <<<"$kind"
  # shellcheck disable=SC2086
  convert $args $plain "$format:$out/$name.png"
  # shellcheck disable=SC2086
  convert $args $plain -interlace PNG "$format:$out/${name}_interlaced.png"
done

# The snapshot layout (8-bit palette, 256 entries, filter None, one IDAT),
# and a file whose IDAT data is split into three chunks.
python3 - "$out" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def png(width, height, palette, raw, splits=1):
    stream = zlib.compress(raw)
    step = -(-len(stream) // splits)
    idats = b"".join(chunk(b"IDAT", stream[i:i + step]) for i in range(0, len(stream), step))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
            + chunk(b"PLTE", palette) + idats + chunk(b"IEND", b""))
palette = bytes([0, 0, 0, 0x78, 0x78, 0x78] + [0, 0, 0] * 253 + [255, 255, 255])
w, h = 40, 30
raw = b"".join(b"\0" + bytes(1 if (x - y) % 9 == 0 else 255 for x in range(w)) for y in range(h))
open(out + "/snapshot.png", "wb").write(png(w, h, palette, raw))
raw = b"".join(bytes([y % 5]) + bytes((x * 7 + y * 3) % 251 for x in range(w)) for y in range(h))
open(out + "/split_idat.png", "wb").write(png(w, h, palette, raw, 3))
PY

# tRNS of every kind it can take: palette alphas, the transparent grey (2
# and 8 bits, 16 bits) and the transparent colour (8 and 16 bits).
python3 - "$out" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def png(name, width, depth, colour_type, rows, extra):
    raw = b"".join(b"\0" + row for row in rows)
    head = struct.pack(">IIBBBBB", width, len(rows), depth, colour_type, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + b"".join(chunk(k, d) for k, d in extra)
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    open("%s/%s.png" % (out, name), "wb").write(data)
w = 12
png("trns_palette8", w, 8, 3, [bytes((x + y) % 4 for x in range(w)) for y in range(5)],
    [(b"PLTE", bytes((0, 0, 0, 200, 30, 10, 20, 60, 160, 255, 255, 255))), (b"tRNS", bytes((0, 128)))])
png("trns_grey2", w, 2, 0, [bytes((x * 27 + y) & 255 for x in range(3)) for y in range(5)],
    [(b"tRNS", struct.pack(">H", 1))])
png("trns_grey8", w, 8, 0, [bytes((x * 40 + y * 9) & 255 for x in range(w)) for y in range(5)],
    [(b"tRNS", struct.pack(">H", 0x28))])
png("trns_grey16", w, 16, 0, [b"".join(struct.pack(">H", (x * 5000 + y) & 0xFFFF) for x in range(w))
                              for y in range(5)], [(b"tRNS", struct.pack(">H", 5001))])
png("trns_rgb8", w, 8, 2, [bytes((x * 20) & 255 for x in range(3 * w)) for y in range(5)],
    [(b"tRNS", struct.pack(">HHH", 0, 20, 40))])
png("trns_rgb16", w, 16, 2, [b"".join(struct.pack(">HHH", x * 300, y * 300, 7) for x in range(w))
                             for y in range(5)], [(b"tRNS", struct.pack(">HHH", 300, 300, 7))])
PY
ls "$out" | wc -l
