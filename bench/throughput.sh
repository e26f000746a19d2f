#!/usr/bin/env bash
# Measures what one core checks per second with each built-in tester: the
# figure to plan a run over many machines with (a host checks about its
# number of cores times as much when the collection has many files).
#
#   bench/throughput.sh [path/to/quillex]   (default: build/quillex in the checkout)
#
# One data file of about BENCH_MB megabytes (default 64: half numbered text,
# half base64 of random bytes, which takes real work to decode and still shrinks) is
# packed once with each format's own tool at its default level: zip, gzip,
# bzip2, xz, zstd, 7-Zip. Each archive is checked alone by quillex -j 1 -l 0
# with the example configuration (doc/quillex.cfg.example, every type on its
# built-in tester), BENCH_REPS times (default 5); the median wall-clock time
# gives the archive's bytes per second and the data's bytes per second.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
quillex=${1:-$repo/build/quillex}
reps=${BENCH_REPS:-5}
mb=${BENCH_MB:-64}
example=$repo/doc/quillex.cfg.example

fail() {
    printf 'throughput: %s\n' "$*" >&2
    exit 1
}

[[ -x $quillex && -f $quillex ]] || fail "no quillex executable at '$quillex' (build it, or give its path)"
quillex=$(cd "$(dirname "$quillex")" && pwd)/$(basename "$quillex")
[[ $reps =~ ^[1-9][0-9]*$ ]] || fail "BENCH_REPS must be a positive number, not '$reps'"
[[ $mb =~ ^[1-9][0-9]*$ ]] || fail "BENCH_MB must be a positive number, not '$mb'"
((BASH_VERSINFO[0] >= 5)) || fail "needs bash 5 or later (for EPOCHREALTIME)"
for tool in zip gzip bzip2 xz zstd 7zz seq head base64 sort awk; do
    command -v "$tool" >/dev/null || fail "'$tool' is not installed"
done

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
mkdir "$tmp/home"
cp -- "$example" "$tmp/home/quillex.cfg"

data=$tmp/data.dat
{
    seq -f "record %08g of the benchmark data" 1 $((mb * 15000))
    head -c $((mb * 375000)) /dev/urandom | base64
} >"$data"
size=$(stat -c %s "$data")

# Each format in a directory of its own, so that a run tests that file alone.
pack() { # name, command...
    mkdir "$tmp/$1"
    "${@:2}"
}
pack zip zip -q -j "$tmp/zip/data.zip" "$data"
pack gzip sh -c 'gzip -c "$1" >"$2"' sh "$data" "$tmp/gzip/data.dat.gz"
pack bzip2 sh -c 'bzip2 -c "$1" >"$2"' sh "$data" "$tmp/bzip2/data.dat.bz2"
pack xz sh -c 'xz -T1 -c "$1" >"$2"' sh "$data" "$tmp/xz/data.dat.xz"
pack zstd sh -c 'zstd -q -c "$1" >"$2"' sh "$data" "$tmp/zstd/data.dat.zst"
pack 7z 7zz a -bd -bso0 -mmt1 "$tmp/7z/data.7z" "$data"

# The median of a run's wall-clock seconds over the repetitions.
median_seconds() { # dir
    local i start end
    for ((i = 0; i < reps; i++)); do
        start=$EPOCHREALTIME
        (cd "$1" && unset QUILLEX COMSPEC && export HOME="$tmp/home" && exec "$quillex" -j 1 -l 0 -d) >"$tmp/out" ||
            fail "quillex failed in $1: $(tail -n 3 "$tmp/out")"
        grep -q 'Good File' "$tmp/out" || fail "the archive in $1 was not found good: $(cat "$tmp/out")"
        end=$EPOCHREALTIME
        echo "$end - $start" | awk '{ printf "%.6f\n", $1 - $3 }'
    done | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

printf 'one core, data of %s bytes, median of %s runs\n\n' "$size" "$reps"
printf '| format | archive bytes | s | archive MB/s | data MB/s |\n|---|---|---|---|---|\n'
for format in zip gzip bzip2 xz zstd 7z; do
    archive=$(find "$tmp/$format" -type f)
    bytes=$(stat -c %s "$archive")
    seconds=$(median_seconds "$tmp/$format")
    awk -v f="$format" -v b="$bytes" -v s="$seconds" -v d="$size" \
        'BEGIN { printf "| %s | %d | %.3f | %.0f | %.0f |\n", f, b, s, b / s / 1e6, d / s / 1e6 }'
done
