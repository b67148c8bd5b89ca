"""Writes a suite's counts for a ctest JUnit report: junit_counts.py REPORT OUT.

OUT gets "PASSED FAILED SKIPPED" on its first line, then one line "skipped: NAME: REASON" for each
skipped case (the reason as the case itself printed it, when it did)."""
import re
import sys
import xml.etree.ElementTree as ET

# How a case says why it skipped: GoogleTest prints "FILE:LINE: Skipped" and then the message; the
# GUI harness prints "skipped: Class.test_method: reason".
REASONS = (re.compile(r": Skipped\n(.+)"), re.compile(r"^skipped: [^:\n]+: (.+)$", re.M))


def reason_of(case):
    text = case.findtext("system-out") or ""
    for pattern in REASONS:
        found = pattern.search(text)
        if found:
            return found.group(1).strip()
    skipped = case.find("skipped")
    return skipped.get("message", "no reason given") if skipped is not None else "not run"


passed = failed = 0
skipped = []
try:
    for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
        status = case.get("status", "run")
        if status in ("fail", "error") or case.find("failure") is not None:
            failed += 1
        elif status == "notrun" or case.find("skipped") is not None:
            skipped.append(f"skipped: {case.get('name')}: {reason_of(case)}")
        else:
            passed += 1
except (OSError, ET.ParseError):
    passed, failed, skipped = 0, 1, []
with open(sys.argv[2], "w") as out:
    out.write(f"{passed} {failed} {len(skipped)}\n")
    out.writelines(line + "\n" for line in skipped)
