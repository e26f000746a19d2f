# shellcheck shell=bash
# Shared by the tests of the many-machine scripts: sourced, not run.
# Expects $quillex (the built program) and $data (the directory with good.zip).

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Exits 77 (ctest's skip) naming the first of the tools that is missing.
require_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "skipped: $tool is not installed"
            exit 77
        fi
    done
}

# A scratch directory, removed at the end, and a home without a configuration.
make_scratch() {
    tmp=$(mktemp -d)
    export HOME=$tmp/home
    unset QUILLEX COMSPEC PARALLEL
    mkdir "$HOME"
}

# Removes the scratch directory, or keeps it (QUILLEX_KEEP_TMP set) to look at.
remove_scratch() {
    if [ -n "${QUILLEX_KEEP_TMP:-}" ]; then
        echo "kept $tmp" >&2
    else
        rm -rf -- "$tmp"
    fi
}

# Stops the daemons a test started, by their pids, and waits for them.
stop_pids() {
    local pid
    for pid in "$@"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "$@"; do
        wait "$pid" 2>/dev/null || true
    done
}

# A loopback port nobody listens on now.
free_port() {
    perl -MIO::Socket::INET -e '
        my $s = IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0) or die "$!\n";
        print $s->sockport, "\n";'
}

# Waits until a file exists, at most the given seconds (default 60): the
# state the test waits for, never a fixed pause.
wait_for_file() {
    local file=$1 limit=${2:-60} waited=0
    while [ ! -e "$file" ]; do
        [ "$waited" -lt $((limit * 20)) ] || fail "'$file' did not appear within $limit seconds"
        sleep 0.05
        waited=$((waited + 1))
    done
}

# A collection of good and cut zips over several directories, with names
# that reach the shell and the list (blanks, quotes, a brace, a newline, bytes
# that are not UTF-8, a leading "-"), and what a walk of quillex -R leaves
# alone: a dot directory, a dot file, a link to a directory, a file of no
# configured type; and what it tests although it is no regular file. Sizes
# differ, so that shards are packed by bytes.
# Prints nothing; the expected counts are those of one quillex -R run.
make_collection() {
    local coll=$1 good=$data/good.zip
    local odd="it's \$HOME \"q\" * \$(false) {} {.}"
    local newline=$'line\nend.zip' latin=$'caf\xe9.zip'
    mkdir -p "$coll/alpha/deep" "$coll/beta" "$coll/$odd" "$coll/empty" "$coll/.hidden" "$coll/big"
    cp "$good" "$coll/alpha/a.zip"
    head -c 40 "$good" >"$coll/alpha/deep/cut.zip"
    cp "$good" "$coll/beta/b.zip"
    cp "$good" "$coll/beta/C.ZIP"
    head -c 60 "$good" >"$coll/beta/$latin"
    head -c 60 "$good" >"$coll/$odd/bad one.zip"
    cp "$good" "$coll/$odd/ok.zip"
    head -c 50 "$good" >"$coll/$odd/$newline"
    cp "$good" "$coll/top.zip"
    head -c 30 "$good" >"$coll/-dash.zip"
    head -c 30 "$good" >"$coll/.hidden/h.zip"
    head -c 30 "$good" >"$coll/beta/.dot.zip"
    cp "$good" "$coll/beta/wide.zipx"
    cp "$good" "$coll/beta/not.zip.txt"
    echo notes >"$coll/beta/notes.txt"
    ln -s alpha "$coll/link to alpha"
    # Tested by the walk, as entries that are not directories: a link to a
    # file, and a pipe and a dangling link, which are locked.
    ln -s b.zip "$coll/beta/link.zip"
    mkfifo "$coll/beta/pipe.zip"
    ln -s gone "$coll/beta/gone.zip"
    # A large sound one and a large cut one: a zip padded by its comment.
    local i
    for i in 1 2 3; do
        head -c 200000 /dev/zero >"$tmp/pad"
        (cd "$tmp" && rm -f "big$i.zip" && zip -q -0 -z "big$i.zip" pad <<<"comment $i") >/dev/null
        cp "$tmp/big$i.zip" "$coll/big/big$i.zip"
    done
    head -c 150000 "$tmp/big1.zip" >"$coll/big/cutbig.zip"
    rm -f "$tmp/pad" "$tmp"/big?.zip
}

# The part of a report's summary that the cluster's totals add up.
whole_summary() {
    jq -c 'select(has("summary")) | .summary | {files, good, bad, removed, types}' "$1"
}

# The totals without what only the cluster's line has.
cluster_part() {
    jq -c '{files, good, bad, removed, types}' "$1"
}

# Every file below a directory, by its path there, sorted; NUL-free output
# through od so that names with line ends compare too.
tree_of() {
    (cd "$1" && find . -type f -print0 | sort -z | od -An -c)
}
