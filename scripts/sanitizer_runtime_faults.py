#!/usr/bin/env python3
"""Reads a ctest JUnit report. If every failed test failed only because the
leak checker's tracer died at exit (the program's own tests all passed),
prints a ctest -R expression matching exactly those tests and exits 0;
otherwise exits 1 and prints nothing.

    scripts/sanitizer_runtime_faults.py REPORT.xml
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

RUNTIME_FAULT = "LeakSanitizer has encountered a fatal error"
ALL_PASSED = "[  PASSED  ]"
OWN_FAILURE = ("[  FAILED  ]", "ERROR: AddressSanitizer", "runtime error:", "WARNING: ThreadSanitizer",
               "ERROR: LeakSanitizer: detected memory leaks")


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        root = ElementTree.parse(sys.argv[1]).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"sanitizer_runtime_faults: {error}", file=sys.stderr)
        return 1
    failed = []
    for case in root.iter("testcase"):
        if case.get("status") in ("run", "notrun", "disabled") or (
                case.find("failure") is None and case.find("error") is None and case.get("status") != "fail"):
            continue
        output = "".join(case.find("system-out").itertext()) if case.find("system-out") is not None else ""
        if RUNTIME_FAULT not in output or ALL_PASSED not in output or any(f in output for f in OWN_FAILURE):
            return 1
        failed.append(case.get("name", ""))
    if not failed or len(failed) > 3 or any(not name for name in failed):
        return 1
    print("|".join("^" + re.escape(name) + "$" for name in failed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
