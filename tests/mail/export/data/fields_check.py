#!/usr/bin/env python3
"""Decoded fields of exported messages, read with Python's mailbox and email modules
(policy=default), one JSON object per line:

fields_check.py mbox FILE | eml FILE
Keys: subject, from, to, body (the first text/plain part), attachments (file names), headers
(every header as name and decoded value), longest (the longest physical line in bytes).
"""
import email
import email.policy
import json
import mailbox
import sys


def fields(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    body = msg.get_body(preferencelist=("plain",))
    out = {
        "subject": str(msg.get("subject", "")),
        "from": [a.display_name + "|" + a.addr_spec for a in msg["from"].addresses] if msg["from"] else [],
        "to": [a.display_name + "|" + a.addr_spec for a in msg["to"].addresses] if msg["to"] else [],
        "body": body.get_content() if body is not None else "",
        "attachments": [p.get_filename() for p in msg.iter_attachments()],
        "headers": [[k, str(v)] for k, v in msg.items()],
        "longest": max(len(line) for line in raw.split(b"\r\n")),
        "defects": sum(len(p.defects) for p in msg.walk()),
    }
    return out


def main():
    mode, target = sys.argv[1], sys.argv[2]
    if mode == "mbox":
        box = mailbox.mbox(target, create=False)
        raws = [box.get_bytes(k) for k in box.iterkeys()]
    else:
        with open(target, "rb") as f:
            raws = [f.read()]
    for raw in raws:
        print(json.dumps(fields(raw), ensure_ascii=True))


main()
