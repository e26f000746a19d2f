#!/usr/bin/env bash
# The systemd units of the nightly run: the service's command is one that
# quillex accepts and that sets what its comments say, and systemd-analyze
# verify finds nothing to say about either unit (the units are never started).
# Arguments: the doc directory, the built quillex. Exits 77, which ctest
# counts as skipped, for the second part when systemd-analyze is missing.
set -euo pipefail

doc=$1
quillex=$2
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The command of ExecStart, its program replaced by the built one.
exec_start=$(sed -n 's/^ExecStart=//p' "$doc/quillex.service")
[ -n "$exec_start" ] || fail "quillex.service has no ExecStart"
read -r -a words <<<"$exec_start"
[ "${words[0]}" = /usr/bin/quillex ] || fail "ExecStart runs ${words[0]}, not the installed quillex"

# What the command sets, as -p shows it, with no configuration file.
mkdir "$tmp/home" "$tmp/work"
status=0
(cd "$tmp/work" && HOME=$tmp/home QUILLEX='' "$quillex" "${words[@]:1}" -p </dev/null >"$tmp/settings") || status=$?
[ "$status" -eq 0 ] || fail "quillex refused the service's options: status $status: $(cat "$tmp/settings")"
for line in "delete = 1" "recursive checking = 1" "dir = /srv/archive/" "jobs = 0" "time limit = 600" \
    "quarantine = /srv/quarantine" "report = /var/lib/quillex/report.jsonl" "bad exit = 1"; do
    grep -qxF "$line" "$tmp/settings" || fail "the service's command does not set '$line': $(cat "$tmp/settings")"
done
# What the comments tell the reader to change is all there is to change.
for place in /srv/archive /srv/quarantine; do
    grep -q "^ReadWritePaths=.*$place" "$doc/quillex.service" || fail "ReadWritePaths lacks $place"
done

if ! [ -x "$(command -v systemd-analyze)" ]; then
    echo "skipped: systemd-analyze is not installed"
    exit 77
fi
# verify checks that ExecStart's program exists and that the Documentation
# page opens: the built program, and the man page from doc/.
mkdir -p "$tmp/units" "$tmp/man/man1"
cp "$doc/quillex.1" "$tmp/man/man1/"
sed "s|^ExecStart=/usr/bin/quillex |ExecStart=$quillex |" "$doc/quillex.service" >"$tmp/units/quillex.service"
cp "$doc/quillex.timer" "$tmp/units/quillex.timer"
status=0
MANPATH=$tmp/man systemd-analyze verify "$tmp/units/quillex.timer" "$tmp/units/quillex.service" \
    >"$tmp/verify" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ -s "$tmp/verify" ]; then
    fail "systemd-analyze verify: status $status: $(cat "$tmp/verify")"
fi
echo "units: all checks passed"
