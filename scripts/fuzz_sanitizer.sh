#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + AddressSanitizer) and runs each in turn: the HTML
# sanitiser, seeded from its attack corpus, and the mail reading code, seeded from the EML
# fixtures. Usage: fuzz_sanitizer.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
src=tests/mail/render/html/fuzz

mkdir -p "$dir"
if ! { cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
         -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build "$dir" -j8; } >"$dir/build.log" 2>&1; then
  tail -40 "$dir/build.log"
  echo "fuzz build failed"
  exit 1
fi
rm -rf "$dir/corpus"
mkdir -p "$dir/corpus"
"$dir/write_sanitizer_seeds" "$dir/corpus"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  "$dir/html_sanitizer_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -dict="$src/html_sanitizer.dict" -artifact_prefix="$dir/" "$dir/corpus" 2>"$dir/fuzz.log" || {
    tail -60 "$dir/fuzz.log"
    echo "fuzzing found a failure"
    exit 1
  }
grep -E "^stat::number_of_executed_units|^#[0-9]+ +DONE" "$dir/fuzz.log" || tail -3 "$dir/fuzz.log"
echo "fuzzing the sanitiser: no crash, leak or check failure in ${seconds}s"

# GLib's slice allocator hides GMime's objects from AddressSanitizer's leak check.
rm -rf "$dir/mail-corpus"
mkdir -p "$dir/mail-corpus"
find tests/fixtures/eml -type f -size -64k -exec cp {} "$dir/mail-corpus/" \;
G_SLICE=always-malloc ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  "$dir/mail_reading_fuzz" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$dir/mail-" "$dir/mail-corpus" 2>"$dir/mail-fuzz.log" || {
    tail -60 "$dir/mail-fuzz.log"
    echo "fuzzing the mail reading code found a failure"
    exit 1
  }
grep -E "^stat::number_of_executed_units|^#[0-9]+ +DONE" "$dir/mail-fuzz.log" || tail -3 "$dir/mail-fuzz.log"
echo "fuzzing the mail reading code: no crash, leak or check failure in ${seconds}s"
