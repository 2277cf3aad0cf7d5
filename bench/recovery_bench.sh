#!/bin/sh
# Generates (once) the 100,000-message archive of bench/archive_gen_bench.sh and opens it with
# the recovery scan beside "pffexport -m recovered -q".
# usage: bench/recovery_bench.sh [BENCH] [ARCHIVE_GEN] [WORK_DIR]
set -eu
bench=${1:-build/bench/fnry-recovery-bench}
gen=${2:-build/app/tools/archive-gen}
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/recovery-bench.XXXXXX")}
if [ ! -f "$work/bench.pst" ]; then
  sh "$(dirname "$0")/archive_gen_bench.sh" "$gen" "$work"
fi
"$bench" "$work/bench.pst"
echo "archive kept: $work/bench.pst (remove $work when done)"
