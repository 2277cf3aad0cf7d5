#!/bin/sh
# A 300 MiB message (a 200 MiB base64 attachment and a 100 MiB quoted-printable one): our load,
# walk and staging with both writers, beside `base64 -d` on the base64 body alone and Python's
# email package (get_payload(decode=True) of every attachment). Prints MB/s of the message and
# peak memory of each, and our ratio to each peer.
# usage: bench/eml_render_bench.sh [FNRY_EML_BENCH]
set -eu
tool=${1:-build/bench/fnry-eml-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/eml-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out" "$work/py"

python3 - "$work" <<'PY'
import base64, os, sys
work = sys.argv[1]
block = os.urandom(57 * 1024)
b64 = b"\r\n".join(base64.b64encode(block[i:i + 57]) for i in range(0, len(block), 57)) + b"\r\n"
line = b"caf=E9 quoted-printable text with =3D signs and a soft =\r\nbreak at every line end  \r\n"
with open(os.path.join(work, "big.eml"), "wb") as f, open(os.path.join(work, "body.b64"), "wb") as g:
    f.write(b"From: bench@example.org\r\nTo: you@example.org\r\nSubject: big\r\n"
            b"Date: Tue, 05 Mar 2024 14:03:07 +0100\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=\"BENCH\"\r\n\r\n--BENCH\r\n"
            b"Content-Type: text/plain\r\n\r\nSee the attachments.\r\n--BENCH\r\n"
            b"Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.bin\"\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n")
    written = 0
    while written < 200 << 20:
        f.write(b64); g.write(b64); written += len(b64)
    f.write(b"--BENCH\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"q.txt\"\r\n"
            b"Content-Transfer-Encoding: quoted-printable\r\n\r\n")
    written = 0
    while written < 100 << 20:
        f.write(line * 1024); written += len(line) * 1024
    f.write(b"--BENCH--\r\n")
PY

python3 - "$tool" "$work" <<'PY'
import os, subprocess, sys, time
tool, work = sys.argv[1], sys.argv[2]
message = os.path.join(work, "big.eml")
size = os.path.getsize(message)

def run(cmd, stdout=subprocess.DEVNULL, stdin=None):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=stdout, stdin=stdin)
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return time.perf_counter() - start, usage.ru_maxrss

ours, ours_kib = run([tool, message, os.path.join(work, "out")], stdout=None)
with open(os.path.join(work, "body.b64"), "rb") as body:
    b64, b64_kib = run(["base64", "-d", "-i"], stdin=body)
py_code = ("import email, email.policy, sys\n"
           "msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
           "for k, part in enumerate(msg.iter_attachments()):\n"
           "    open('%s/p%%d' %% k, 'wb').write(part.get_payload(decode=True))\n" % os.path.join(work, "py"))
py, py_kib = run([sys.executable, "-c", py_code, message])
mb = size / 1e6
b64_mb = os.path.getsize(os.path.join(work, "body.b64")) / 1e6
print("message %.0f MB" % mb)
print("fennary load+walk+stage(both writers): %6.1f MB/s  peak %6d MiB" % (mb / ours, ours_kib // 1024))
print("base64 -d (base64 body only, %.0f MB): %6.1f MB/s  peak %6d MiB" % (b64_mb, b64_mb / b64, b64_kib // 1024))
print("python get_payload(decode=True):      %6.1f MB/s  peak %6d MiB" % (mb / py, py_kib // 1024))
print("ratio fennary/base64 -d speed %.2f, fennary/python speed %.2f, python/fennary memory %.2f"
      % ((mb / ours) / (b64_mb / b64), (mb / ours) / (mb / py), py_kib / max(ours_kib, 1)))
PY
