#!/usr/bin/env bash
# Builds and tests the normal configuration, then the sanitizer configuration.
# Prints ctest's closing line of each run.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0

run_config() {
  local dir=$1; shift
  mkdir -p "$dir"
  echo "== $dir"
  if ! bash scripts/build.sh "$dir" "$@" >"$dir/build.log" 2>&1; then
    tail -60 "$dir/build.log"
    echo "build of $dir failed"
    return 1
  fi
  grep -E "warning:" "$dir/build.log" | head -20 || true
  local log="$dir/ctest.log"
  (cd "$dir" && ctest -j"$(nproc)" --output-on-failure --timeout 600) >"$log" 2>&1
  local rc=$?
  if [[ $rc -ne 0 ]]; then
    sed -n '/The following tests FAILED/,$p' "$log" | head -60
    grep -E -B2 -A30 "\*\*\*Failed|\(Failed\)|\(Timeout\)|\*\*\*Exception" "$log" | head -200 || true
  fi
  grep -E "^[0-9]+% tests passed" "$log" || tail -5 "$log"
  return $rc
}

export QT_QPA_PLATFORM=offscreen
# The normal build runs the reader and export tests on the patched libpff beside the test
# executables (and compares its fixture exports with the system library's); the sanitizer
# build runs them on the system libpff.
# Extra checks first, so the last lines printed are ctest's closing lines.
bash scripts/test-tsan.sh || status=1
bash scripts/fuzz_sanitizer.sh "${FNRY_FUZZ_SECONDS:-60}" || status=1
# Warnings in our code fail the build.
run_config build -DFNRY_WERROR=ON || status=1
G_SLICE=always-malloc ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
  run_config build-sanitize -DFNRY_WERROR=ON -DFNRY_SANITIZE=address,undefined -DFNRY_PATCHED_LIBPFF=OFF || status=1
exit $status
