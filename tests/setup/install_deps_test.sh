#!/usr/bin/env bash
# scripts/install-deps against a made-up package system (fake dpkg-query,
# apt-cache, apt-get, sudo and id that record what they are asked), then
# against this machine's own, where it must change nothing.
# Argument: the script. Exits 77, which ctest counts as skipped, for the
# second part when dpkg-query is missing or the machine lacks a package.
set -euo pipefail

script=$1
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The fake world: every package is installed except those in $tmp/missing,
# offered except those in $tmp/unoffered; apt-get fails where $tmp/broken
# exists; id -u prints $tmp/uid. Calls are appended to $tmp/calls.
fake=$tmp/fake
mkdir "$fake"
for tool in sed tr cat grep; do
    ln -s "$(command -v "$tool")" "$fake/$tool"
done
cat >"$fake/dpkg-query" <<EOF
#!/bin/sh
for name; do :; done
grep -qx -- "\$name" "$tmp/missing" && exit 1
printf installed
EOF
cat >"$fake/apt-cache" <<EOF
#!/bin/sh
[ "\$1" = policy ] || exit 100
echo "\$2:"
if grep -qx -- "\$2" "$tmp/unoffered"; then echo "  Candidate: (none)"; else echo "  Candidate: 1.0-1"; fi
EOF
cat >"$fake/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$*" >>"$tmp/calls"
[ ! -e "$tmp/broken" ]
EOF
cat >"$fake/sudo" <<EOF
#!/bin/sh
echo "sudo" >>"$tmp/calls"
exec "\$@"
EOF
cat >"$fake/id" <<EOF
#!/bin/sh
cat "$tmp/uid"
EOF
chmod +x "$fake"/*

# A case: name, the script's argument ("" for none), the missing and
# unoffered packages, the uid, whether sudo is there, whether apt-get
# fails; then the expected status, standard error and calls.
check() {
    local name=$1 arg=$2 missing=$3 unoffered=$4 uid=$5 sudo=$6 broken=$7
    local want_status=$8 want_err=$9 want_calls=${10}
    tr ' ' '\n' <<<"$missing" >"$tmp/missing"
    tr ' ' '\n' <<<"$unoffered" >"$tmp/unoffered"
    echo "$uid" >"$tmp/uid"
    rm -f "$tmp/calls" "$tmp/broken"
    : >"$tmp/calls"
    [ "$broken" = no ] || touch "$tmp/broken"
    local path=$fake
    if [ "$sudo" = no ]; then
        mkdir -p "$tmp/nosudo"
        for f in "$fake"/*; do
            [ "${f##*/}" = sudo ] || ln -sf "$f" "$tmp/nosudo/"
        done
        path=$tmp/nosudo
    fi
    local status=0 args=()
    [ -z "$arg" ] || args=("$arg")
    PATH=$path /bin/sh "$script" "${args[@]}" >"$tmp/out" 2>"$tmp/err" || status=$?
    [ "$status" = "$want_status" ] || fail "$name: status $status, expected $want_status"
    [ ! -s "$tmp/out" ] || fail "$name: wrote to standard output: $(cat "$tmp/out")"
    [ "$(cat "$tmp/err")" = "$want_err" ] || fail "$name: standard error was '$(cat "$tmp/err")', expected '$want_err'"
    [ "$(cat "$tmp/calls")" = "$want_calls" ] || fail "$name: calls were '$(cat "$tmp/calls")', expected '$want_calls'"
}

install="apt-get install -y --no-install-recommends"
check "all there" "" "" "" 0 yes no 0 "" ""
check "all there, tests" --tests "" "" 1000 yes no 0 "" ""
check "all there, ci" --ci "" "" 0 yes no 0 "" ""
check "build set leaves test tools alone" "" "zip jq" "" 0 yes no 0 "" ""
check "missing, as root" --tests "zip jq" "" 0 yes no 0 "install-deps: installing zip jq" \
    "apt-get update
$install zip jq"
check "missing, through sudo" "" "pkg-config" "" 1000 yes no 0 "install-deps: installing pkg-config" \
    "sudo
apt-get update
sudo
$install pkg-config"
check "missing, no sudo" "" "pkg-config" "" 1000 no no 1 \
    "install-deps: not running as root and sudo is not installed; run as root: pkg-config" ""
check "release without 7zip takes p7zip-full" --tests "7zip p7zip-full" "7zip" 0 yes no 0 \
    "install-deps: installing 7zip|p7zip-full" "apt-get update
$install p7zip-full"
check "release without 7zip, p7zip-full there" --tests "7zip" "7zip" 0 yes no 0 "" ""
check "release with 7zip, only p7zip-full there" --tests "7zip" "" 0 yes no 0 \
    "install-deps: installing 7zip|p7zip-full" "apt-get update
$install 7zip"
check "release without libclang-rt-dev" --ci "libclang-rt-dev clang" "libclang-rt-dev" 0 yes no 0 \
    "install-deps: installing clang libclang-rt-dev|clang" "apt-get update
$install clang"
check "no such package" --tests "jq" "jq" 0 yes no 1 "install-deps: installing jq
install-deps: no package jq in this system's package lists" "apt-get update"
check "no package of either name" --tests "7zip p7zip-full" "7zip p7zip-full" 0 yes no 1 \
    "install-deps: installing 7zip|p7zip-full
install-deps: no package 7zip or p7zip-full in this system's package lists" "apt-get update"
check "apt-get fails" "" "unzip" "" 0 yes yes 1 "install-deps: installing unzip
install-deps: apt-get update failed" "apt-get update"
check "unknown option" --all "" "" 0 yes no 1 "usage: scripts/install-deps [--tests | --ci]" ""
rm -f "$fake/apt-get"
check "not Debian" "" "" "" 0 yes no 1 \
    "install-deps: apt-get not found: this is not a Debian or Ubuntu system; install by hand the packages named in $script" ""

[ "$failures" -eq 0 ] || exit 1

# This machine: with every package there, the script installs nothing and
# says nothing. Its apt-get and sudo are replaced, so nothing is changed.
if ! [ -x "$(command -v dpkg-query)" ]; then
    echo "skipped: dpkg-query is not installed"
    exit 77
fi
recorder=$tmp/recorder
mkdir "$recorder"
for tool in apt-get sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$tmp" >"$recorder/$tool"
    chmod +x "$recorder/$tool"
done
rm -f "$tmp/calls"
status=0
PATH=$recorder:$PATH "$script" --tests >"$tmp/out" 2>"$tmp/err" || status=$?
if [ -e "$tmp/calls" ] && grep -q "install" "$tmp/calls" && [ "$status" -eq 0 ]; then
    echo "skipped: this machine lacks$(sed -n 's/^install-deps: installing//p' "$tmp/err")"
    exit 77
fi
[ "$status" -eq 0 ] || fail "on this machine: status $status: $(cat "$tmp/err")"
if [ -s "$tmp/out" ] || [ -s "$tmp/err" ]; then
    fail "on this machine: it wrote: $(cat "$tmp/out" "$tmp/err")"
fi
[ ! -e "$tmp/calls" ] || fail "on this machine: it called: $(cat "$tmp/calls")"
[ "$failures" -eq 0 ] || exit 1
echo "install-deps: all cases passed"
