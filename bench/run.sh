#!/usr/bin/env bash
# Measures quillex against the plain ways of doing its job with unzip, gzip,
# bzip2, xz, find and xargs.
#
#   bench/run.sh [path/to/quillex]      (default: build/quillex in the checkout)
#
# The rows come in groups; BENCH_ONLY (a comma-separated list, default all)
# picks some of them, so that a run can be made in parts:
#
#   serial    one test at a time, against a loop of one `unzip -t` per file and
#             find -exec: 2,000 small zips, 3 large zips; the walk of a tree of
#             100,000 empty files against find -type f, and its peak memory
#   parallel  quillex -j 0 (one test per processor) against
#             find -print0 | xargs -0 -n1 -P<processors> unzip -t, and against
#             -j 1: 2,000 small zips, 20 zips of 1 MB, 4 zips of 25 MB
#   tree      a tree of BENCH_TREE_FILES files (default 1,000,000; a multiple
#             of 1,000) in directories of 1,000, one of them a zip: the peak
#             memory of quillex -R -l 0 -j 0, and its walk (the same run with
#             a type that claims no file) against find -type f
#   builtin   the built-in zip tester (@zip) against unzip: 2,000 and 20,000
#             small zips against one `unzip -t '*.zip'` and against quillex with
#             unzip -t; 20 zips of 1 MB and 2 of 25 MB against xargs -P and
#             against a loop of one unzip -t per file
#   formats   @gzip, @bzip2 and @xz at -j 1 against gzip -t, bzip2 -t and xz -t,
#             one file of about 25 MB each
#   peers     the built-ins against the fastest ways there are: 20,000 small zips
#             at -j 0 and -j 1 against ten `unzip -t` at once and one, and
#             against the in-process floor (bench_floor, built beside quillex:
#             libdeflate on all processors and on one), with context switches
#             per file; 672 mixed archives (-E -j 0) against one find | xargs
#             -P pipeline per format at once and against its slowest file
#             alone at -j 0 (the longest single test); one bzip2 of 213 MB of
#             text against lbzip2 -t; one xz
#             of 9 blocks against xz -T0 -t; one gzip against igzip -t; 200
#             zips of 1 MB against xargs -P bsdtar -xOf; 10 zips of 50 MB, 8
#             members each, against the floor
#   7z        the built-in 7z tester (@7z) against 7zz: 2,000 small 7z archives
#             and 2 solid LZMA2 ones of about 25 MB, -j 0 against
#             find -print0 | xargs -0 -n1 -P<processors> 7zz t and -j 1
#             against a loop of one `7zz t` per file
#
# Every collection is built in a temporary directory, before its group, and
# removed after it. The commands of a row are timed side by side, their order
# rotated from one repetition to the next: BENCH_REPS (default 5) times where
# one of them takes several seconds, BENCH_QUICK_REPS (default 11) times where
# each takes a few seconds at most, so that the short ones are less at the
# mercy of whatever else the machine does. Each row prints the medians of wall-clock time, the ratio and PASS or MISS beside
# its target. It is a measurement: a missed target does not change the exit
# status, which is nonzero only when a tool is missing or a command fails.
# The built-in testers are taken from the example configuration shipped in
# doc/, so the rows also show what that file gives.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
quillex=${1:-$repo/build/quillex}
reps=${BENCH_REPS:-5}
quick_reps=${BENCH_QUICK_REPS:-11}
only=${BENCH_ONLY:-serial,parallel,tree,builtin,formats,7z,peers}
tree_files=${BENCH_TREE_FILES:-1000000}
example=$repo/doc/quillex.cfg.example

fail() {
    printf 'bench: %s\n' "$*" >&2
    exit 1
}

[[ -x $quillex && -f $quillex ]] || fail "no quillex executable at '$quillex' (build it, or give its path)"
quillex=$(cd "$(dirname "$quillex")" && pwd)/$(basename "$quillex")
[[ $reps =~ ^[1-9][0-9]*$ ]] || fail "BENCH_REPS must be a positive number, not '$reps'"
[[ $quick_reps =~ ^[1-9][0-9]*$ ]] || fail "BENCH_QUICK_REPS must be a positive number, not '$quick_reps'"
[[ $tree_files =~ ^[1-9][0-9]*000$ ]] || fail "BENCH_TREE_FILES must be a positive multiple of 1000, not '$tree_files'"
[[ -f $example ]] || fail "no example configuration at '$example'"
((BASH_VERSINFO[0] >= 5)) || fail "needs bash 5 or later (for EPOCHREALTIME)"
for group in ${only//,/ }; do
    case $group in
        serial | parallel | tree | builtin | formats | 7z | peers) ;;
        *) fail "BENCH_ONLY: no group '$group' (serial, parallel, tree, builtin, formats, 7z, peers)" ;;
    esac
done
for tool in find unzip zip gzip bzip2 xz cp mkdir touch tee xargs sort seq head base64 mktemp rm nproc; do
    command -v "$tool" >/dev/null || fail "'$tool' is not installed"
done
cores=$(nproc)

wanted() { # group
    [[ ,$only, == *,$1,* ]]
}
if wanted 7z; then
    command -v 7zz >/dev/null || fail "'7zz' is not installed (the 7z group needs it)"
fi

# Peak memory comes from GNU time's %M (maximum resident set size, KiB).
gnu_time=$(type -P time || true)
if [[ -n $gnu_time ]] && ! "$gnu_time" -f %M -o /dev/null true >/dev/null 2>&1; then
    gnu_time=""
fi

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
mkdir "$tmp/src"

# quillex reads quillex.cfg from its current directory, then from HOME and
# QUILLEX. Each run gets a HOME of its own and no QUILLEX: home/ is empty (the
# built-in default, Zip tested by unzip -t), home-builtin/ holds the example
# configuration (the built-in testers), home-none/ one type that claims no
# file (a walk that tests nothing).
mkdir "$tmp/home" "$tmp/home-builtin" "$tmp/home-none"
cp -- "$example" "$tmp/home-builtin/quillex.cfg"
printf 'NAME None\nEXTENSION .NOSUCH\nTESTCOMMAND unzip -t\n' >"$tmp/home-none/quillex.cfg"

# The subshell sets the environment itself and becomes quillex, so that a
# row does not also time the start of a program such as env(1).
run_quillex() { # home, dir, options...
    local home=$1 dir=$2
    shift 2
    (cd "$dir" && unset QUILLEX COMSPEC && export HOME="$tmp/$home" && exec "$quillex" "$@")
}

# ---- the collections ------------------------------------------------------

# One small archive of a few text files.
for i in 1 2 3; do
    seq -f "entry $i line %g" 1 40 >"$tmp/src/part$i.txt"
done
(cd "$tmp/src" && zip -q small.zip part1.txt part2.txt part3.txt)

# Copies of file under the names read from standard input, 500 at a time.
copy_to_names() { # file
    # shellcheck disable=SC2016 # the script is the child shell's, with its own "$@"
    xargs -n 500 sh -c 'tee -- "$@" <"$0" >/dev/null' "$1"
}

make_small() { # dir, count: count copies of the small archive
    mkdir -- "$1"
    for ((i = 1; i <= $2; i++)); do
        printf '%s/archive%05d.zip\n' "$1" "$i"
    done | copy_to_names "$tmp/src/small.zip"
}

# Data that takes real work to decode and still shrinks: numbered text, then
# base64 of random bytes; compressed, it comes to about the given number of MB.
make_data() { # file, MB
    local lines=$(($2 * 13500)) random=$(($2 * 945000))
    {
        seq -f "record %08g of the benchmark data" 1 "$lines"
        head -c "$random" /dev/urandom | base64
    } >"$1"
}

make_zips() { # dir, count, MB of data each
    mkdir -- "$1"
    local i
    for ((i = 1; i <= $2; i++)); do
        (
            make_data "$1/data$i.dat" "$3"
            cd "$1" && zip -q "zip$i.zip" "data$i.dat" && rm -- "data$i.dat"
        ) &
    done
    wait
}

# The tree of the walk: 10 directories each holding 99 more, 100 empty files
# in each of the 1,000.
make_walk_tree() { # dir
    mkdir -- "$1"
    (
        cd "$1"
        printf '%s\n' d{0..9} d{0..9}/s{01..99} | xargs mkdir
        printf '%s\n' d{0..9}/f{001..100}.txt d{0..9}/s{01..99}/f{001..100}.txt | xargs touch
    )
}

# The large tree: directories of 1,000 files, 999 of them empty and one a
# copy of the small zip, 100 directories under each top one.
make_big_tree() { # dir, files
    local leaves=$(($2 / 1000)) i
    mkdir -- "$1"
    (
        cd "$1"
        for ((i = 0; i < leaves; i++)); do
            if ((i % 100 == 0)); then printf 'd%03d\n' "$((i / 100))"; fi
            printf 'd%03d/s%02d\n' "$((i / 100))" "$((i % 100))"
        done | xargs mkdir
        local leaf
        for ((i = 0; i < leaves; i++)); do
            printf -v leaf 'd%03d/s%02d' "$((i / 100))" "$((i % 100))"
            printf '%s\n' "$leaf"/f{001..999}.txt
        done | xargs touch
        for ((i = 0; i < leaves; i++)); do
            printf 'd%03d/s%02d/a.zip\n' "$((i / 100))" "$((i % 100))"
        done | copy_to_names "$tmp/src/small.zip"
    )
}

sizes() { # dir: the count and total size of its files
    printf '%d files, %d bytes' "$(find "$1" -type f | wc -l)" "$(find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')"
}

# ---- checks that quillex really does the work ------------------------------

check_quillex_run() { # home, dir, expected good count, options...
    local home=$1 dir=$2 good=$3 out
    shift 3
    out=$(run_quillex "$home" "$dir" "$@") || fail "quillex $* failed in $dir"
    [[ $out == *"Total Good: $good "* && $out == *"Total Bad: 0 "* ]] ||
        fail "quillex $* in $dir did not report $good good files: $(tail -n 3 <<<"$out")"
    [[ ! -e $dir/quillex.log ]] || fail "quillex $* wrote a log in $dir"
}

check_walk_only() { # home, dir, options...
    local home=$1 dir=$2 out
    shift 2
    out=$(run_quillex "$home" "$dir" "$@") || fail "quillex $* failed in $dir"
    [[ $out != *Testing* ]] || fail "quillex $* tested a file in $dir"
    [[ ! -e $dir/quillex.log ]] || fail "quillex $* wrote a log in $dir"
}

# ---- timing ---------------------------------------------------------------

now_us() { # EPOCHREALTIME is seconds with six decimals; the point is the locale's
    local t=$EPOCHREALTIME
    printf '%s\n' "${t/[.,]/}"
}

# One command of a set, by name; every output goes to the null device.
run_named() { # name, dir
    local dir=$2
    case $1 in
        quillex) run_quillex home "$dir" -l 0 ;;
        quillex-j0) run_quillex home "$dir" -l 0 -j 0 ;;
        quillex-j1) run_quillex home "$dir" -l 0 -j 1 ;;
        builtin-j0) run_quillex home-builtin "$dir" -l 0 -j 0 ;;
        builtin-j1) run_quillex home-builtin "$dir" -l 0 -j 1 ;;
        loop)
            local f
            for f in "$dir"/*.zip; do
                unzip -t "$f" || return
            done
            ;;
        find) find "$dir" -name '*.zip' -exec unzip -t {} \; ;;
        xargs) find "$dir" -name '*.zip' -print0 | xargs -0 -n1 -P"$cores" unzip -t ;;
        unzip-all) (cd "$dir" && unzip -t '*.zip') ;;
        quillex-R) run_quillex home "$dir" -R -l 0 ;;
        walk-j0) run_quillex home-none "$dir" -R -l 0 -j 0 ;;
        find-f) find "$dir" -type f ;;
        gzip-t) gzip -t "$dir"/*.gz ;;
        bzip2-t) bzip2 -t "$dir"/*.bz2 ;;
        xz-t) xz -t "$dir"/*.xz ;;
        mixed-E) run_quillex home-builtin "$dir" -l 0 -E -j 0 ;;
        longest-j0) run_quillex home-builtin "$tmp/longest" -l 0 -j 0 ;;
        unzip-ten) unzip_ten "$dir" ;;
        six-pipes) six_pipes "$dir" ;;
        floor-all) "$floor" "$cores" "$dir" ;;
        floor-1) "$floor" 1 "$dir" ;;
        lbzip2-t) lbzip2 -t -n"$cores" "$dir"/*.bz2 ;;
        xz-T0-t) xz -T0 -t "$dir"/*.xz ;;
        igzip-t) igzip -t "$dir"/*.gz ;;
        bsdtar) find "$dir" -name '*.zip' -print0 | xargs -0 -n1 -P"$cores" bsdtar -xOf ;;
        loop-7z)
            local f
            for f in "$dir"/*.7z; do
                7zz t "$f" || return
            done
            ;;
        xargs-7z) find "$dir" -name '*.7z' -print0 | xargs -0 -n1 -P"$cores" 7zz t ;;
    esac >/dev/null 2>&1
}

# Ten `unzip -t` at once, each on the names ending in one digit.
unzip_ten() { # dir
    local d pids=()
    for d in 0 1 2 3 4 5 6 7 8 9; do
        (cd "$1" && unzip -t "*$d.zip") &
        pids+=($!)
    done
    for d in "${pids[@]}"; do wait "$d" || return; done
}

# One find | xargs -P pipeline per format, all at once.
six_pipes() { # dir
    local pids=() p
    find "$1" -name '*.zip' -print0 | xargs -0 -n1 -P"$cores" unzip -t &
    pids+=($!)
    find "$1" -name '*.gz' -print0 | xargs -0 -n1 -P"$cores" gzip -t &
    pids+=($!)
    find "$1" -name '*.bz2' -print0 | xargs -0 -n1 -P"$cores" bzip2 -t &
    pids+=($!)
    find "$1" -name '*.xz' -print0 | xargs -0 -n1 -P"$cores" xz -t &
    pids+=($!)
    find "$1" -name '*.zst' -print0 | xargs -0 -n1 -P"$cores" zstd -q -t &
    pids+=($!)
    find "$1" -name '*.7z' -print0 | xargs -0 -n1 -P"$cores" 7zz t -bso0 &
    pids+=($!)
    for p in "${pids[@]}"; do wait "$p" || return; done
}

label() { # name -> the command it stands for
    case $1 in
        quillex) printf 'quillex -l 0' ;;
        quillex-j0) printf 'quillex -l 0 -j 0' ;;
        quillex-j1) printf 'quillex -l 0 -j 1' ;;
        builtin-j0) printf 'quillex -l 0 -j 0, built-in' ;;
        builtin-j1) printf 'quillex -l 0 -j 1, built-in' ;;
        loop) printf 'loop of unzip -t' ;;
        find) printf 'find -exec unzip -t' ;;
        xargs) printf 'xargs -P%d unzip -t' "$cores" ;;
        unzip-all) printf "unzip -t '*.zip'" ;;
        quillex-R) printf 'quillex -R -l 0' ;;
        walk-j0) printf 'quillex -R -l 0 -j 0 (walk)' ;;
        find-f) printf 'find -type f' ;;
        gzip-t) printf 'gzip -t' ;;
        bzip2-t) printf 'bzip2 -t' ;;
        xz-t) printf 'xz -t' ;;
        mixed-E) printf 'quillex -l 0 -E -j 0, built-in' ;;
        longest-j0) printf 'its slowest file alone, -j 0 (%s)' "$longest_name" ;;
        unzip-ten) printf "ten unzip -t '*N.zip' at once" ;;
        six-pipes) printf 'six find | xargs -P%d TOOL -t' "$cores" ;;
        floor-all) printf 'floor, libdeflate on %d threads' "$cores" ;;
        floor-1) printf 'floor, libdeflate on 1 thread' ;;
        lbzip2-t) printf 'lbzip2 -t -n%d' "$cores" ;;
        xz-T0-t) printf 'xz -T0 -t' ;;
        igzip-t) printf 'igzip -t' ;;
        bsdtar) printf 'xargs -P%d bsdtar -xOf' "$cores" ;;
        loop-7z) printf 'loop of 7zz t' ;;
        xargs-7z) printf 'xargs -P%d 7zz t' "$cores" ;;
    esac
}

declare -A samples
# Runs the named commands on dir count times, rotating their order from one
# repetition to the next, and keeps each run's wall-clock microseconds.
time_set() { # count, dir, names...
    local count=$1 dir=$2 rep k n name start end
    shift 2
    local names=("$@")
    for name in "${names[@]}"; do samples[$name]=""; done
    for ((rep = 0; rep < count; rep++)); do
        for ((k = 0; k < ${#names[@]}; k++)); do
            n=${names[(rep + k) % ${#names[@]}]}
            start=$(now_us)
            run_named "$n" "$dir" || fail "'$(label "$n")' failed in $dir"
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
    printf '  %-36s %d.%03d' "$1" "$((r / 1000))" "$((r % 1000))"
    if [[ -n $4 ]]; then
        printf '   target <= %d.%03d   %s' "$(($4 / 1000))" "$(($4 % 1000))" "$(verdict "$r" "$4")"
    fi
    printf '\n'
}

print_medians() { # names...
    local n
    for n in "$@"; do
        printf '  %-36s %8s s   (runs, s: ' "$(label "$n")" "$(seconds "$(median "$n")")"
        local s first=1
        for s in ${samples[$n]}; do
            ((first)) || printf ' '
            first=0
            seconds "$s"
        done
        printf ')\n'
    done
}

# Peak resident memory of one quillex run, with a target in KiB.
print_peak() { # home, dir, limit KiB (the value must stay below it), options...
    local home=$1 dir=$2 limit=$3 kib
    shift 3
    if [[ -z $gnu_time ]]; then
        printf '  peak memory: skipped, no GNU time found (install the "time" package)\n'
        return
    fi
    kib=$(
        cd "$dir" &&
            env -u QUILLEX -u COMSPEC HOME="$tmp/$home" \
                "$gnu_time" -f %M -o "$tmp/maxrss" "$quillex" "$@" >/dev/null 2>&1 &&
            tail -n 1 "$tmp/maxrss"
    ) || fail "quillex $* failed under $gnu_time"
    printf '  %-36s %d KiB (%d.%02d MiB)   target < %d MiB   %s\n' "peak memory, quillex $*" \
        "$kib" "$((kib / 1024))" "$((kib % 1024 * 100 / 1024))" "$((limit / 1024))" "$(verdict "$kib" "$((limit - 1))")"
}

printf 'quillex: %s\nmachine: %d processors online; medians of wall-clock time, each row side by side\n' \
    "$quillex" "$cores"

# ---- serial: one test at a time ---------------------------------------------

if wanted serial; then
    printf '\n== serial ==\n'
    make_small "$tmp/small" 2000
    # Three large archives: half numbered text, half base64 of random bytes.
    mkdir "$tmp/large"
    for i in 1 2 3; do
        {
            seq -f "record %08g of the large benchmark archive" 1 240000
            head -c 7500000 /dev/urandom | base64
        } >"$tmp/src/large$i.dat"
        (cd "$tmp/src" && zip -q "$tmp/large/large$i.zip" "large$i.dat")
        rm -- "$tmp/src/large$i.dat"
    done
    make_walk_tree "$tmp/walk"
    printf 'small: %s; large: %s; walk: %s\n' "$(sizes "$tmp/small")" "$(sizes "$tmp/large")" "$(sizes "$tmp/walk")"
    check_quillex_run home "$tmp/small" 2000 -l 0
    check_quillex_run home "$tmp/large" 3 -l 0
    check_walk_only home "$tmp/walk" -R -l 0

    time_set "$reps" "$tmp/small" quillex loop find
    printf '\n2,000 small zips:\n'
    print_medians quillex loop find
    print_ratio "quillex / loop" quillex loop 1050
    print_ratio "quillex / find" quillex find ""

    time_set "$quick_reps" "$tmp/large" quillex loop find
    printf '\n3 large zips:\n'
    print_medians quillex loop find
    print_ratio "quillex / loop" quillex loop ""
    print_ratio "quillex / find" quillex find ""

    time_set "$quick_reps" "$tmp/walk" quillex-R find-f
    printf '\nTree of 100,000 files in 1,000 directories, none an archive:\n'
    print_medians quillex-R find-f
    print_ratio "quillex -R / find" quillex-R find-f 2000
    print_peak home "$tmp/walk" 8192 -R -l 0
    rm -rf -- "$tmp/small" "$tmp/large" "$tmp/walk"
fi

# ---- parallel: outside testers, many at once --------------------------------

if wanted parallel; then
    printf '\n== parallel ==\n'
    make_small "$tmp/small" 2000
    make_zips "$tmp/mb1" 20 1
    make_zips "$tmp/mb25" 4 25
    printf 'small: %s; 1 MB: %s; 25 MB: %s\n' "$(sizes "$tmp/small")" "$(sizes "$tmp/mb1")" "$(sizes "$tmp/mb25")"
    check_quillex_run home "$tmp/small" 2000 -l 0 -j 0
    check_quillex_run home "$tmp/mb1" 20 -l 0 -j 0
    check_quillex_run home "$tmp/mb25" 4 -l 0 -j 0

    printf '\n2,000 small zips, unzip -t:\n'
    time_set "$quick_reps" "$tmp/small" quillex-j0 xargs
    print_medians quillex-j0 xargs
    print_ratio "-j 0 / xargs -P" quillex-j0 xargs 700
    time_set "$reps" "$tmp/small" quillex-j0 quillex-j1
    print_medians quillex-j0 quillex-j1
    print_ratio "-j 0 / -j 1" quillex-j0 quillex-j1 ""

    time_set "$quick_reps" "$tmp/mb1" quillex-j0 xargs quillex-j1
    printf '\n20 zips of 1 MB, unzip -t:\n'
    print_medians quillex-j0 xargs quillex-j1
    print_ratio "-j 0 / xargs -P" quillex-j0 xargs 1000
    print_ratio "-j 0 / -j 1" quillex-j0 quillex-j1 250

    time_set "$quick_reps" "$tmp/mb25" quillex-j0 xargs quillex-j1
    printf '\n4 zips of 25 MB, unzip -t:\n'
    print_medians quillex-j0 xargs quillex-j1
    print_ratio "-j 0 / xargs -P" quillex-j0 xargs 1000
    print_ratio "-j 0 / -j 1" quillex-j0 quillex-j1 ""
    rm -rf -- "$tmp/small" "$tmp/mb1" "$tmp/mb25"
fi

# ---- tree: a large walk -------------------------------------------------------

if wanted tree; then
    printf '\n== tree ==\n'
    printf 'Building a tree of %d files ...\n' "$tree_files"
    make_big_tree "$tmp/big" "$tree_files"
    found=$(find "$tmp/big" -type f | wc -l)
    ((found == tree_files)) || fail "the tree has $found files, not $tree_files"
    zips=$((tree_files / 1000))
    check_quillex_run home "$tmp/big" "$zips" -R -l 0 -j 0
    check_walk_only home-none "$tmp/big" -R -l 0 -j 0

    printf '\nTree of %d files in %d directories, %d of them zips:\n' "$tree_files" \
        "$(find "$tmp/big" -mindepth 1 -type d | wc -l)" "$zips"
    print_peak home "$tmp/big" 32768 -R -l 0 -j 0
    time_set "$quick_reps" "$tmp/big" walk-j0 find-f
    print_medians walk-j0 find-f
    print_ratio "walk / find -type f" walk-j0 find-f 2000
    rm -rf -- "$tmp/big"
fi

# ---- builtin: @zip against unzip ----------------------------------------------

if wanted builtin; then
    printf '\n== builtin ==\n'
    make_small "$tmp/small" 2000
    make_small "$tmp/small20k" 20000
    make_zips "$tmp/mb1" 20 1
    make_zips "$tmp/mb25" 2 25
    printf 'small: %s; 20,000 small: %s; 1 MB: %s; 25 MB: %s\n' "$(sizes "$tmp/small")" \
        "$(sizes "$tmp/small20k")" "$(sizes "$tmp/mb1")" "$(sizes "$tmp/mb25")"
    check_quillex_run home-builtin "$tmp/small" 2000 -l 0 -j 0
    check_quillex_run home-builtin "$tmp/small20k" 20000 -l 0 -j 0
    check_quillex_run home-builtin "$tmp/mb1" 20 -l 0 -j 0
    check_quillex_run home-builtin "$tmp/mb25" 2 -l 0 -j 1

    for set in small:2,000 small20k:20,000; do
        printf '\n%s small zips:\n' "${set#*:}"
        time_set "$quick_reps" "$tmp/${set%%:*}" builtin-j0 unzip-all
        print_medians builtin-j0 unzip-all
        print_ratio "@zip -j 0 / unzip -t '*.zip'" builtin-j0 unzip-all 500
        time_set "$reps" "$tmp/${set%%:*}" builtin-j0 quillex
        print_medians builtin-j0 quillex
        print_ratio "@zip -j 0 / quillex unzip -t" builtin-j0 quillex 20
    done

    for set in mb1:'20 zips of 1 MB' mb25:'2 zips of 25 MB'; do
        time_set "$quick_reps" "$tmp/${set%%:*}" builtin-j0 xargs builtin-j1 loop
        printf '\n%s:\n' "${set#*:}"
        print_medians builtin-j0 xargs builtin-j1 loop
        print_ratio "@zip -j 0 / xargs -P" builtin-j0 xargs 500
        print_ratio "@zip -j 1 / loop of unzip -t" builtin-j1 loop 800
    done
    rm -rf -- "$tmp/small" "$tmp/small20k" "$tmp/mb1" "$tmp/mb25"
fi

# ---- formats: @gzip, @bzip2, @xz against their own tools ---------------------

if wanted formats; then
    printf '\n== formats ==\n'
    mkdir "$tmp/gz" "$tmp/bz2" "$tmp/xz"
    make_data "$tmp/src/stream.dat" 25
    gzip -6 -c "$tmp/src/stream.dat" >"$tmp/gz/stream.dat.gz" &
    bzip2 -9 -c "$tmp/src/stream.dat" >"$tmp/bz2/stream.dat.bz2" &
    xz -3 -T1 -c "$tmp/src/stream.dat" >"$tmp/xz/stream.dat.xz" &
    wait
    rm -- "$tmp/src/stream.dat"
    printf 'gz: %s; bz2: %s; xz: %s\n' "$(sizes "$tmp/gz")" "$(sizes "$tmp/bz2")" "$(sizes "$tmp/xz")"
    for format in gz:gzip bz2:bzip2 xz:xz; do
        dir=$tmp/${format%%:*}
        tool=${format#*:}
        check_quillex_run home-builtin "$dir" 1 -l 0 -j 1
        time_set "$quick_reps" "$dir" builtin-j1 "$tool-t"
        printf '\nOne %s file of 25 MB:\n' "$tool"
        print_medians builtin-j1 "$tool-t"
        print_ratio "@$tool -j 1 / $tool -t" builtin-j1 "$tool-t" 1000
    done
    rm -rf -- "$tmp/gz" "$tmp/bz2" "$tmp/xz"
fi

# ---- peers: the fastest ways there are, and the floor -------------------------

# Data as make_data makes it, by KB.
make_data_kb() { # file, KB
    local lines=$(($2 * 13500 / 1024)) random=$(($2 * 945000 / 1024))
    {
        seq -f "record %08g of the benchmark data" 1 "$lines"
        head -c "$random" /dev/urandom | base64
    } >"$1"
}

# Writes the archive of data in one format; name is the archive's path
# without its extension.
compress_as() { # format, data file, name
    case $1 in
        zip) (cd "$(dirname "$2")" && zip -q "$3.zip" "$(basename "$2")") ;;
        gz) gzip -6 -c "$2" >"$3.gz" ;;
        bz2) bzip2 -9 -c "$2" >"$3.bz2" ;;
        xz) xz -3 -T1 -c "$2" >"$3.xz" ;;
        zst) zstd -q -3 -c "$2" >"$3.zst" ;;
        7z) 7zz a -bso0 -bsp0 "$3.7z" "$2" ;;
    esac
}

# The mixed collection: for each of the six formats, 100 archives of 16 KB
# of data, 8 of 256 KB, 3 of 1 MB and one of 16 MB: 672 files.
make_mixed() { # dir
    mkdir -- "$1" "$tmp/mixsrc"
    local kb format i
    for kb in 16 256 1024 16384; do
        make_data_kb "$tmp/mixsrc/d$kb.dat" "$kb"
    done
    for format in zip gz bz2 xz zst 7z; do
        for kb in 16 256 1024 16384; do
            compress_as "$format" "$tmp/mixsrc/d$kb.dat" "$tmp/mixsrc/a$kb-$format" &
        done
    done
    wait
    for format in zip gz bz2 xz zst 7z; do
        for i in $(seq -w 1 100); do printf '%s/s%s-%s.%s\n' "$1" "$i" "$format" "$format"; done |
            copy_to_names "$tmp/mixsrc/a16-$format.$format"
        for i in 1 2 3 4 5 6 7 8; do cp -- "$tmp/mixsrc/a256-$format.$format" "$1/m$i-$format.$format"; done
        for i in 1 2 3; do cp -- "$tmp/mixsrc/a1024-$format.$format" "$1/l$i-$format.$format"; done
        cp -- "$tmp/mixsrc/a16384-$format.$format" "$1/huge-$format.$format"
    done
    rm -rf -- "$tmp/mixsrc"
}

# Zips of members: count zips, each of members members of KB of data.
make_member_zips() { # dir, count, members, KB each
    mkdir -- "$1"
    local i
    for ((i = 1; i <= $2; i++)); do
        (
            mkdir "$1/src$i"
            local k
            for ((k = 1; k <= $3; k++)); do make_data_kb "$1/src$i/member$k.dat" "$4"; done
            cd "$1/src$i" && zip -q "../zip$i.zip" member*.dat && cd .. && rm -rf -- "src$i"
        ) &
    done
    wait
}

# Context switches of one built-in run per file, from perf where its
# software counters work, else GNU time's voluntary and involuntary ones.
print_switches() { # dir, files, limit in thousandths or "", options...
    local dir=$1 files=$2 limit=$3 count="" how
    shift 3
    if command -v perf >/dev/null && perf stat -x, -e context-switches -o "$tmp/perf.out" true >/dev/null 2>&1 &&
        awk -F, '$3 == "context-switches" && $1 ~ /^[0-9]+$/ { found = 1 } END { exit !found }' "$tmp/perf.out"; then
        how="perf stat -e context-switches"
        (cd "$dir" && env -u QUILLEX -u COMSPEC HOME="$tmp/home-builtin" \
            perf stat -x, -e context-switches -o "$tmp/perf.out" -- "$quillex" "$@" >/dev/null 2>&1) ||
            fail "quillex $* failed under perf"
        count=$(awk -F, '$3 == "context-switches" { print $1 }' "$tmp/perf.out")
    elif [[ -n $gnu_time ]]; then
        how="GNU time, voluntary + involuntary"
        (cd "$dir" && env -u QUILLEX -u COMSPEC HOME="$tmp/home-builtin" \
            "$gnu_time" -f '%w %c' -o "$tmp/time.out" "$quillex" "$@" >/dev/null 2>&1) ||
            fail "quillex $* failed under $gnu_time"
        count=$(awk 'END { print $1 + $2 }' "$tmp/time.out")
    else
        printf '  context switches: skipped, neither perf nor GNU time works here\n'
        return
    fi
    local per=$(((count * 1000 + files / 2) / files))
    printf '  %-36s %d in all, %d.%03d per file (%s)' "context switches, quillex $*" "$count" \
        "$((per / 1000))" "$((per % 1000))" "$how"
    if [[ -n $limit ]]; then
        printf '   target < %d.%03d   %s' "$((limit / 1000))" "$((limit % 1000))" "$(verdict "$per" "$((limit - 1))")"
    fi
    printf '\n'
}

if wanted peers; then
    printf '\n== peers ==\n'
    floor=$(dirname "$quillex")/bench_floor
    [[ -x $floor ]] || fail "no bench_floor beside quillex at '$floor' (cmake --build builds it)"
    for tool in lbzip2 igzip bsdtar zstd 7zz perf; do
        [[ $tool == perf ]] || command -v "$tool" >/dev/null || fail "'$tool' is not installed"
    done

    make_small "$tmp/small20k" 20000
    check_quillex_run home-builtin "$tmp/small20k" 20000 -l 0 -j 0
    printf '\n20,000 small zips:\n'
    time_set "$quick_reps" "$tmp/small20k" builtin-j0 unzip-ten floor-all
    print_medians builtin-j0 unzip-ten floor-all
    print_ratio "@zip -j 0 / ten unzip -t" builtin-j0 unzip-ten 500
    print_ratio "@zip -j 0 / floor" builtin-j0 floor-all 2000
    time_set "$reps" "$tmp/small20k" builtin-j1 unzip-all floor-1
    print_medians builtin-j1 unzip-all floor-1
    print_ratio "@zip -j 1 / unzip -t '*.zip'" builtin-j1 unzip-all 600
    print_ratio "@zip -j 1 / floor on 1 thread" builtin-j1 floor-1 1500
    print_switches "$tmp/small20k" 20000 100 -l 0 -j 1
    print_switches "$tmp/small20k" 20000 "" -l 0 -j 0
    rm -rf -- "$tmp/small20k"

    make_mixed "$tmp/mixed"
    # The longest single test: of the largest file of each format, the one
    # that takes longest checked alone, split over idle threads where it can be.
    mkdir "$tmp/longest" "$tmp/alone"
    longest_name="" longest_us=0
    for f in "$tmp"/mixed/huge-*; do
        cp -- "$f" "$tmp/alone/"
        start=$(now_us)
        run_quillex home-builtin "$tmp/alone" -l 0 -j 0 >/dev/null 2>&1 || fail "quillex failed on $f alone"
        took=$(($(now_us) - start))
        if ((took > longest_us)); then longest_us=$took longest_name=$(basename "$f"); fi
        rm -f -- "$tmp/alone/$(basename "$f")"
    done
    rmdir "$tmp/alone"
    cp -- "$tmp/mixed/$longest_name" "$tmp/longest/"
    check_quillex_run home-builtin "$tmp/mixed" 672 -l 0 -E -j 0
    printf '\nMixed collection: %s:\n' "$(sizes "$tmp/mixed")"
    time_set "$reps" "$tmp/mixed" mixed-E six-pipes longest-j0
    print_medians mixed-E six-pipes longest-j0
    print_ratio "-E -j 0 / six pipelines" mixed-E six-pipes 600
    print_ratio "-E -j 0 / slowest file alone" mixed-E longest-j0 1300
    rm -rf -- "$tmp/mixed" "$tmp/longest"

    # 213 MB of text, as bzip2 -9 and as xz -T0 (blocks of 24 MiB) write it.
    mkdir "$tmp/bigbz2" "$tmp/bigxz"
    {
        seq -f "record %08g of the benchmark data" 1 3200000
        head -c 72000000 /dev/urandom | base64
    } >"$tmp/src/text.dat"
    bzip2 -9 -c "$tmp/src/text.dat" >"$tmp/bigbz2/text.dat.bz2" &
    xz -T0 -c "$tmp/src/text.dat" >"$tmp/bigxz/text.dat.xz" &
    wait
    rm -- "$tmp/src/text.dat"
    check_quillex_run home-builtin "$tmp/bigbz2" 1 -l 0 -j 0
    check_quillex_run home-builtin "$tmp/bigxz" 1 -l 0 -j 0
    printf '\nOne bzip2 of 213 MB of text (%s):\n' "$(sizes "$tmp/bigbz2")"
    time_set "$reps" "$tmp/bigbz2" builtin-j0 lbzip2-t builtin-j1
    print_medians builtin-j0 lbzip2-t builtin-j1
    print_ratio "@bzip2 -j 0 / lbzip2 -t" builtin-j0 lbzip2-t 1200
    print_ratio "@bzip2 -j 0 / -j 1" builtin-j0 builtin-j1 ""
    printf '\nOne xz of %s blocks, from xz -T0 (%s):\n' \
        "$(xz --robot -l "$tmp/bigxz/text.dat.xz" | awk -F'\t' '$1 == "totals" { print $3 }')" "$(sizes "$tmp/bigxz")"
    time_set "$reps" "$tmp/bigxz" builtin-j0 xz-T0-t builtin-j1
    print_medians builtin-j0 xz-T0-t builtin-j1
    print_ratio "@xz -j 0 / xz -T0 -t" builtin-j0 xz-T0-t 1100
    print_ratio "@xz -j 0 / -j 1" builtin-j0 builtin-j1 ""
    rm -rf -- "$tmp/bigbz2" "$tmp/bigxz"

    mkdir "$tmp/gz"
    make_data "$tmp/src/stream.dat" 25
    gzip -6 -c "$tmp/src/stream.dat" >"$tmp/gz/stream.dat.gz"
    rm -- "$tmp/src/stream.dat"
    check_quillex_run home-builtin "$tmp/gz" 1 -l 0 -j 1
    printf '\nOne gzip of %s:\n' "$(sizes "$tmp/gz")"
    time_set "$quick_reps" "$tmp/gz" builtin-j1 igzip-t
    print_medians builtin-j1 igzip-t
    print_ratio "@gzip -j 1 / igzip -t" builtin-j1 igzip-t ""
    rm -rf -- "$tmp/gz"

    make_zips "$tmp/mb1" 200 1
    check_quillex_run home-builtin "$tmp/mb1" 200 -l 0 -j 0
    printf '\n200 zips of 1 MB:\n'
    time_set "$quick_reps" "$tmp/mb1" builtin-j0 bsdtar
    print_medians builtin-j0 bsdtar
    print_ratio "@zip -j 0 / xargs -P bsdtar" builtin-j0 bsdtar 350
    rm -rf -- "$tmp/mb1"

    make_member_zips "$tmp/mb50" 10 8 6400
    check_quillex_run home-builtin "$tmp/mb50" 10 -l 0 -j 0
    printf '\n10 zips of 50 MB, 8 members each (%s):\n' "$(sizes "$tmp/mb50")"
    time_set "$quick_reps" "$tmp/mb50" builtin-j0 floor-all
    print_medians builtin-j0 floor-all
    print_ratio "@zip -j 0 / floor" builtin-j0 floor-all 1000
    rm -rf -- "$tmp/mb50"
fi

# ---- 7z: @7z against 7zz -----------------------------------------------------

if wanted 7z; then
    printf '\n== 7z ==\n'
    (cd "$tmp/src" && 7zz a -bso0 small.7z part1.txt part2.txt part3.txt)
    mkdir "$tmp/small7z" "$tmp/mb25-7z"
    for ((i = 1; i <= 2000; i++)); do
        printf '%s/archive%05d.7z\n' "$tmp/small7z" "$i"
    done | copy_to_names "$tmp/src/small.7z"
    for i in 1 2; do
        (
            make_data "$tmp/src/data7z$i.dat" 25
            cd "$tmp/src" && 7zz a -bso0 -m0=LZMA2 -ms=on "$tmp/mb25-7z/large$i.7z" "data7z$i.dat" &&
                rm -- "data7z$i.dat"
        ) &
    done
    wait
    printf 'small: %s; 25 MB: %s\n' "$(sizes "$tmp/small7z")" "$(sizes "$tmp/mb25-7z")"
    check_quillex_run home-builtin "$tmp/small7z" 2000 -l 0 -j 0
    check_quillex_run home-builtin "$tmp/mb25-7z" 2 -l 0 -j 1

    for set in small7z:'2,000 small 7z archives' mb25-7z:'2 solid LZMA2 7z archives of 25 MB'; do
        time_set "$quick_reps" "$tmp/${set%%:*}" builtin-j0 xargs-7z builtin-j1 loop-7z
        printf '\n%s:\n' "${set#*:}"
        print_medians builtin-j0 xargs-7z builtin-j1 loop-7z
        print_ratio "@7z -j 0 / xargs -P 7zz t" builtin-j0 xargs-7z 500
        print_ratio "@7z -j 1 / loop of 7zz t" builtin-j1 loop-7z 1000
    done
    rm -rf -- "$tmp/small7z" "$tmp/mb25-7z"
fi
