#!/usr/bin/env bash
# quillex-slurm on a one-node Slurm cluster that the test starts: the job
# array's totals equal one "quillex -R" run, a failed task is reported and
# --resume completes its shard alone, the removal job moves exactly the bad
# files, and a merge job cancelled before it ran makes --wait fail.
# Arguments: quillex-cluster (quillex-slurm is in slurm/ beside it), the
# built quillex, the directory with good.zip.
# Exits 77, which ctest counts as skipped, naming a missing tool.
set -euo pipefail

script=$(dirname "$1")/slurm/quillex-slurm
quillex=$2
data=$3
here=$(dirname "$0")
# shellcheck source=common.sh
. "$here/common.sh"
# shellcheck source=slurm_support.sh
. "$here/slurm_support.sh"

require_tools jq unzip zip perl munged slurmctld slurmd sbatch squeue sinfo scancel
make_scratch
cleanup() {
    stop_slurm
    remove_scratch
}
trap cleanup EXIT
start_slurm

# The nodes run the built program with the test's home; while ctl/poison
# exists, a task whose list names top.zip fails without a report, as a task
# does whose node lost the mount.
mkdir "$tmp/ctl"
cat >"$tmp/quillex" <<EOF
#!/bin/bash
export HOME='$HOME'
unset QUILLEX
previous=
for arg; do
    if [ "\$previous" = -F ] && [ -e '$tmp/ctl/poison' ] && grep -qzx top.zip "\$arg"; then
        exit 1
    fi
    previous=\$arg
done
exec '$quillex' "\$@"
EOF
chmod 755 "$tmp/quillex"

make_collection "$tmp/base"
cp -a "$tmp/base" "$tmp/whole"
mkdir "$tmp/whole-q"
"$quillex" -R -l 0 -t "$tmp/whole" -J "$tmp/whole.jsonl" >/dev/null || fail "the whole run failed"
whole=$(whole_summary "$tmp/whole.jsonl")
"$quillex" -R -l 0 -m "$tmp/whole-q" -t "$tmp/whole" -J "$tmp/whole-moved.jsonl" >/dev/null || fail "the whole run with -m failed"
whole_moved=$(whole_summary "$tmp/whole-moved.jsonl")

# Runs quillex-slurm and waits for its totals; leaves status, $tmp/NAME.json
# and $tmp/NAME.err.
run_case() {
    local name=$1
    shift
    status=0
    "$script" --wait "$@" >"$tmp/$name.json" 2>"$tmp/$name.err" || status=$?
}

expect_totals() {
    local name=$1 expected=$2
    [ "$status" -eq 0 ] || fail "$name: status $status: $(cat "$tmp/$name.err")"
    [ "$(cluster_part "$tmp/$name.json")" = "$expected" ] ||
        fail "$name: totals $(cat "$tmp/$name.json"), one run: $expected"
    [ "$(jq -c '[.complete, .lost, .exit]' "$tmp/$name.json")" = "[true,[],0]" ] || fail "$name: $(cat "$tmp/$name.json")"
}

# The array over the collection, two tasks at once.
cp -a "$tmp/base" "$tmp/coll-array"
run_case array -q "$tmp/quillex" -o "$tmp/out-array" --shards 4 -K 2 "$tmp/coll-array"
expect_totals array "$whole"
[ "$(find "$tmp/out-array" -name 'shard-*.try-*.status' | wc -l)" -eq 4 ] || fail "array: not one status file for each task"

# A failed task: its shard is lost and named, the merge job fails; --resume
# submits that shard alone and completes the result.
touch "$tmp/ctl/poison"
cp -a "$tmp/base" "$tmp/coll-failed"
run_case failed -q "$tmp/quillex" -o "$tmp/out-failed" --shards 4 "$tmp/coll-failed"
[ "$status" -eq 1 ] || fail "failed: status $status, expected 1: $(cat "$tmp/failed.err")"
poisoned=$(cd "$tmp/out-failed" && grep -lzx top.zip shard-*.list)
poisoned=${poisoned#shard-}
poisoned=${poisoned%.list}
[ "$(jq -c '[.complete, .lost, .exit]' "$tmp/failed.json")" = "[false,[$poisoned],1]" ] ||
    fail "failed: $(cat "$tmp/failed.json"), expected shard $poisoned lost"
[ "$(cut -d' ' -f1 "$tmp/out-failed/shard-$poisoned.try-1.status")" = 1 ] || fail "failed: the task's status file does not say 1"
grep -q "shards lost: $poisoned " "$tmp/failed.err" || fail "failed: the shard is not named: $(cat "$tmp/failed.err")"
rm "$tmp/ctl/poison"
run_case failed --resume -o "$tmp/out-failed"
expect_totals failed "$whole"
grep -q "checking: job array [0-9]*, 1 of 4 shards" "$tmp/failed.err" || fail "failed: --resume did not submit one shard: $(cat "$tmp/failed.err")"
[ "$(find "$tmp/out-failed" -name 'shard-*.try-2.jsonl')" = "$tmp/out-failed/shard-$poisoned.try-2.jsonl" ] ||
    fail "failed: --resume ran other shards again"

# The removal job moves exactly the bad files, to their paths below the
# collection, and leaves the rest.
mkdir "$tmp/q-moved"
cp -a "$tmp/base" "$tmp/coll-moved"
run_case moved -q "$tmp/quillex" -o "$tmp/out-moved" --shards 3 -m "$tmp/q-moved" "$tmp/coll-moved"
expect_totals moved "$whole_moved"
[ "$(tree_of "$tmp/q-moved")" = "$(tree_of "$tmp/whole-q")" ] || fail "moved: the quarantine trees differ"
[ "$(tree_of "$tmp/coll-moved")" = "$(tree_of "$tmp/whole")" ] || fail "moved: the collections differ"

# A merge job cancelled before it ran: --wait says so and fails, it does not
# wait for ever or print old totals. The jobs are held, so that the test
# cancels them before they start.
cp -a "$tmp/base" "$tmp/coll-cancelled"
"$script" --wait --sbatch --hold -q "$tmp/quillex" -o "$tmp/out-cancelled" --shards 2 "$tmp/coll-cancelled" \
    >"$tmp/cancelled.json" 2>"$tmp/cancelled.err" &
case_pid=$!
waited=0
until grep -q '^quillex-slurm: totals: job [0-9]* ' "$tmp/cancelled.err"; do
    [ "$waited" -lt 1200 ] || fail "cancelled: no merge job: $(cat "$tmp/cancelled.err")"
    sleep 0.05
    waited=$((waited + 1))
done
for job in $(sed -n 's/^quillex-slurm: [a-z]*: job \(array \)\{0,1\}\([0-9]*\).*/\2/p' "$tmp/cancelled.err"); do
    scancel "$job"
done
status=0
wait "$case_pid" || status=$?
[ "$status" -eq 1 ] || fail "cancelled: status $status, expected 1: $(cat "$tmp/cancelled.err")"
grep -q 'ended without the totals' "$tmp/cancelled.err" || fail "cancelled: $(cat "$tmp/cancelled.err")"
[ ! -s "$tmp/cancelled.json" ] || fail "cancelled: totals printed: $(cat "$tmp/cancelled.json")"

echo "Slurm job arrays: totals match one whole run; a failed task is resumed; the removal job moves the bad files"
