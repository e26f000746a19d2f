#!/bin/sh
# Writes the seed corpus of fuzz_sevenz: small 7z archives of the coders and
# layouts the 7z tester reads, made with 7zz.
set -eu
out=$(cd "$(dirname "$0")" && pwd)/corpus/sevenz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
i=0
while [ $i -lt 40 ]; do
    printf 'line %d: archive member header block check\n' $i
    i=$((i + 1))
done >text.txt
printf 'short\n' >short.txt
: >empty
mkdir -p "$out"
make() { # name, 7zz switches...
    name=$1
    shift
    rm -f "$name.7z"
    7zz a -bso0 -bse0 "$@" "$name.7z" text.txt short.txt empty
    cp "$name.7z" "$out/$name.7z"
}
make lzma2
make lzma2-plain -mhc=off
make lzma -mhc=off -m0=LZMA
make copy -mhc=off -m0=Copy
make bzip2 -mhc=off -m0=BZip2
make deflate -mhc=off -m0=Deflate
make deflate64 -mhc=off -m0=Deflate64
make bcj -mhc=off -m0=BCJ -m1=LZMA
make delta -mhc=off -m0=Delta:2 -m1=LZMA2
make bcj-copy -mhc=off -m0=ARM64 -m1=Copy
make nonsolid -ms=off
