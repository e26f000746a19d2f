#!/usr/bin/env bash
# quillex-cluster on this machine alone (parallel's ":" login, no ssh): its
# shards hold what one "quillex -R" run tests, packed by bytes, and its
# totals equal that run's summary; failures make it say so.
# Arguments: the script, the built quillex, the directory with good.zip.
# Exits 77, which ctest counts as skipped, naming a missing tool.
set -euo pipefail

script=$1
quillex=$2
data=$3
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

require_tools parallel jq unzip zip perl
make_scratch
trap 'rm -rf -- "$tmp"' EXIT

make_collection "$tmp/base"
cp -a "$tmp/base" "$tmp/whole"
"$quillex" -R -l 0 -t "$tmp/whole" -J "$tmp/whole.jsonl" >/dev/null || fail "the whole run failed"
whole=$(whole_summary "$tmp/whole.jsonl")
[ "$(jq -c '[.files, .bad]' <<<"$whole")" = "[18,6]" ] || fail "unexpected whole run: $whole"

# Runs the script for a case over a fresh copy of the collection (unless the
# case made its own); leaves status, $tmp/NAME.json and $tmp/NAME.err.
run_case() {
    local name=$1
    shift
    [ -d "$tmp/coll-$name" ] || cp -a "$tmp/base" "$tmp/coll-$name"
    status=0
    "$script" -S : -P 2 -q "$quillex" -o "$tmp/out-$name" "$@" >"$tmp/$name.json" 2>"$tmp/$name.err" || status=$?
}

expect_totals() {
    local name=$1 expected_status=$2 expected=$3
    [ "$status" -eq "$expected_status" ] || fail "$name: status $status, expected $expected_status: $(cat "$tmp/$name.err")"
    [ "$(cluster_part "$tmp/$name.json")" = "$expected" ] ||
        fail "$name: totals $(cat "$tmp/$name.json"), one run: $expected"
    [ "$(jq -c '[.complete, .lost, .hosts_failed, .exit]' "$tmp/$name.json")" = "[true,[],[],$expected_status]" ] ||
        fail "$name: $(cat "$tmp/$name.json")"
}

# Plain, and with -x, the script's or given to quillex: status 2 for the bad
# files.
run_case plain "$tmp/coll-plain"
expect_totals plain 0 "$whole"
run_case bad_exit -x "$tmp/coll-bad_exit"
expect_totals bad_exit 2 "$whole"
run_case bad_exit_passed "$tmp/coll-bad_exit_passed" -- -x
expect_totals bad_exit_passed 2 "$whole"

# The shards: every file that the whole run tested is in exactly one list,
# nothing else is, and the bytes are packed greedily: the fullest shard holds
# at most the largest file more than the emptiest.
run_case shards --shards 3 "$tmp/coll-shards"
expect_totals shards 0 "$whole"
[ "$(cat "$tmp/out-shards/shards")" = 3 ] || fail "shards: $(cat "$tmp/out-shards/shards") shards, expected 3"
listed=$(cat "$tmp/out-shards"/shard-*.list | sort -z | od -An -c)
tested=$(jq -r 'select(has("path")) | .path_base64 // (.path | @base64)' "$tmp/whole.jsonl" | while IFS= read -r encoded; do
        name=$(printf '%s' "$encoded" | base64 -d; echo x)
        name=${name%x}
        printf '%s\0' "${name#"$tmp/whole/"}"
    done | sort -z | od -An -c)
[ "$listed" = "$tested" ] || fail "shards: the lists do not hold what one quillex -R tests"
bytes=()
for list in "$tmp/out-shards"/shard-*.list; do
    bytes+=("$(cd "$tmp/coll-shards" && xargs -0 stat -c %s -- <"$list" | awk '{ n += $1 } END { print n }')")
done
largest=$(find "$tmp/coll-shards" -type f -printf '%s\n' | sort -n | tail -n 1)
spread=$(printf '%s\n' "${bytes[@]}" | sort -n | sed -n '1p;$p' | paste -sd' ' | awk '{ print $2 - $1 }')
[ "$spread" -le "$largest" ] || fail "shards: bytes ${bytes[*]} differ by more than the largest file ($largest)"

# Deleting: the bad files go in the second pass, and only they.
cp -a "$tmp/base" "$tmp/whole-deleted"
"$quillex" -R -l 0 -D -t "$tmp/whole-deleted" -J "$tmp/whole-deleted.jsonl" >/dev/null || fail "the whole run with -D failed"
run_case deleted -D "$tmp/coll-deleted"
expect_totals deleted 0 "$(whole_summary "$tmp/whole-deleted.jsonl")"
[ "$(tree_of "$tmp/coll-deleted")" = "$(tree_of "$tmp/whole-deleted")" ] || fail "deleted: the files left differ"
# The checking pass removed nothing: its reports have no removal.
[ -z "$(cat "$tmp/out-deleted"/shard-*.try-*.jsonl | jq -c 'select(has("path") and .action != "none")')" ] ||
    fail "deleted: the checking pass removed files"

# The reports' directory and a quarantine made inside the collection are not
# walked, and files moved there keep their paths below the collection.
cp -a "$tmp/base" "$tmp/coll-inside"
mkdir "$tmp/coll-inside/q" "$tmp/whole-q"
cp -a "$tmp/base" "$tmp/whole-moved"
"$quillex" -R -l 0 -m "$tmp/whole-q" -t "$tmp/whole-moved" -J "$tmp/whole-moved.jsonl" >/dev/null || fail "the whole run with -m failed"
status=0
(cd "$tmp/coll-inside" && "$script" -S : -P 2 -q "$quillex" -m q .) >"$tmp/inside.json" 2>"$tmp/inside.err" || status=$?
expect_totals inside 0 "$(whole_summary "$tmp/whole-moved.jsonl")"
[ "$(tree_of "$tmp/coll-inside/q")" = "$(tree_of "$tmp/whole-q")" ] || fail "inside: the quarantine trees differ"
inside=$(cd "$tmp/coll-inside" && echo quillex-cluster.*)
[ -d "$tmp/coll-inside/$inside" ] || fail "inside: no reports' directory in the collection"
! grep -qz "^$inside/" "$tmp/coll-inside/$inside"/shard-*.list || fail "inside: the reports' directory was walked"

# An empty collection: nothing to do, and a complete result.
mkdir "$tmp/coll-empty"
run_case empty "$tmp/coll-empty"
expect_totals empty 0 '{"files":0,"good":0,"bad":0,"removed":0,"types":{}}'

# A host without the program is left out, and with none left the run stops.
run_case missing -q "$tmp/no-such-quillex" "$tmp/coll-missing"
[ "$status" -eq 1 ] || fail "missing program: status $status, expected 1"
grep -q "host ':' left out" "$tmp/missing.err" || fail "missing program: the host is not named: $(cat "$tmp/missing.err")"
grep -q "no host passed the check" "$tmp/missing.err" || fail "missing program: $(cat "$tmp/missing.err")"

# A program that answers the host check but fails every shard: nothing is
# complete, every shard is lost, and the status says so.
cat >"$tmp/failing" <<EOF
#!/bin/sh
case " \$* " in *" -F "*) exit 1 ;; esac
exec '$quillex' "\$@"
EOF
chmod 755 "$tmp/failing"
status=0
"$script" -S : -P 2 -q "$tmp/failing" --shards 2 --retries 0 -o "$tmp/out-failing" "$tmp/base" \
    >"$tmp/failing.json" 2>"$tmp/failing.err" || status=$?
[ "$status" -eq 1 ] || fail "failing: status $status, expected 1"
[ "$(jq -c '[.complete, .lost, .files, .exit]' "$tmp/failing.json")" = "[false,[0,1],0,1]" ] ||
    fail "failing: $(cat "$tmp/failing.json")"

# Usage errors, a login that ssh would read as an option, a quarantine that
# is the collection, and a resume without a run.
for args in "--no-such-option $tmp/base" "-o $tmp/out-plain $tmp/base" "--resume -o $tmp/coll-empty" \
    "$tmp/base -- -D" "$tmp/base -- -t x" "-S -oProxyCommand=true $tmp/base" "--shards 0 $tmp/base" \
    "-m $tmp/base $tmp/base"; do
    status=0
    # shellcheck disable=SC2086 # the words of each row
    "$script" -S : -q "$quillex" $args >/dev/null 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "'$args': status $status, expected 1"
done

echo "cluster totals match one whole run"
