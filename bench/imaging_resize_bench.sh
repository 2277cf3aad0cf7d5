#!/bin/sh
# Times the kit's resize beside ImageMagick's convert -resize, mogrify and libvips'
# vipsthumbnail on the same pictures: a 24-megapixel JPEG down to 1024 wide, a 1500 x 1000
# JPEG up 4x, and a batch of 50 24-megapixel JPEGs to 1024 wide (the image batch with a
# worker per core beside mogrify -path and vipsthumbnail over the same files). Default
# interpolation 5 (generalised bicubic) against convert's nearest filter, Catrom. Prints
# the median wall time and peak memory of RUNS runs of each, and the ratios to vipsthumbnail.
# usage: bench/imaging_resize_bench.sh [FNRY_RESIZE_BENCH] [RUNS] [FNRY_BATCH_BENCH]
set -eu
tool=${1:-build/bench/fnry-resize-bench}
runs=${2:-5}
batch=${3:-$(dirname "$tool")/fnry-batch-bench}
convert=/usr/bin/convert
work=$(mktemp -d "${TMPDIR:-/tmp}/resize-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
"$convert" -size 6000x4000 plasma:fractal -quality 90 "$work/big.jpg"
"$convert" -size 1500x1000 plasma:fractal -quality 90 "$work/small.jpg"

measure() {  # label, command...: median seconds and median peak KiB over $runs runs
  label=$1
  shift
  python3 - "$runs" "$label" "$@" <<'PY'
import os, statistics, subprocess, sys, time
runs, label, cmd = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
times, peaks = [], []
for _ in range(runs):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    times.append(time.perf_counter() - start)
    peaks.append(usage.ru_maxrss)
    if status != 0:
        sys.exit(f"{label}: failed")
print(f"{label:34s} median {statistics.median(times):7.3f} s   peak {statistics.median(peaks) / 1024:8.1f} MiB")
with open(os.environ["RESULTS"], "a") as f:
    f.write(f"{label}\t{statistics.median(times)}\t{statistics.median(peaks)}\n")
PY
}
RESULTS="$work/results.tsv"
export RESULTS

ratio() {  # ours, peer: time and memory ratios of two labels measured above
  python3 - "$1" "$2" <<'PY'
import os, sys
rows = {l.split("\t")[0]: l.split("\t")[1:] for l in open(os.environ["RESULTS"]).read().splitlines()}
a, b = rows[sys.argv[1]], rows[sys.argv[2]]
print(f"  {sys.argv[1]} / {sys.argv[2]}: time {float(a[0]) / float(b[0]):.2f}x, memory {float(a[1]) / float(b[1]):.2f}x")
PY
}

echo "down: 6000x4000 -> 1024 wide"
measure "fnry (interpolation 5)" "$tool" "$work/big.jpg" "$work/out" 1024 0 5
measure "convert -filter Catrom -resize" "$convert" "$work/big.jpg" -filter Catrom -resize 1024x -quality 90 "$work/out/im.jpg"
measure "mogrify -resize 1024x" /usr/bin/mogrify -path "$work/out" -resize 1024x -quality 90 "$work/big.jpg"
# 1024x bounds the width only; -s 1024 would bound the longer side.
measure "vipsthumbnail -s 1024x" /usr/bin/vipsthumbnail "$work/big.jpg" -s 1024x -o "$work/out/%s_v.jpg[Q=90]"
measure "fnry batch, one file" "$batch" "$work/out" 1024 "$work/big.jpg"
ratio "fnry (interpolation 5)" "vipsthumbnail -s 1024x"
ratio "fnry batch, one file" "vipsthumbnail -s 1024x"
echo "up: 1500x1000 -> 6000x4000"
measure "fnry (interpolation 5)" "$tool" "$work/small.jpg" "$work/out" 6000 0 5
measure "convert -filter Catrom -resize" "$convert" "$work/small.jpg" -filter Catrom -resize 6000x -quality 90 "$work/out/im.jpg"
echo "batch: 50 x 6000x4000 -> 1024 wide"
mkdir -p "$work/many" "$work/out_fnry" "$work/out_mogrify" "$work/out_vips"
i=0
while [ $i -lt 50 ]; do cp "$work/big.jpg" "$work/many/p$i.jpg"; i=$((i + 1)); done
measure "fnry batch" "$batch" "$work/out_fnry" 1024 "$work"/many/*.jpg
measure "mogrify -path" /usr/bin/mogrify -path "$work/out_mogrify" -resize 1024x -quality 90 "$work"/many/*.jpg
measure "vipsthumbnail batch" /usr/bin/vipsthumbnail -s 1024x -o "$work/out_vips/%s.jpg[Q=90]" "$work"/many/*.jpg
ratio "fnry batch" "vipsthumbnail batch"
ratio "fnry batch" "mogrify -path"
