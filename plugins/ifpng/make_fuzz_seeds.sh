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
ls "$out" | wc -l
