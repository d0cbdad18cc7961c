#!/usr/bin/python3
"""Checks a run report against its JSON Schema, and what the schema cannot
say: the run ends after it starts (the times compared with their UTC
offsets), and only a check (mode "check") ends with 5 or says "would-update".

Usage: check-report.py SCHEMA REPORT
Exit code 0 when the report is valid; 1 with every error on stderr; 2 when the
check itself cannot run (no python3-jsonschema, unreadable files).
"""
import datetime
import json
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(2)

if len(sys.argv) != 3:
    print(__doc__, file=sys.stderr)
    sys.exit(2)
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        report = json.load(f)
except (OSError, ValueError) as error:
    print(f"cannot read: {error}", file=sys.stderr)
    sys.exit(1 if isinstance(error, ValueError) else 2)

validator = jsonschema.Draft202012Validator(schema)
errors = sorted(validator.iter_errors(report), key=lambda e: list(e.path))
messages = [f"{'/'.join(str(p) for p in error.path) or '(document)'}: {error.message}" for error in errors]
if not errors:
    start = datetime.datetime.fromisoformat(report["start"])
    end = datetime.datetime.fromisoformat(report["end"])
    if end < start:
        messages.append(f"end: {report['end']} is before the start {report['start']}")
    check = report["mode"] == "check"
    if report["exitCode"] == 5 and not check:
        messages.append(f"exitCode: 5 in mode {report['mode']}")
    for index, device in enumerate(report["devices"]):
        if (device["action"] == "would-update") != check and device["action"] in ("would-update", "updated", "failed"):
            messages.append(f"devices/{index}/action: {device['action']} in mode {report['mode']}")
    if check and report["exitCode"] in (0, 5):
        would = any(d["action"] == "would-update" for d in report["devices"])
        if would != (report["exitCode"] == 5):
            messages.append(f"exitCode: {report['exitCode']} with{'' if would else 'out'} a would-update device")
for message in messages:
    print(message, file=sys.stderr)
sys.exit(1 if messages else 0)
