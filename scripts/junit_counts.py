"""Writes "PASSED FAILED" for a ctest JUnit report: junit_counts.py REPORT OUT."""
import sys
import xml.etree.ElementTree as ET

passed = failed = 0
try:
    for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
        status = case.get("status", "run")
        if status in ("fail", "error") or case.find("failure") is not None:
            failed += 1
        elif status != "notrun" and case.find("skipped") is None:
            passed += 1
except (OSError, ET.ParseError):
    passed, failed = 0, 1
with open(sys.argv[2], "w") as out:
    out.write(f"{passed} {failed}\n")
