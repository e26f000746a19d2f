// Large bzip2 and xz streams, and zips of large members, checked on the
// test's thread and idle ones (see helpers.h). Each gives the verdict a
// single-threaded check would: what the split cannot judge for certain it
// leaves to that check.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <functional>

#include "check/builtin/budget.h"
#include "check/builtin/source.h"

/// What bzip2_split_check returns when it did not judge the stream.
constexpr builtin_status split_declined = builtin_status::declined;

/// Streams from this many bytes on are split when threads are idle.
constexpr std::uint64_t bzip2_split_least = 512 * 1024;
constexpr std::uint64_t xz_split_least = 512 * 1024;
/// bzip2 streams from this many bytes on are split also when no thread is idle at their start.
constexpr std::uint64_t bzip2_split_alone_least = 4 * 1024 * 1024;

/// Checks the bzip2 stream at the cursor by its blocks, each decoded on its
/// own, on this thread and idle ones; every block's CRC and the stream's
/// combined CRC are checked. Returns builtin_status::sound with the cursor after
/// the stream, builtin_status::io_error or a limit's status; split_declined, with
/// the cursor where it was, when the stream is small, no thread is idle,
/// or anything about it did not decode cleanly: a block boundary found in
/// the compressed bits may be a false one, so only the single-threaded
/// decode may call a stream damaged.
[[nodiscard]] builtin_status bzip2_split_check(
    source const& src, source_cursor& cursor, builtin_limits const& limits);

/// Threads lent to a test and the memory claimed for their decoders,
/// given back when the lease ends (after the decoder using them).
class split_lease {
public:
    split_lease() = default;
    split_lease(split_lease const&) = delete;
    split_lease& operator=(split_lease const&) = delete;
    ~split_lease();

    std::uint32_t lent = 0; // threads lent beside the test's own
    budget_claim memory;
};

/// Sets strm up as liblzma's threaded decoder of the .xz file src (with
/// memlimit and flags as for a single-threaded one) when it pays: the file
/// is large, its first block records its sizes (without them the decoder
/// cannot split it), and threads are idle and memory free for their blocks.
/// The memory of the whole decoder, the test's own thread's included, is
/// claimed in lease. Returns false, strm untouched and nothing held, when
/// the file is to be decoded on one thread.
[[nodiscard]] bool xz_split_decoder(
    source const& src, lzma_stream& strm, std::uint64_t memlimit, std::uint32_t flags, split_lease& lease);

/// Runs work(i, t) for every i below count on this thread (t 0) and on idle
/// ones lent to it (t from 1), at most threads in all, each taking the next
/// i; a lent thread is taken only with each bytes of memory free for it.
/// Returns how many threads ran the work: 1 when none was lent.
unsigned split_run(std::size_t count, unsigned threads, std::uint64_t each,
    std::function<void(std::size_t i, unsigned t)> const& work);

/// The bzip2 streams judged sound by the split, the xz files decoded on
/// more than one thread and the zips whose members were, since the program
/// started. Exposed for the tests.
[[nodiscard]] std::uint64_t bzip2_split_streams();
[[nodiscard]] std::uint64_t xz_split_files();
[[nodiscard]] std::uint64_t zip_split_archives();

/// Counts a zip whose members were checked on several threads.
void zip_split_counted();
