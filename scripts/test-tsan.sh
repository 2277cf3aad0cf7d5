#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the tests of the code that runs on several threads:
# the app-core tests, the HTTP client and update-check tests (the language table, the
# settings record and the downloads are shared between the GUI and the update-check thread),
# and the export's folder-worker tests (each worker opens its own libpff file, instrumented
# too; the callbacks, the sink and the report stay on the caller's thread).
set -uo pipefail
cd "$(dirname "$0")/.."
dir=${FNRY_TSAN_DIR:-build-tsan}
mkdir -p "$dir"
echo "== $dir (threads)"
if ! { cmake -S . -B "$dir" -G Ninja -DFNRY_SANITIZE=thread &&
       cmake --build "$dir" -j"$(nproc)" --target app_core_tests platform_tests support_tests \
         export_tests export_fake_tests archive-gen; } >"$dir/build.log" 2>&1; then
  tail -60 "$dir/build.log"
  echo "build of $dir failed"
  exit 1
fi
log="$dir/ctest.log"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 suppressions=$PWD/scripts/tsan-suppressions.txt}
ctest --test-dir "$dir/tests/app/core" -j"$(nproc)" --output-on-failure --timeout 600 >"$log" 2>&1
rc=$?
ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure --timeout 600 \
  -R '^(HttpClient|HttpUrl|VersionServer|TextDownload|UpdateLoop|ManualCheck)' >>"$log" 2>&1 || rc=1
ctest --test-dir "$dir/tests/mail/export" -j"$(nproc)" --output-on-failure --timeout 600 \
  -R '^(ParallelExport|StreamingExport|MailboxExportFake|ExportWorkerCount)' >>"$log" 2>&1 || rc=1
[[ $rc -ne 0 ]] && grep -E -A40 "WARNING: ThreadSanitizer|\(Failed\)" "$log" | head -120
grep -E "^[0-9]+% tests passed" "$log" || tail -5 "$log"
exit $rc
