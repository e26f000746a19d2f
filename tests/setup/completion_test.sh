#!/usr/bin/env bash
# The bash completion: it offers every option of the help screen of the
# built quillex, and the right kind of word after each option.
# Arguments: the completion file, the built quillex.
set -euo pipefail # the completion must also work where unset variables are errors

completion=$1
quillex=$2
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
export LC_ALL=C HOME=$tmp/home
unset QUILLEX
mkdir "$HOME" "$tmp/work"
cd "$tmp/work"
failures=0

# shellcheck source=/dev/null
source "$completion"

# What completing the last of the words offers, each in brackets, sorted
# (the shell sorts them before it shows them).
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _quillex
    [ "${#COMPREPLY[@]}" -eq 0 ] || printf '[%s]\n' "${COMPREPLY[@]}" | sort | tr -d '\n'
}

check() {
    local want=$1
    shift
    local got
    got=$(offered "$@")
    if [ "$got" != "$want" ]; then
        echo "FAIL: completing '$*': got $got, expected $want" >&2
        failures=$((failures + 1))
    fi
}

# Every option the help screen lists ("-x ..." at a line's start, and the
# "-h" of "-? or -h") is offered after "-".
options=$(cd "$tmp" && "$quillex" -h | sed -n 's/^\(-[^ 	]\).*/\1/p; s/^-? or \(-h\).*/\1/p' | sort -u)
[ -n "$options" ] || { echo "FAIL: no options read from the help screen" >&2; exit 1; }
all=$(offered quillex -)
for option in $options; do
    [ "$option" = "-c" ] && continue # one help line for each archive type's letter, and -c itself
    case "$all" in
        *"[$option]"*) ;;
        *) echo "FAIL: $option is on the help screen but not completed" >&2; failures=$((failures + 1)) ;;
    esac
done
case "$all" in *"[-c]"*) ;; *) echo "FAIL: -c is not completed" >&2; failures=$((failures + 1)) ;; esac
check "[--][--help][--version]" quillex --
check "[--help]" quillex -R --h

# Values and paths, in a directory with a file, a directory, a file whose
# name begins with "-" and a name with a blank.
touch a.zip -- -x.zip "b c.zip"
mkdir sub
check "[0][1][2]" quillex -l ""
check "[2]" quillex -DR -l 2
check "[sub]" quillex -t ""
check "[sub]" quillex -R -m s
check "[-][-x.zip][a.zip][b c.zip][sub]" quillex -J ""
check "[-][-x.zip][a.zip][b c.zip][sub]" quillex -F ""
check "[-][-x.zip]" quillex -F -
check "[a.zip]" quillex -f a
check "" quillex -j ""
check "" quillex -T 6
check "[-x.zip][a.zip][b c.zip][sub]" quillex -R ""
check "[-x.zip]" quillex -d -- -
check "[sub]" quillex -R -t s
# The archive letters come from the configuration quillex would read: the
# current directory's, else $HOME's; the default has only z.
check "[z]" quillex -c ""
printf 'NAME Zip\nOPTION z\nARCHIVER\nNAME Gzip\noption g\n' >"$HOME/quillex.cfg"
check "[g][z]" quillex -c ""
printf 'ARCHIVER\nNAME Xz\nOPTION x\n' >quillex.cfg
check "[x]" quillex -e -c ""

[ "$failures" -eq 0 ] || exit 1
echo "completion: all cases passed"
