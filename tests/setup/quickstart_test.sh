#!/usr/bin/env bash
# The README's quick start as it stands: exactly two commands, each
# beginning with the install script; the second is the one .ci/run runs;
# the first, run in a copy of the source tree, builds without the tests,
# checks the samples with the output written below and changes nothing
# outside build/. Its install script is given a recording apt-get and sudo,
# so nothing is installed: where it would install, the test is skipped.
# Argument: the source tree. Exits 77, which ctest counts as skipped.
set -euo pipefail

source_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mapfile -t commands < <(sed -n '/^## Quick start/,/^## /s/^    //p' "$source_dir/README.md")
[ "${#commands[@]}" -eq 2 ] || fail "the quick start has ${#commands[@]} commands, not 2"
case "${commands[0]}" in "scripts/install-deps && "*) ;; *) fail "the first command: ${commands[0]}" ;; esac
case "${commands[1]}" in "scripts/install-deps --tests && "*) ;; *) fail "the second command: ${commands[1]}" ;; esac
grep -qxF "${commands[1]}" "$source_dir/.ci/run" || fail ".ci/run does not run the README's test command"
case "${commands[0]}" in *-DQUILLEX_TESTS=OFF*) ;; *) fail "the first command builds the tests" ;; esac

if ! [ -x "$(command -v dpkg-query)" ]; then
    echo "skipped: dpkg-query is not installed"
    exit 77
fi

# The source tree without its build directories.
copy=$tmp/quillex
mkdir "$copy"
(cd "$source_dir" && find . -mindepth 1 -maxdepth 1 ! -name 'build' ! -name 'build-*' ! -name '.git' \
    -exec cp -R {} "$copy/" \;)
state() {
    (cd "$copy" && find . -path ./build -prune -o -type f -print0 | sort -z | xargs -0 sha256sum)
}
state >"$tmp/before"

recorder=$tmp/recorder
mkdir "$recorder"
for tool in apt-get sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$tmp" >"$recorder/$tool"
    chmod +x "$recorder/$tool"
done
status=0
(cd "$copy" && PATH=$recorder:$PATH HOME=$tmp bash -c "${commands[0]}" >"$tmp/out" 2>"$tmp/err") || status=$?
if [ -e "$tmp/calls" ]; then
    echo "skipped: this machine lacks$(sed -n 's/^install-deps: installing//p' "$tmp/err")"
    exit 77
fi
[ "$status" -eq 0 ] || fail "the first command ended with status $status: $(tail -n 20 "$tmp/err")"

# The run's output after the build's: the samples in the order the file
# system lists them.
declare -A lines=(
    [damaged.zip]="Testing 'damaged.zip'....Bad File.  Status: 2"
    [good.zip]="Testing 'good.zip'....Good File."
    [notes.txt.gz]="Testing 'notes.txt.gz'....Good File."
    [numbers.txt.xz]="Testing 'numbers.txt.xz'....Bad File.  Status: 2"
)
{
    printf '\nQuillex Version 1.14\n\n'
    while IFS= read -r -d '' name; do
        printf '%s\n' "${lines[$name]}"
    done < <(find "$copy/samples" -mindepth 1 -maxdepth 1 -printf '%f\0')
    printf '\nZip  Files: 2      Gzip Files: 1      Xz   Files: 1      \n'
    printf 'Total Files: 4     Total Good: 2      Total Bad: 2  \n'
} >"$tmp/expected"
sed -n '/^$/,$p' "$tmp/out" >"$tmp/run"
cmp -s "$tmp/run" "$tmp/expected" || fail "the run wrote:
$(cat "$tmp/run")
expected:
$(cat "$tmp/expected")"
if [ -e "$copy/build/CTestTestfile.cmake" ]; then
    fail "the first command configured the tests"
fi
state >"$tmp/after"
cmp -s "$tmp/before" "$tmp/after" || fail "the first command changed the source tree: $(diff "$tmp/before" "$tmp/after")"
echo "quickstart: both commands checked"
