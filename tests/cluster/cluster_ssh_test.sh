#!/usr/bin/env bash
# quillex-cluster over real ssh: three sshd "hosts" on free loopback ports of
# this machine, each with its own configuration, host key and environment,
# reached through a private ssh_config; a fourth name whose port nobody
# listens on. The totals must equal one "quillex -R" run while hosts are up,
# die at the start or die in the middle of a run.
# Arguments: the script, the built quillex, the directory with good.zip.
# Exits 77, which ctest counts as skipped, naming a missing tool.
set -euo pipefail

script=$1
quillex=$2
data=$3
here=$(dirname "$0")
# shellcheck source=common.sh
. "$here/common.sh"

require_tools ssh ssh-keygen parallel jq unzip zip perl
sshd=$(command -v sshd || echo /usr/sbin/sshd)
if [ ! -x "$sshd" ]; then
    echo "skipped: sshd is not installed"
    exit 77
fi
# sshd needs its privilege separation directory, which a service manager
# would make; root makes it here the same way.
if [ ! -d /run/sshd ]; then
    if [ "$(id -u)" -ne 0 ] || ! mkdir -m 755 /run/sshd 2>/dev/null; then
        echo "skipped: sshd needs /run/sshd, which only root can make"
        exit 77
    fi
fi

make_scratch
sshd_pids=()
cleanup() {
    stop_pids "${sshd_pids[@]}"
    remove_scratch
}
trap cleanup EXIT

ssh-keygen -q -t ed25519 -N '' -C host -f "$tmp/host_key"
ssh-keygen -q -t ed25519 -N '' -C user -f "$tmp/user_key"
cp "$tmp/user_key.pub" "$tmp/authorized_keys"
ssh_config=$tmp/ssh_config
: >"$ssh_config"
: >"$tmp/known_hosts"
declare -A host_pid

# Adds a host name to ssh_config; with "up", starts its sshd and waits for
# the pid file, which sshd writes once it listens. Sessions get the test's
# home, so that the login shell reads no start files of the machine's own.
add_host() {
    local name=$1 state=$2 port
    port=$(free_port)
    cat >>"$ssh_config" <<EOF
Host $name
    HostName 127.0.0.1
    Port $port
    User $(id -un)
    IdentityFile $tmp/user_key
    IdentitiesOnly yes
    UserKnownHostsFile $tmp/known_hosts
    StrictHostKeyChecking yes
    BatchMode yes
    LogLevel ERROR
EOF
    printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$tmp/host_key.pub")" >>"$tmp/known_hosts"
    [ "$state" = up ] || return 0
    cat >"$tmp/sshd-$name.conf" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $tmp/host_key
PidFile $tmp/sshd-$name.pid
AuthorizedKeysFile $tmp/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
SetEnv QUILLEX_TEST_HOST=$name HOME=$HOME
EOF
    start_sshd "$name"
}

start_sshd() {
    local name=$1
    rm -f "$tmp/sshd-$name.pid"
    "$sshd" -D -f "$tmp/sshd-$name.conf" -E "$tmp/sshd-$name.log" &
    host_pid[$name]=$!
    sshd_pids+=($!)
    local waited=0
    while [ ! -e "$tmp/sshd-$name.pid" ]; do
        kill -0 "${host_pid[$name]}" 2>/dev/null || fail "sshd of $name ended: $(tail -n 3 "$tmp/sshd-$name.log")"
        [ "$waited" -lt 600 ] || fail "sshd of $name wrote no pid file within 30 seconds"
        sleep 0.05
        waited=$((waited + 1))
    done
}
add_host h1 up
add_host h2 up
add_host h3 up
add_host h4 down

# Every host runs this program: the built one, with the test's home, and two
# hooks. While ctl/hold-check exists, the first checking run, wherever it
# runs, writes its host's name to ctl/ready and waits on a pipe that nobody
# writes, until the test kills that host; ctl/hold-remove does the same for
# the first removal run, after it has moved its files. While ctl/poison
# exists, every run whose list names top.zip fails without a report.
mkdir "$tmp/bin" "$tmp/ctl"
mkfifo "$tmp/ctl/never"
cat >"$tmp/bin/quillex" <<EOF
#!/bin/bash
export HOME='$HOME'
unset QUILLEX
ctl='$tmp/ctl'
list=
pass=remove
previous=
for arg; do
    [ "\$previous" != -F ] || list=\$arg
    [ "\$arg" != -d ] || pass=check
    previous=\$arg
done
if [ -n "\$list" ] && [ -e "\$ctl/hold-\$pass" ] && mkdir "\$ctl/held" 2>/dev/null; then
    [ "\$pass" = check ] || '$quillex' "\$@"
    printf '%s\n' "\$list" >"\$ctl/held-list"
    echo "\$QUILLEX_TEST_HOST" >"\$ctl/ready.tmp" && mv "\$ctl/ready.tmp" "\$ctl/ready"
    exec 3<"\$ctl/never"
fi
if [ -n "\$list" ] && [ -e "\$ctl/poison" ] && grep -qzx top.zip "\$list"; then
    exit 1
fi
exec '$quillex' "\$@"
EOF
chmod 755 "$tmp/bin/quillex"
program=$tmp/bin/quillex

# The hosts answer, as themselves.
for name in h1 h2 h3; do
    [ "$(ssh -F "$ssh_config" "$name" 'echo $QUILLEX_TEST_HOST')" = "$name" ] || fail "host $name does not answer"
done

make_collection "$tmp/base"
cp -a "$tmp/base" "$tmp/whole"
mkdir "$tmp/whole-q"
"$quillex" -R -l 0 -t "$tmp/whole" -J "$tmp/whole.jsonl" >/dev/null || fail "the whole run failed"
whole=$(whole_summary "$tmp/whole.jsonl")
[ "$(jq -c '[.files, .bad]' <<<"$whole")" = "[18,6]" ] || fail "unexpected whole run: $whole"
"$quillex" -R -l 0 -m "$tmp/whole-q" -t "$tmp/whole" -J "$tmp/whole-moved.jsonl" >/dev/null || fail "the whole run with -m failed"
whole_moved=$(whole_summary "$tmp/whole-moved.jsonl")

# Runs the script for a case over a fresh copy of the collection; leaves
# status, the totals in $tmp/NAME.json and standard error in $tmp/NAME.err.
run_case() {
    local name=$1
    shift
    [ -d "$tmp/coll $name" ] || cp -a "$tmp/base" "$tmp/coll $name"
    status=0
    "$script" --ssh-config "$ssh_config" -q "$program" -o "$tmp/out $name" "$@" \
        >"$tmp/$name.json" 2>"$tmp/$name.err" || status=$?
    echo "$status" >"$tmp/$name.status"
}

expect_totals() {
    local name=$1 expected=$2 hosts_failed=$3
    [ "$status" -eq 0 ] || fail "$name: status $status: $(cat "$tmp/$name.err")"
    [ "$(cluster_part "$tmp/$name.json")" = "$expected" ] ||
        fail "$name: totals $(cat "$tmp/$name.json"), one run: $expected"
    [ "$(jq -c '[.complete, .lost, .hosts_failed, .exit]' "$tmp/$name.json")" = "[true,[],$hosts_failed,0]" ] ||
        fail "$name: $(cat "$tmp/$name.json")"
}

# Every moved file is in exactly one record of the removal pass, and every
# such record names a file that is there: the record's path (its bytes, from
# path_base64 when the name is not UTF-8) is the file's path below the place.
expect_moved_once() {
    local name=$1 place=$2
    local recorded found
    recorded=$(cat "$tmp/out $name"/remove-*.try-*.jsonl |
        jq -r 'select(.action == "moved") | .path_base64 // (.path | @base64)' | sort)
    found=$(cd "$place" && find . -type f -print0 | while IFS= read -r -d '' f; do
        printf '%s' "${f#./}" | base64 -w 0
        echo
    done | sort)
    [ -n "$found" ] || fail "$name: nothing was moved"
    [ "$recorded" = "$found" ] || fail "$name: the moved records and the files in '$place' differ"
}

# All up.
run_case up -S h1,h2,h3 -P 2 --shards 6 "$tmp/coll up"
expect_totals up "$whole" []

# Logins that are commands of their own, as parallel takes them, and no
# --ssh-config.
cp -a "$tmp/base" "$tmp/coll command"
status=0
"$script" -S "ssh -F $ssh_config h1,ssh -F $ssh_config h3" -P 2 --shards 4 -q "$program" \
    -o "$tmp/out command" "$tmp/coll command" >"$tmp/command.json" 2>"$tmp/command.err" || status=$?
expect_totals command "$whole" []

# All up, moving: the same quarantine tree and the same files left behind.
mkdir "$tmp/q moved"
run_case moved -S h1,h2,h3 -P 2 --shards 6 -m "$tmp/q moved" "$tmp/coll moved"
expect_totals moved "$whole_moved" []
[ "$(tree_of "$tmp/q moved")" = "$(tree_of "$tmp/whole-q")" ] || fail "moved: the quarantine trees differ"
[ "$(tree_of "$tmp/coll moved")" = "$(tree_of "$tmp/whole")" ] || fail "moved: the collections differ"
expect_moved_once moved "$tmp/q moved"

# One host dead from the start: the host check names it and leaves it out.
run_case dead -S h1,h4 -P 2 --shards 6 "$tmp/coll dead"
expect_totals dead "$whole" '["h4"]'
grep -q "host 'h4' left out" "$tmp/dead.err" || fail "dead: h4 not named: $(cat "$tmp/dead.err")"

# One host killed in the middle of a pass: its first run there waits until
# the test has killed the host's sshd and every session below it; the shard is
# tried again elsewhere and the result is complete. Killed in the removal
# pass, after its run has moved files: they are counted once, though the
# retry finds them gone and the attempt that moved them never returned.
descendants() {
    local pid
    for pid in $(ps -o pid= --ppid "$1"); do
        echo "$pid"
        descendants "$pid"
    done
}
kill_case() {
    local name=$1 pass=$2 victims pid
    rm -rf "$tmp/ctl/ready" "$tmp/ctl/held" "$tmp/ctl/held-list"
    touch "$tmp/ctl/hold-$pass"
    mkdir "$tmp/q $name"
    run_case "$name" -S h1,h2,h3 -P 2 --shards 6 -m "$tmp/q $name" "$tmp/coll $name" &
    local case_pid=$!
    wait_for_file "$tmp/ctl/ready" 60
    victim=$(<"$tmp/ctl/ready")
    victims=$(descendants "${host_pid[$victim]}")
    kill -KILL "${host_pid[$victim]}"
    { wait "${host_pid[$victim]}"; } 2>/dev/null || true
    for pid in $victims; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    wait "$case_pid" || fail "$name: the case itself failed"
    rm "$tmp/ctl/hold-$pass"
    status=$(<"$tmp/$name.status")
    expect_totals "$name" "$whole_moved" []
    [ "$(tree_of "$tmp/q $name")" = "$(tree_of "$tmp/whole-q")" ] || fail "$name: the quarantine trees differ"
    expect_moved_once "$name" "$tmp/q $name"
    # The held shard was tried again (so were any others that the host was
    # running when it was killed).
    local held attempts
    held=$(<"$tmp/ctl/held-list")
    attempts=$(find "$tmp/out $name" -name "$(basename "${held%.list}").try-*.jsonl" | wc -l)
    [ "$attempts" -ge 2 ] || fail "$name: the shard held on $victim was not tried again"
}
kill_case killed check
start_sshd "$victim"
kill_case killed-removing remove
start_sshd "$victim"

# Retries exhausted: the shard of top.zip fails everywhere, twice (a first
# try and one retry); the result says so and names it; --resume completes it.
touch "$tmp/ctl/poison"
mkdir "$tmp/q lost"
run_case lost -S h1,h3 -P 2 --shards 6 --retries 1 -m "$tmp/q lost" "$tmp/coll lost"
[ "$status" -eq 1 ] || fail "lost: status $status, expected 1: $(cat "$tmp/lost.err")"
poisoned=$(cd "$tmp/out lost" && grep -lzx top.zip shard-*.list)
poisoned=${poisoned#shard-}
poisoned=${poisoned%.list}
[ "$(jq -c '[.complete, .lost, .exit]' "$tmp/lost.json")" = "[false,[$poisoned],1]" ] ||
    fail "lost: $(cat "$tmp/lost.json"), expected shard $poisoned lost"
grep -q "shards lost: $poisoned " "$tmp/lost.err" || fail "lost: the shard is not named: $(cat "$tmp/lost.err")"
tries=$(find "$tmp/out lost" -name "shard-$poisoned.try-*.jsonl" | wc -l)
[ "$tries" -eq 2 ] || fail "lost: $tries attempts of the lost shard, expected 2"
rm "$tmp/ctl/poison"
status=0
"$script" --resume --ssh-config "$ssh_config" -o "$tmp/out lost" -S h1,h3 -P 2 \
    >"$tmp/lost.json" 2>"$tmp/lost.err" || status=$?
expect_totals lost "$whole_moved" []
[ "$(tree_of "$tmp/q lost")" = "$(tree_of "$tmp/whole-q")" ] || fail "lost: the quarantine trees differ after --resume"
expect_moved_once lost "$tmp/q lost"

echo "cluster over ssh: totals match one whole run with hosts up, dead, killed and shards lost"
