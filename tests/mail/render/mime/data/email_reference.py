#!/usr/bin/env python3
"""Independent reading of messages with Python's email package (policy=default).

  email_reference.py split OUTDIR MBOX...   each message of each mbox as OUTDIR/<mbox>.<n>.eml
  email_reference.py check OUTDIR FILE...   one record per file, fields hex-encoded:
      M <file>
      S <subject>
      A <header> <display name> <address>     for From, To, Cc (group members included)
      D <utc seconds> <offset minutes>        or "D -" without a usable date
      T <text>                                each text/* leaf that is no attachment, decoded
      N <name> <path of decoded bytes>        each direct child with disposition attachment
      X <error>                               when the message could not be read at all
"""
import email
import email.policy
import mailbox
import os
import sys


def h(text):
    if isinstance(text, str):
        text = text.encode("utf-8", "surrogateescape")
    return text.hex() if text else "-"


def leaves(part):
    """The leaf parts in order; an embedded message/rfc822 is a leaf, not descended into."""
    if part.get_content_maintype() == "multipart" and part.is_multipart():
        for child in part.iter_parts():
            yield from leaves(child)
    elif part.get_content_maintype() != "message":
        yield part


def split(outdir, paths):
    for path in paths:
        box = mailbox.mbox(path, create=False)
        base = os.path.basename(path)
        for n, key in enumerate(box.keys()):
            with open(os.path.join(outdir, "%s.%d.eml" % (base, n)), "wb") as f:
                f.write(box.get_bytes(key))


def check(outdir, paths):
    for index, path in enumerate(paths):
        print("M\t" + h(os.path.basename(path)))
        try:
            with open(path, "rb") as f:
                msg = email.message_from_binary_file(f, policy=email.policy.default)
            print("S\t" + h(str(msg["subject"] or "")))
            for name in ("from", "to", "cc"):
                header = msg[name]
                if header is None:
                    continue
                for address in header.addresses:
                    print("A\t%s\t%s\t%s" % (name, h(address.display_name), h(address.addr_spec)))
            try:
                date = msg["date"].datetime if msg["date"] is not None else None
            except Exception:
                date = None
            if date is not None and date.utcoffset() is not None:
                print("D\t%d\t%d" % (int(date.timestamp()), int(date.utcoffset().total_seconds() // 60)))
            else:
                print("D\t-")
            for part in leaves(msg):
                if part.get_content_maintype() != "text":
                    continue
                if part.get_content_disposition() == "attachment":
                    continue
                print("T\t" + h(part.get_content()))
            if msg.is_multipart():
                for k, part in enumerate(msg.iter_parts()):
                    if part.get_content_disposition() != "attachment":
                        continue
                    out = os.path.join(outdir, "att-%d-%d.bin" % (index, k))
                    with open(out, "wb") as f:
                        payload = part.get_payload(decode=True)
                        f.write(payload if payload is not None else b"")
                    print("N\t%s\t%s" % (h(part.get_filename() or ""), h(out)))
        except Exception as e:  # the record says why
            print("X\t" + h(repr(e)))


if __name__ == "__main__":
    command, outdir, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    split(outdir, files) if command == "split" else check(outdir, files)
