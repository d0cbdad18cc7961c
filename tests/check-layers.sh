#!/usr/bin/env bash
# The layers of src/ point down: each folder includes only from itself and
# the layers beneath it; only app/ (the top) may include from app/.
#   platform  <  base  <  pcsc  <  firmware  <  download
#                      <  driver, ui              <  app (everything)
# Usage: tests/check-layers.sh [SRC]
set -uo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
declare -A allowed=(
  [platform]="platform"
  [base]="base platform"
  [pcsc]="pcsc base platform"
  [firmware]="firmware pcsc base platform"
  [download]="download pcsc firmware base platform"
  [driver]="driver pcsc base platform"
  [ui]="ui base platform"
  [tools]="base platform"
)
bad=0
for layer in "${!allowed[@]}"; do
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#include "([A-Za-z0-9_]+)\/.*/\1/' <<<"$text")
    case " ${allowed[$layer]} " in
      *" $target "*) ;;
      *) echo "src/${file#"$src"/}:$line: $layer/ includes from $target/: $text"; bad=1 ;;
    esac
  done < <(grep -rnE '^#include "[A-Za-z0-9_]+/' "$src/$layer" --include=*.h --include=*.cpp)
done
[ $bad -eq 0 ] && echo "every layer includes only from itself and beneath"
exit $bad
