#!/usr/bin/python3
"""The report checker against reports that break what the schema cannot say.

Usage: test-check-report.py REPO
Exit code 0 when every case is judged right; 77 without python3-jsonschema.
"""
import copy
import json
import os
import subprocess
import sys
import tempfile

repo = sys.argv[1]
checker = os.path.join(repo, "tests/report/check-report.py")
schema = os.path.join(repo, "docs/report.schema.json")

device = {"name": "Corvanex VELDA 310 F 00 00", "serialNumber": "RF1", "vendorId": "F1A9", "productId": "3A10",
          "driver": "4.2", "mode": "normal", "firmwareBefore": "1.00", "firmwareAfter": "", "bootLoader": "",
          "interruptedUpdate": False, "action": "would-update"}
check = {"schemaVersion": 2, "program": "Reflasher", "version": "1.0.8", "mode": "check",
         "start": "2026-12-13T07:13:42.581+01:00", "end": "2026-12-13T06:13:43.000+00:00", "exitCode": 5,
         "firmware": {"file": "", "source": "internal", "version": "1.01", "vendorId": "F1A9",
                      "productIds": ["3A10"], "usable": True},
         "devices": [device],
         "power": {"battery": "", "hold": "", "holdDetail": "", "sessionEndRefused": []}}


def changed(**members):
    report = copy.deepcopy(check)
    for name, value in members.items():
        if name.startswith("device_"):
            report["devices"][0][name[7:]] = value
        else:
            report[name] = value
    return report


cases = [
    ("a check that found an update", check, 0),
    ("the end an hour before the start, in another zone", changed(end="2026-12-13T06:13:41.000+00:00"), 1),
    ("a time without its offset (generation 1)", changed(start="2026-12-13T07:13:42.581"), 1),
    ("exit code 5 outside a check", changed(mode="silent", device_action="up-to-date"), 1),
    ("would-update outside a check", changed(mode="silent", exitCode=0), 1),
    ("a check that updated", changed(device_action="updated", device_resultCode=0, device_seconds=1.0), 1),
    ("a check ending with 0 with a reader to update", changed(exitCode=0), 1),
    ("a check ending with 5 with nothing to update", changed(device_action="up-to-date"), 1),
    ("a check with no fitting reader", changed(exitCode=2, devices=[]), 0),
    ("the version with the log's V", changed(version="V1.0.8"), 1),
    ("another generation", changed(schemaVersion=1), 1),
]
failed = 0
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "report.json")
    for name, report, expected in cases:
        with open(path, "w", encoding="utf-8") as f:
            json.dump(report, f)
        run = subprocess.run(["/usr/bin/python3", checker, schema, path], capture_output=True, text=True)
        if run.returncode == 2:
            print(run.stderr.strip())
            sys.exit(77)
        if run.returncode != expected:
            failed += 1
            print(f"not ok - {name}: exit code {run.returncode}, expected {expected}\n{run.stderr}")
        else:
            print(f"ok - {name}")
sys.exit(1 if failed else 0)
