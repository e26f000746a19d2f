#!/usr/bin/env bash
# Measures quillex against the plain ways of doing its job with unzip and find.
#
#   bench/run.sh [path/to/quillex]      (default: build/quillex in the checkout)
#
# It builds, in a temporary directory that is removed at the end:
#   small/  2,000 small zips (copies of one archive)
#   large/  3 zips of about 20 MB of compressible, not trivial, data each
#   tree/   100,000 empty .txt files in 1,000 directories, no archive at all
# and times, alternating the commands, BENCH_REPS (default 5) repetitions:
#   quillex -l 0  against  a loop of one `unzip -t` per file
#                 and      find DIR -name '*.zip' -exec unzip -t {} \;
#   quillex -R -l 0  against  find DIR -type f          (on tree/)
# It prints the medians, the ratios and PASS or MISS beside each target. It is
# a measurement: a missed target does not change its exit status, which is
# nonzero only when a tool is missing or a command fails.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
quillex=${1:-$repo/build/quillex}
reps=${BENCH_REPS:-5}

fail() {
    printf 'bench: %s\n' "$*" >&2
    exit 1
}

[[ -x $quillex && -f $quillex ]] || fail "no quillex executable at '$quillex' (build it, or give its path)"
quillex=$(cd "$(dirname "$quillex")" && pwd)/$(basename "$quillex")
[[ $reps =~ ^[1-9][0-9]*$ ]] || fail "BENCH_REPS must be a positive number, not '$reps'"
((BASH_VERSINFO[0] >= 5)) || fail "needs bash 5 or later (for EPOCHREALTIME)"
for tool in find unzip zip cp mkdir touch xargs sort seq head base64 mktemp rm; do
    command -v "$tool" >/dev/null || fail "'$tool' is not installed"
done

# Peak memory comes from GNU time's %M (maximum resident set size, KiB).
gnu_time=$(type -P time || true)
if [[ -n $gnu_time ]] && ! "$gnu_time" -f %M true >/dev/null 2>&1; then
    gnu_time=""
fi

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
mkdir "$tmp/home" "$tmp/small" "$tmp/large" "$tmp/tree" "$tmp/src"

# quillex reads quillex.cfg from its current directory, then from HOME and
# QUILLEX: an empty HOME and no QUILLEX keep any user configuration out.
run_quillex() { # dir, options...
    local dir=$1
    shift
    (cd "$dir" && env -u QUILLEX -u COMSPEC HOME="$tmp/home" "$quillex" "$@")
}

# ---- the collections ------------------------------------------------------

printf 'Building the collections in %s ...\n' "$tmp"

# One small archive of a few text files, copied 2,000 times.
for i in 1 2 3; do
    seq -f "entry $i line %g" 1 40 >"$tmp/src/part$i.txt"
done
(cd "$tmp/src" && zip -q small.zip part1.txt part2.txt part3.txt)
for i in $(seq -w 1 2000); do
    cp "$tmp/src/small.zip" "$tmp/small/archive$i.zip"
done

# Three large archives: half numbered text, half base64 of random bytes, so
# that inflating them takes real work and they still shrink.
for i in 1 2 3; do
    {
        seq -f "record %08g of the large benchmark archive" 1 240000
        head -c 7500000 /dev/urandom | base64
    } >"$tmp/src/large$i.dat"
    (cd "$tmp/src" && zip -q "$tmp/large/large$i.zip" "large$i.dat")
    rm -- "$tmp/src/large$i.dat"
done

# The tree: 10 directories each holding 99 more, 100 empty files in each of
# the 1,000.
(
    cd "$tmp/tree"
    printf '%s\n' d{0..9} d{0..9}/s{01..99} | xargs mkdir
    printf '%s\n' d{0..9}/f{001..100}.txt d{0..9}/s{01..99}/f{001..100}.txt | xargs touch
)
tree_files=$(find "$tmp/tree" -type f | wc -l)
tree_dirs=$(find "$tmp/tree" -mindepth 1 -type d | wc -l)
[[ $tree_files -eq 100000 && $tree_dirs -eq 1000 ]] ||
    fail "tree has $tree_files files in $tree_dirs directories"
printf 'small: 2000 zips of %s bytes; large: 3 zips of %s bytes in all; tree: %s files in %s directories\n' \
    "$(wc -c <"$tmp/small/archive0001.zip")" \
    "$(cat "$tmp/large/"*.zip | wc -c)" "$tree_files" "$tree_dirs"

# ---- a first run of each, to check that quillex really does the work -------

check_quillex_run() { # dir, expected good count, options...
    local dir=$1 good=$2 out
    shift 2
    out=$(run_quillex "$dir" "$@") || fail "quillex $* failed in $dir"
    [[ $out == *"Total Good: $good "* && $out == *"Total Bad: 0 "* ]] ||
        fail "quillex $* in $dir did not report $good good files: $(tail -n 3 <<<"$out")"
    [[ ! -e $dir/quillex.log ]] || fail "quillex $* wrote a log in $dir"
}
check_quillex_run "$tmp/small" 2000 -l 0
check_quillex_run "$tmp/large" 3 -l 0
out=$(run_quillex "$tmp/tree" -R -l 0) || fail "quillex -R -l 0 failed in the tree"
[[ $out != *Testing* ]] || fail "quillex tested a file in the tree"
[[ ! -e $tmp/tree/quillex.log ]] || fail "quillex -R -l 0 wrote a log in the tree"

# ---- timing ---------------------------------------------------------------

now_us() { # EPOCHREALTIME is seconds with six decimals; the point is the locale's
    local t=$EPOCHREALTIME
    printf '%s\n' "${t/[.,]/}"
}

# One command of a set, by name; every output goes to the null device.
run_named() { # name, dir
    local dir=$2
    case $1 in
        quillex) run_quillex "$dir" -l 0 >/dev/null 2>&1 ;;
        loop)
            local f
            for f in "$dir"/*.zip; do
                unzip -t "$f" >/dev/null 2>&1
            done
            ;;
        find) find "$dir" -name '*.zip' -exec unzip -t {} \; >/dev/null 2>&1 ;;
        quillex-R) run_quillex "$dir" -R -l 0 >/dev/null 2>&1 ;;
        find-f) find "$dir" -type f >/dev/null 2>&1 ;;
    esac
}

declare -A samples
# Runs the named commands on dir reps times, rotating their order from one
# repetition to the next, and keeps each run's wall-clock microseconds.
time_set() { # dir, names...
    local dir=$1 rep k n name start end
    shift
    local names=("$@")
    for name in "${names[@]}"; do samples[$name]=""; done
    for ((rep = 0; rep < reps; rep++)); do
        for ((k = 0; k < ${#names[@]}; k++)); do
            n=${names[(rep + k) % ${#names[@]}]}
            start=$(now_us)
            run_named "$n" "$dir" || fail "'$n' failed in $dir"
            end=$(now_us)
            samples[$n]+="$((end - start)) "
        done
    done
}

median() { # name
    local sorted
    # shellcheck disable=SC2086
    mapfile -t sorted < <(printf '%s\n' ${samples[$1]} | sort -n)
    local m=${#sorted[@]}
    if ((m % 2)); then
        printf '%s\n' "${sorted[m / 2]}"
    else
        printf '%s\n' "$(((sorted[m / 2 - 1] + sorted[m / 2]) / 2))"
    fi
}

seconds() { # microseconds -> seconds with three decimals
    local ms=$((($1 + 500) / 1000))
    printf '%d.%03d' "$((ms / 1000))" "$((ms % 1000))"
}

ratio_milli() { # a, b -> a/b in thousandths, rounded
    printf '%s\n' "$((($1 * 1000 + $2 / 2) / $2))"
}

verdict() { # value, limit: PASS when value <= limit (both integers)
    if (($1 <= $2)); then printf 'PASS'; else printf 'MISS'; fi
}

print_ratio() { # label, numerator name, denominator name, limit in thousandths or ""
    local r
    r=$(ratio_milli "$(median "$2")" "$(median "$3")")
    printf '  %-24s %d.%03d' "$1" "$((r / 1000))" "$((r % 1000))"
    if [[ -n $4 ]]; then
        printf '   target <= %d.%02d   %s' "$(($4 / 1000))" "$(($4 % 1000 / 10))" "$(verdict "$r" "$4")"
    fi
    printf '\n'
}

label() { # name -> the command it stands for
    case $1 in
        quillex) printf 'quillex -l 0' ;;
        loop) printf 'loop of unzip -t' ;;
        find) printf 'find -exec unzip -t' ;;
        quillex-R) printf 'quillex -R -l 0' ;;
        find-f) printf 'find -type f' ;;
    esac
}

print_medians() { # names...
    local n
    for n in "$@"; do
        printf '  %-24s %8s s   (runs, s: ' "$(label "$n")" "$(seconds "$(median "$n")")"
        local s first=1
        for s in ${samples[$n]}; do
            ((first)) || printf ' '
            first=0
            seconds "$s"
        done
        printf ')\n'
    done
}

printf '\nTiming, %d repetitions each, medians of wall-clock time:\n' "$reps"

time_set "$tmp/small" quillex loop find
printf '\n2,000 small zips:\n'
print_medians quillex loop find
print_ratio "quillex / loop" quillex loop 1050
print_ratio "quillex / find" quillex find ""

time_set "$tmp/large" quillex loop find
printf '\n3 large zips:\n'
print_medians quillex loop find
print_ratio "quillex / loop" quillex loop ""
print_ratio "quillex / find" quillex find ""

time_set "$tmp/tree" quillex-R find-f
printf '\nTree of 100,000 files in 1,000 directories:\n'
print_medians quillex-R find-f
print_ratio "quillex -R / find" quillex-R find-f 2000

# ---- peak memory ----------------------------------------------------------

printf '\nPeak memory of quillex -R -l 0 on the tree:\n'
if [[ -n $gnu_time ]]; then
    kib=$(
        cd "$tmp/tree" &&
            env -u QUILLEX -u COMSPEC HOME="$tmp/home" \
                "$gnu_time" -f %M -o "$tmp/maxrss" "$quillex" -R -l 0 >/dev/null 2>&1 &&
            tail -n 1 "$tmp/maxrss"
    ) || fail "quillex -R -l 0 failed under $gnu_time"
    printf '  maximum resident set   %d KiB (%d.%02d MiB)   target < 8 MiB   %s\n' \
        "$kib" "$((kib / 1024))" "$((kib % 1024 * 100 / 1024))" "$(verdict "$kib" 8191)"
else
    printf '  skipped: no GNU time found (install the "time" package for this figure)\n'
fi
