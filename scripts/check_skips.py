#!/usr/bin/env python3
"""Fails when a test run skipped a test that must run: reads JUnit XML files
(ctest's --output-junit, pytest's --junitxml) and lists every skipped test
whose reason is not one of the allowed ones below.

    check_skips.py FILE.xml [FILE.xml ...]
"""
import re
import sys
import xml.etree.ElementTree as ET

# The only reasons a test may skip in a full run.
ALLOWED = [
    # C++ tests that run only inside a child process started by their parent test.
    re.compile(r": Skipped\nchild only\n"),
    # pytest: a second adapter kind that this machine's driver does not offer.
    re.compile(r"no adapter without f64 besides the f64 one here"),
    # pytest: a refusal test that needs a machine smaller than the memory it asks for.
    re.compile(r"the machine holds the \d+ GB this asks for"),
]


def skipped(path):
    """(test name, reason) for each skipped test case of one JUnit file."""
    for case in ET.parse(path).getroot().iter("testcase"):
        skip = case.find("skipped")
        if skip is None and case.get("status") not in ("notrun", "disabled"):
            continue
        parts = []
        if skip is not None:
            parts += [skip.get("message") or "", skip.text or ""]
        for tag in ("system-out", "system-err"):
            node = case.find(tag)
            if node is not None and node.text:
                parts.append(node.text)
        name = ".".join(filter(None, [case.get("classname"), case.get("name")]))
        yield name, "\n".join(parts)


def main(paths):
    bad, total = [], 0
    for path in paths:
        for name, reason in skipped(path):
            total += 1
            if not any(p.search(reason) for p in ALLOWED):
                bad.append((name, reason.strip().splitlines()[:3]))
    for name, lines in bad:
        print(f"   skipped but must run: {name}: {' / '.join(lines) or '(no reason given)'}")
    if bad:
        print(f"== {len(bad)} test(s) skipped that must run")
        return 1
    print(f"   {total} skipped test(s), all of the allowed kinds")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
