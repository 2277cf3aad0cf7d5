#!/usr/bin/env python3
"""Compares the attachments of one .eml file with the files of a folder.

attachments_check.py EML DIR   parses EML with Python's email module and prints
                               "defects N", "attachments N", "files N" and "equal N": the
                               attachments whose decoded bytes equal the bytes of a file in
                               DIR, each file used once.
"""
import email
import email.policy
import hashlib
import os
import sys


def main():
    with open(sys.argv[1], "rb") as handle:
        msg = email.message_from_bytes(handle.read(), policy=email.policy.default)
    defects = sum(len(part.defects) for part in msg.walk())
    attachments = [part.get_payload(decode=True) or b"" for part in msg.iter_attachments()]
    files = {}
    for name in os.listdir(sys.argv[2]):
        with open(os.path.join(sys.argv[2], name), "rb") as handle:
            digest = hashlib.sha256(handle.read()).hexdigest()
        files[digest] = files.get(digest, 0) + 1
    equal = 0
    for data in attachments:
        digest = hashlib.sha256(data).hexdigest()
        if files.get(digest, 0) > 0:
            files[digest] -= 1
            equal += 1
    print("defects %d" % defects)
    print("attachments %d" % len(attachments))
    print("files %d" % len(os.listdir(sys.argv[2])))
    print("equal %d" % equal)


main()
