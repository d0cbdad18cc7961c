#!/usr/bin/env bash
# The Ansible playbook of docs/deploy against this machine (connection
# local) with the rig's readers: an older and a current reader. The first
# run updates the older one (changed=1), the second finds nothing to do
# (changed=0); both fetch a report that validates against the schema.
#
#   test-ansible.sh NATIVE-BUILD-DIR
#
# Run by CTest (labels deploy, rig). Exits 77 (skipped) without root (the rig's
# pcscd), ansible-playbook or the built pieces.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: $0 NATIVE-BUILD-DIR}" && pwd)
program=$build/src/app/console/reflasher
rig=$build/tests/rig/cli/rig

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "the rig's pcscd needs root"
command -v ansible-playbook >/dev/null || skip "ansible-playbook is not installed (ansible-core)"
command -v jq >/dev/null || skip "jq is not installed"
[ -x "$program" ] && [ -x "$rig" ] || skip "not built: $program, $rig"

work=$(mktemp -d "${TMPDIR:-/tmp}/reflasher-ansible.XXXXXX")
passed=0
failed=0
ok() { echo "ok - $1"; passed=$((passed + 1)); }
not_ok() { echo "not ok - $1"; failed=$((failed + 1)); }
check() {
  local name=$1
  shift
  if "$@"; then ok "$name"; else not_ok "$name"; fi
}
cleanup() {
  "$rig" --dir "$work/rig" stop >/dev/null 2>&1
  if [ $failed -eq 0 ]; then rm -rf "$work"; else echo "files kept in $work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/rig" "$work/state" "$work/reports"
env_line=$("$rig" --dir "$work/rig" start) || { echo "the rig did not start"; exit 1; }
socket=${env_line#PCSCLITE_CSOCK_NAME=}
plug() {
  local id
  id=$(printf '{"id":"%s","vid":"F1A9","pid":"3A10","serial":"%s","firmware":"%s"}' "$1" "$2" "$3" |
       "$rig" --dir "$work/rig" plug -) && "$rig" --dir "$work/rig" wait "$id" --timeout 15000 >/dev/null
}
plug older AN0001 1.00 || { echo "plug failed"; exit 1; }
plug current AN0002 1.01 || { echo "plug failed"; exit 1; }

printf 'localhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3\n' >"$work/hosts"
cat >"$work/vars.json" <<JSON
{"reflasher_hosts": "localhost", "reflasher_become": false, "reflasher_program": "$program",
 "reflasher_report": "$work/report.json", "reflasher_fetch_dir": "$work/reports",
 "reflasher_environment": {"PCSCLITE_CSOCK_NAME": "$socket", "STATE_DIRECTORY": "$work/state",
                           "TMPDIR": "$work", "LC_ALL": "C"}}
JSON
play() {
  ANSIBLE_NOCOLOR=1 ANSIBLE_LOCAL_TEMP=$work/ansible-tmp ANSIBLE_REMOTE_TEMP=$work/ansible-tmp \
    ANSIBLE_RETRY_FILES_ENABLED=0 ansible-playbook -i "$work/hosts" -e "@$work/vars.json" \
    "$repo/docs/deploy/ansible/reflasher.yml" >"$work/play-$1.out" 2>&1
  echo $? >"$work/play-$1.rc"
}
recap() { grep -E '^localhost +:' "$work/play-$1.out" | tr -s ' '; }
valid() { /usr/bin/python3 "$repo/tests/report/check-report.py" "$repo/docs/report.schema.json" "$work/reports/localhost.json"; }
firmware() { "$rig" --dir "$work/rig" state "$1" | jq -r '.firmware.text'; }
equals() { [ "$1" = "$2" ] || { echo "got '$1', expected '$2'"; return 1; }; }
contains() { grep -qF -- "$2" <<<"$1" || { echo "no '$2' in: $1"; return 1; }; }

play first
check "first run: the playbook succeeds" equals "$(cat "$work/play-first.rc")" 0
check "first run: changed=1, failed=0" contains "$(recap first)" "changed=1 unreachable=0 failed=0"
check "first run: the older reader updated" equals "$(firmware older)" "1.01"
check "first run: the fetched report validates" valid
check "first run: the fetched report is the update's" \
  equals "$(jq -r '[.mode, .exitCode, (.devices[] | select(.serialNumber == "AN0001") | .action)] | join(" ")' \
           "$work/reports/localhost.json")" "silent 0 updated"
cp "$work/reports/localhost.json" "$work/first.json"

play second
check "second run: the playbook succeeds" equals "$(cat "$work/play-second.rc")" 0
check "second run: changed=0, failed=0" contains "$(recap second)" "changed=0 unreachable=0 failed=0"
check "second run: the fetched report validates" valid
check "second run: the fetched report is the check's, nothing to do" \
  equals "$(jq -r '[.mode, .exitCode, ([.devices[].action] | join(","))] | join(" ")' "$work/reports/localhost.json")" \
  "check 0 up-to-date,up-to-date"
check "the inventory beside the journal holds both readers" \
  equals "$(jq -r '[.readers | keys[]] | join(" ")' "$work/state/inventory.json")" "AN0001 AN0002"

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
