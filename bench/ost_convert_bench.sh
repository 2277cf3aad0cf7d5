#!/bin/sh
# Generates an OST (default about 1 GiB of payload, 100,000 messages), converts it to a PST
# and collects its messages, and runs `pffexport -f all` on the same file; prints the times,
# the peak memory and the ratios against pffexport.
# usage: bench/ost_convert_bench.sh [BUILD_DIR] [MESSAGES_PER_FOLDER] [WORK_DIR]
set -eu
build=${1:-build}
per=${2:-5000}
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/ost-convert-bench.XXXXXX")}
mkdir -p "$work"
"$build/app/tools/archive-gen" --out "$work/bench.ost" --work "$work/manifests" --ost \
  --seed-number 1 --folders 20 --depth 2 --messages-per-folder "$per" --body-size 4000 \
  --attachments 1 --attachment-size 12000 >/dev/null
rm -rf "$work/manifests"
export KV_PST_WRITER_EXE="$build/app/tools/pst_writer" KV_PST_WRITER_SEED="$build/app/tools/seed_empty.pst"
ours=$(/usr/bin/time -f "wall=%e peak_kib=%M" "$build/bench/fnry-ost-convert-bench" \
  "$work/bench.ost" "$work/converted.pst" 2>"$work/ours.time")
echo "$ours"
/usr/bin/time -f "wall=%e peak_kib=%M" pffexport -q -f all -t "$work/pffexport" "$work/bench.ost" \
  >/dev/null 2>"$work/theirs.time" || true
theirs=$(tail -1 "$work/theirs.time")
echo "fennary (convert + collect): $(tail -1 "$work/ours.time")"
echo "pffexport -f all: $theirs"
python3 - "$ours" "$theirs" <<'PY'
import re, sys
ours = dict(re.findall(r"(\w+)=([\d.]+)", sys.argv[1]))
theirs = dict(re.findall(r"(\w+)=([\d.]+)", sys.argv[2]))
convert, collect = float(ours["convert_seconds"]), float(ours["collect_seconds"])
print("convert/pffexport time ratio: %.2f" % (convert / float(theirs["wall"])))
print("collect/pffexport time ratio: %.2f" % (collect / float(theirs["wall"])))
PY
echo "files: $work (remove when done)"
