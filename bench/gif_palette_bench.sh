#!/bin/sh
# GIF colour fidelity beside ImageMagick: three photographs of Debian's mate-backgrounds
# (Storm, Garden, GreenMeadow) scaled to 640 wide into one PNG each; that same PNG is written
# as GIF by fennary and by `convert SAME.png OUT.gif`, and each GIF is compared with the PNG
# by `compare -metric PSNR`. Prints PSNR, the shift of the mean level per channel, and the
# median wall time of RUNS runs of each with the time ratio. Exits 1 when fennary's PSNR is
# below ImageMagick's on any photograph or a mean shift reaches one level.
# usage: bench/gif_palette_bench.sh [FENNARY] [RUNS]
set -eu
fennary=${1:-build/app/fennary}
runs=${2:-5}
photos=/usr/share/backgrounds/mate/nature
work=$(mktemp -d "${TMPDIR:-/tmp}/gif-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours" "$work/config" "$work/state" "$work/run"
chmod 700 "$work/run"
# fennary keeps its settings and log out of the user's own folders.
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run"

median_seconds() {  # command...: median wall time over $runs runs
  python3 - "$runs" "$@" <<'PY'
import statistics, subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(runs):
    start = time.perf_counter()
    if subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        sys.exit("failed: " + " ".join(cmd))
    times.append(time.perf_counter() - start)
print(f"{statistics.median(times):.3f}")
PY
}

psnr() { compare -metric PSNR "$1" "$2" null: 2>&1 || true; }
means() { convert "$1" -format "%[fx:mean.r*255] %[fx:mean.g*255] %[fx:mean.b*255]" info:; }

status=0
printf '%-12s %10s %10s %28s %9s %9s %7s\n' photo "PSNR ours" "PSNR IM" "mean shift ours (R G B)" "ours s" "IM s" ratio
for name in Storm Garden GreenMeadow; do
  png="$work/$name.png"
  convert "$photos/$name.jpg" -resize 640x "$png"
  "$fennary" -in "$png" -out "$work/ours" -outformat gif
  convert "$png" "$work/im_$name.gif"
  ours=$(psnr "$png" "$work/ours/$name.gif")
  theirs=$(psnr "$png" "$work/im_$name.gif")
  shift=$(python3 - "$(means "$png")" "$(means "$work/ours/$name.gif")" <<'PY'
import sys
a, b = (list(map(float, s.split())) for s in sys.argv[1:3])
print(" ".join(f"{y - x:+.2f}" for x, y in zip(a, b)))
PY
)
  t_ours=$(median_seconds "$fennary" -in "$png" -out "$work/ours" -outformat gif)
  t_im=$(median_seconds convert "$png" "$work/im_$name.gif")
  ratio=$(python3 -c "print(f'{$t_ours / $t_im:.2f}x')")
  printf '%-12s %10s %10s %28s %9s %9s %7s\n' "$name" "$ours" "$theirs" "$shift" "$t_ours" "$t_im" "$ratio"
  if ! python3 - "$ours" "$theirs" "$shift" <<'PY'
import sys
ours, theirs = float(sys.argv[1]), float(sys.argv[2])
shifts = [abs(float(s)) for s in sys.argv[3].split()]
sys.exit(0 if ours >= theirs and max(shifts) < 1.0 else 1)
PY
  then
    echo "  $name: below the goal (PSNR at least ImageMagick's, mean shift under one level)"
    status=1
  fi
done
exit $status
