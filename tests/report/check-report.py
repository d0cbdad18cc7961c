#!/usr/bin/python3
"""Checks a run report against its JSON Schema.

Usage: check-report.py SCHEMA REPORT
Exit code 0 when the report is valid; 1 with every error on stderr; 2 when the
check itself cannot run (no python3-jsonschema, unreadable files).
"""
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
for error in errors:
    print(f"{'/'.join(str(p) for p in error.path) or '(document)'}: {error.message}", file=sys.stderr)
sys.exit(1 if errors else 0)
