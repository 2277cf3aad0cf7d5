#!/usr/bin/env python3
"""Stand-in for the HTML-to-PDF renderer in tests (named by MORRICK_WKHTMLTOPDF).

Arguments as the real one gets them; the last is the output, the one before it the input.
FAKE_WK_MODE picks the behaviour:
  render (default)  one page per <section class="eml-letter"> (at least one); an input that
                    holds MORRICK-REFUSE is refused (exit 1, a line on stderr, no output)
  bytes:N:C         writes N bytes starting with %PDF, exits with C
  stderr:N:C        writes N bytes to stderr and no output, exits with C
  hang              starts a child that sleeps and sleeps itself; both pids go to FAKE_WK_PIDS
FAKE_WK_LOG, when set, gets one line per run: input file name, section count, all arguments.
"""
import os
import subprocess
import sys
import time


def pdf_bytes(pages):
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    for n in range(pages):
        page_id = len(objects) + 1
        content_id = page_id + 1
        kids.append("%d 0 R" % page_id)
        text = "BT /F1 12 Tf 72 720 Td (page %d) Tj ET" % (n + 1)
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                       "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>"
                       % content_id)
        objects.append("<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
    objects[1] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), pages)
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += ("%d 0 obj\n%s\nendobj\n" % (i + 1, body)).encode()
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)).encode()
    for off in offsets:
        out += ("%010d 00000 n \n" % off).encode()
    out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)).encode()
    return bytes(out)


def main():
    args = sys.argv[1:]
    output, source = args[-1], args[-2]
    mode = os.environ.get("FAKE_WK_MODE", "render")
    with open(source, "rb") as f:
        html = f.read()
    sections = html.count(b'<section class="eml-letter">')
    log = os.environ.get("FAKE_WK_LOG")
    if log:
        with open(log, "a") as f:
            f.write("%s\t%d\t%s\n" % (os.path.basename(source), sections, " ".join(args)))
    if mode == "hang":
        child = subprocess.Popen(["sleep", "1000"])
        with open(os.environ["FAKE_WK_PIDS"], "w") as f:
            f.write("%d %d\n" % (os.getpid(), child.pid))
        while True:
            time.sleep(1000)
    if mode.startswith("bytes:"):
        _, n, code = mode.split(":")
        with open(output, "wb") as f:
            f.write((b"%PDF" + b"x" * int(n))[: int(n)])
        return int(code)
    if mode.startswith("stderr:"):
        _, n, code = mode.split(":")
        sys.stderr.write("e" * int(n))
        return int(code)
    if b"MORRICK-REFUSE" in html:
        sys.stderr.write("refused a marked message\n")
        return 1
    with open(output, "wb") as f:
        f.write(pdf_bytes(max(1, sections)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
