#!/usr/bin/env bash
# quillex-cluster on this machine alone (parallel's ":" login, no ssh): its
# totals must equal the summary of one "quillex -R" run over the collection.
# Arguments: the script, the built quillex, the directory with good.zip.
# Exits 77, which ctest counts as skipped, when parallel, jq or unzip is missing.
set -euo pipefail

script=$1
quillex=$2
data=$3

for tool in parallel jq unzip; do
    if ! [ -x "$(command -v "$tool")" ]; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
export HOME=$tmp/home
unset QUILLEX COMSPEC
mkdir "$HOME"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Several top-level directories with good and truncated zips, one with
# blanks, quotes and shell words in its name, one nested, one empty, one
# named like an archive; files at the top level; and what both kinds of run
# leave alone: a dot directory and links to a directory.
coll="$tmp/the coll"
good=$data/good.zip
odd="it's \$HOME \"q\" * \$(false) {} {.}"
mkdir -p "$coll/alpha/deep" "$coll/beta" "$coll/$odd" "$coll/empty" "$coll/.hidden" "$coll/old.zip"
cp "$good" "$coll/alpha/a.zip"
head -c 40 "$good" >"$coll/alpha/deep/cut.zip"
cp "$good" "$coll/beta/b.zip"
cp "$good" "$coll/beta/c.zip"
head -c 60 "$good" >"$coll/$odd/bad one.zip"
cp "$good" "$coll/$odd/ok.zip"
cp "$good" "$coll/old.zip/inside.zip"
cp "$good" "$coll/top.zip"
head -c 30 "$good" >"$coll/top cut.zip"
head -c 30 "$good" >"$coll/.hidden/h.zip"
ln -s alpha "$coll/link to alpha"
ln -s beta "$coll/link.zip"
cp -a "$coll" "$tmp/coll 2"

# One whole run; its summary is the measure.
whole_summary() {
    jq -c 'select(has("summary")) | .summary | {files, good, bad, removed, types}' "$1"
}
status=0
"$quillex" -R -l 0 -t "$coll" -J "$tmp/whole.jsonl" >/dev/null || status=$?
[ "$status" -eq 0 ] || fail "the whole run ended with status $status"
whole=$(whole_summary "$tmp/whole.jsonl")
# The collection is what it is meant to be: nine zips outside the skipped names, three of them cut.
[ "$(jq '.files, .bad' <<<"$whole" | tr '\n' ' ')" = "9 3 " ] || fail "unexpected whole run: $whole"

# Rows: the extra arguments of the script and of quillex, the expected status.
check() {
    local name=$1 expected=$2
    shift 2
    local status=0
    "$script" -S : -o "$tmp/out $name" -q "$quillex" "$@" >"$tmp/totals-$name.json" 2>"$tmp/err-$name" || status=$?
    [ "$status" -eq "$expected" ] || fail "$name: status $status, expected $expected: $(cat "$tmp/err-$name")"
    [ "$expected" -eq 1 ] && return 0
    jq -e --argjson whole "$whole" '. == $whole' "$tmp/totals-$name.json" >/dev/null ||
        fail "$name: totals $(cat "$tmp/totals-$name.json"), one run: $whole"
}
check plain 0 "$coll"
check bad_exit 2 "$coll" -- -x

# The reports' directory made inside the collection is not checked.
status=0
(cd "$coll" && "$script" -S : -q "$quillex" .) >"$tmp/totals-inside.json" 2>"$tmp/err-inside" || status=$?
[ "$status" -eq 0 ] || fail "inside: status $status: $(cat "$tmp/err-inside")"
jq -e --argjson whole "$whole" '. == $whole' "$tmp/totals-inside.json" >/dev/null ||
    fail "inside: totals $(cat "$tmp/totals-inside.json"), one run: $whole"
inside=$(cd "$coll" && echo quillex-cluster.*)
if [ ! -d "$coll/$inside" ] || [ -e "$coll/$inside/$inside.jsonl" ]; then
    fail "inside: the reports' directory '$inside' was checked"
fi

# A directory that -t cannot name stops the script before any run.
mkdir -p "$tmp/slashed/a\\b"
cp "$good" "$tmp/slashed/a\\b/x.zip"
status=0
"$script" -S : -o "$tmp/out-slashed" -q "$quillex" "$tmp/slashed" >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a backslash in a directory name: status $status, expected 1"
[ -z "$(find "$tmp/out-slashed" -name '*.jsonl')" ] || fail "a backslash in a directory name: a run was started"

# A run that fails or writes no report makes the script fail.
status=0
"$script" -S : -o "$tmp/out-false" -q false "$coll" >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a failing program: status $status, expected 1"

# Moving: the same files end up under the same paths in both places.
mkdir "$tmp/q 1" "$tmp/q 2"
"$quillex" -R -l 0 -m "$tmp/q 1" -t "$coll" -J "$tmp/whole-moved.jsonl" >/dev/null
whole=$(whole_summary "$tmp/whole-moved.jsonl")
[ "$(jq .removed <<<"$whole")" = 3 ] || fail "the whole run did not move the three cut zips: $whole"
coll="$tmp/coll 2"
check moved 0 -m "$tmp/q 2" "$coll"
[ "$(cd "$tmp/q 1" && find . -type f | sort)" = "$(cd "$tmp/q 2" && find . -type f | sort)" ] ||
    fail "the places differ: $(cd "$tmp" && find "q 1" "q 2" | sort | tr '\n' ' ')"

echo "cluster totals match one whole run"
