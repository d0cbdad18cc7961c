#!/usr/bin/env bash
# cppcheck over the product's sources; any finding fails.
#
#   tests/cppcheck.sh [SOURCE-DIR]        default: src/ of this tree
#
# A finding that is proven false is suppressed where it is, with the reason:
#   // cppcheck-suppress <id> ; <why it cannot happen>
# Exits 77 (skipped) when cppcheck is not installed.
set -uo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
command -v cppcheck >/dev/null || { echo "SKIP: cppcheck is not installed"; exit 77; }
cppcheck --quiet --std=c++20 --enable=warning,portability,performance --inline-suppr \
  --error-exitcode=1 -j "${JOBS:-2}" -I "$src" "$src"
