#!/bin/sh
# 1,000 generated messages as one combined PDF (our chunked rendering and join) beside one
# wkhtmltopdf run on the same messages' combined HTML page; then the join alone: the
# combined PDF cut into parts of 5 pages, joined by us and by `qpdf --empty --pages`.
# Prints wall time and peak memory (the largest single process: ours or a renderer) of each,
# and our ratios.
# usage: bench/document_render_bench.sh [FNRY_DOC_BENCH]
set -eu
tool=${1:-build/bench/fnry-doc-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/doc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/mail" "$work/parts"

python3 - "$work/mail" <<'PY'
import os, sys
folder = sys.argv[1]
words = ("quarterly report figures meeting budget travel review schedule customer order invoice "
         "project release planning summary notes").split()
for n in range(1000):
    paragraphs = "".join("<p>%s</p>" % " ".join(words[(n + k + i) % len(words)] for i in range(40)) for k in range(4))
    with open(os.path.join(folder, "m%04d.eml" % n), "w") as f:
        f.write("From: Sender %d <s%d@example.org>\r\nTo: team@example.org\r\nSubject: Message %d\r\n"
                "Date: Tue, 05 Mar 2024 14:03:07 +0100\r\nMIME-Version: 1.0\r\n"
                "Content-Type: text/html; charset=utf-8\r\n\r\n<h3>Message %d</h3>%s\r\n" % (n, n, n, n, paragraphs))
PY

python3 - "$tool" "$work" <<'PY'
import glob, os, shutil, subprocess, sys, time
tool, work = sys.argv[1], sys.argv[2]
renderer = shutil.which("wkhtmltopdf") or sys.exit("wkhtmltopdf is not installed")
runtime = os.path.join(work, "runtime")
os.makedirs(runtime, mode=0o700)

def run(cmd):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        sys.exit("failed: %s" % " ".join(cmd[:4]))
    return time.perf_counter() - start, usage.ru_maxrss // 1024

mail = os.path.join(work, "mail")
merged_pdf = os.path.join(work, "all.pdf")
merged_html = os.path.join(work, "all.html")
ours, ours_mib = run([tool, "merge", "pdf", merged_pdf, mail])
run([tool, "merge", "html", merged_html, mail])
peer, peer_mib = run([renderer, "-q", "--disable-javascript", "--disable-local-file-access", "--allow", work,
                      "--proxy", "http://127.0.0.1:9", "--load-error-handling", "ignore",
                      "--load-media-error-handling", "ignore", merged_html, os.path.join(work, "peer.pdf")])
pages = subprocess.run(["qpdf", "--show-npages", merged_pdf], capture_output=True, text=True).stdout.strip()
print("1,000 messages, %s pages" % pages)
print("fennary combined PDF:          %7.1f s  peak %5d MiB" % (ours, ours_mib))
print("wkhtmltopdf, one run, same HTML: %5.1f s  peak %5d MiB" % (peer, peer_mib))
print("ratio fennary/wkhtmltopdf time %.2f, memory %.2f" % (ours / peer, ours_mib / max(peer_mib, 1)))

subprocess.run(["qpdf", "--split-pages=5", merged_pdf, os.path.join(work, "parts", "p-%d.pdf")], check=True)
parts = sorted(glob.glob(os.path.join(work, "parts", "p-*.pdf")))
join, join_mib = run([tool, "join", os.path.join(work, "joined.pdf")] + parts)
qjoin, qjoin_mib = run(["qpdf", "--empty", "--pages"] + parts + ["--", os.path.join(work, "qjoined.pdf")])
print("join of %d parts" % len(parts))
print("fennary MergePdfParts:         %7.2f s  peak %5d MiB" % (join, join_mib))
print("qpdf --empty --pages:          %7.2f s  peak %5d MiB" % (qjoin, qjoin_mib))
print("ratio fennary/qpdf time %.2f, memory %.2f" % (join / qjoin, join_mib / max(qjoin_mib, 1)))
PY
