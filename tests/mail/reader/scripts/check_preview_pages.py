#!/usr/bin/env python3
"""Independent check of preview pages: each file named in the list file must be valid UTF-8
and hold no script element, no event-handler attribute and no remote picture, style or
frame source. Prints one line per problem; exit status 1 when there is any."""
import re
import sys
from html.parser import HTMLParser

REMOTE = re.compile(r"^\s*(https?:|ftp:|//|\\\\|file:)", re.I)
CSS_REMOTE = re.compile(r"(url|image|image-set|src)\s*\(|@import", re.I)
SOURCE_ATTRS = {"src", "href", "background", "poster", "lowsrc", "dynsrc", "data", "srcset",
                "xlink:href", "action", "formaction", "codebase"}
FRAMES = {"script", "iframe", "frame", "frameset", "object", "embed", "applet", "link", "base"}


class Checker(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.problems = []
        self.in_style = False

    def handle_starttag(self, tag, attrs):
        if tag in FRAMES:
            self.problems.append("element <%s>" % tag)
        if tag == "style":
            self.in_style = True
        if tag == "meta":
            for name, value in attrs:
                if name == "http-equiv" or (name == "charset" and (value or "").lower() != "utf-8"):
                    self.problems.append("meta %s=%s" % (name, value))
        for name, value in attrs:
            value = value or ""
            if name.startswith("on"):
                self.problems.append("<%s %s>" % (tag, name))
            if name in SOURCE_ATTRS and REMOTE.match(value) and not (tag == "a" and name == "href"):
                self.problems.append("<%s %s=%s>" % (tag, name, value))
            if name == "style" and CSS_REMOTE.search(value):
                self.problems.append("<%s style=%s>" % (tag, value))

    handle_startendtag = handle_starttag

    def handle_endtag(self, tag):
        if tag == "style":
            self.in_style = False

    def handle_data(self, data):
        if self.in_style and CSS_REMOTE.search(data):
            self.problems.append("style sheet loads: %s" % data[:80])


def main():
    bad = 0
    with open(sys.argv[1], encoding="utf-8") as names:
        paths = [line.rstrip("\n") for line in names if line.strip()]
    for path in paths:
        raw = open(path, "rb").read()
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError as e:
            print("%s: not UTF-8: %s" % (path, e))
            bad += 1
            continue
        checker = Checker()
        checker.feed(text)
        checker.close()
        for problem in checker.problems:
            print("%s: %s" % (path, problem))
            bad += 1
    print("checked %d pages" % len(paths))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
