#!/usr/bin/env python3
"""Reads the JUnit files of ./test.sh's CTest runs and says what ran.

  test-summary.py [--programs FILE --ctest-json JSON] [--allow-skips] NAME=JUNIT...

A test that was skipped (SKIP_RETURN_CODE, a GoogleTest GTEST_SKIP, "Not Run",
a disabled test) has not passed: it fails the run unless --allow-skips. With
--programs, every test program named in FILE (a GoogleTest program's file
name or a script test's name, one a line, '#' starts a comment) has to be
among the tests CTest knows (--ctest-json: `ctest --show-only=json-v1` of
the same build). Prints the skipped and missing ones, then the closing line
"N ran, N passed, N failed, N skipped"; the exit code is 0 only when nothing
failed, nothing was skipped and nothing is missing.
"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET


def skip_reason(case):
    out = case.findtext("system-out") or ""
    lines = out.splitlines()
    for line in lines:
        if line.startswith("SKIP: "):
            return line[6:]
    for before, line in zip([""] + lines, lines):
        if line.startswith("[  SKIPPED ]"):
            return before.strip() or line
    skipped = case.find("skipped")
    if skipped is not None and skipped.get("message"):
        return skipped.get("message")
    return case.get("status", "")


def main(argv):
    allow = False
    programs_file = ctest_json = None
    runs = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--allow-skips":
            allow = True
        elif a == "--programs":
            programs_file = argv[i + 1]
            i += 1
        elif a == "--ctest-json":
            ctest_json = argv[i + 1]
            i += 1
        else:
            name, _, path = a.partition("=")
            runs.append((name, path))
        i += 1

    ran = passed = failed = 0
    skipped = []
    failures = []
    for name, path in runs:
        if not os.path.exists(path):
            failures.append(f"{name}: no results ({path})")
            failed += 1
            continue
        for case in ET.parse(path).getroot().iter("testcase"):
            status = case.get("status")
            test = f"{name}: {case.get('name')}"
            out = case.findtext("system-out") or ""
            if status in ("notrun", "disabled"):
                if case.find("skipped") is not None and "Unable to find" in (case.find("skipped").get("message") or ""):
                    failed += 1
                    failures.append(f"{test} (not built)")
                else:
                    skipped.append(f"{test}: {skip_reason(case)}")
                continue
            ran += 1
            if status == "fail":
                failed += 1
                failures.append(test)
            elif re.search(r"^\[  SKIPPED \]", out, re.M):
                skipped.append(f"{test}: {skip_reason(case)}")
            else:
                passed += 1

    missing = []
    if programs_file and ctest_json:
        with open(ctest_json) as f:
            known = set()
            for t in json.load(f).get("tests", []):
                command = t.get("command") or []
                if any(str(c).startswith("--gtest_filter") for c in command):
                    known.add(os.path.basename(command[0]))
                else:
                    known.add(t["name"])
        with open(programs_file) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line and line not in known:
                    missing.append(line)

    for f in failures:
        print(f"failed: {f}")
    for s in skipped:
        print(f"skipped: {s}")
    for m in missing:
        print(f"missing from the run: {m}")
    print(f"{ran} ran, {passed} passed, {failed} failed, {len(skipped)} skipped"
          + (f", {len(missing)} test programs missing" if missing else ""))
    if failed:
        return 1
    if (skipped or missing) and not allow:
        print("a skipped or missing test has not passed (RF_ALLOW_SKIPS=1 lets a partial run by hand through)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
