// An .xz file decoded by liblzma's threaded decoder on the threads lent to
// its test. That decoder splits a stream by its blocks when their headers
// record their sizes, as xz writes them with several threads; it checks
// every block and the index as the single-threaded one does and reports
// the same errors, in the same order.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "check/builtin/helpers.h"
#include "check/builtin/split.h"

namespace {

std::atomic<std::uint64_t> split_files { 0 };

// The first block's header, decoded into block and filters (whose options
// the caller frees): false, with nothing to free, when the file does not
// begin with a block whose header records both its sizes.
bool first_block(source const& src, lzma_block& block, lzma_filter* filters)
{
    std::vector<unsigned char> scratch;
    unsigned char const* head = nullptr;
    if (source_bytes(src, 0, LZMA_STREAM_HEADER_SIZE + 1, scratch, head) != builtin_status::sound)
        return false;
    lzma_stream_flags flags;
    if (lzma_stream_header_decode(&flags, head) != LZMA_OK || head[LZMA_STREAM_HEADER_SIZE] == 0)
        return false;
    std::size_t const header_size = lzma_block_header_size_decode(head[LZMA_STREAM_HEADER_SIZE]);
    unsigned char const* header = nullptr;
    if (source_bytes(src, LZMA_STREAM_HEADER_SIZE, header_size, scratch, header) != builtin_status::sound)
        return false;
    block.version = 1;
    block.check = flags.check;
    block.header_size = static_cast<std::uint32_t>(header_size);
    block.filters = filters;
    // On an error the decoder frees the filters' options itself.
    if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK)
        return false;
    if (block.compressed_size != LZMA_VLI_UNKNOWN && block.uncompressed_size != LZMA_VLI_UNKNOWN)
        return true;
    lzma_filters_free(filters, nullptr);
    return false;
}

} // namespace

split_lease::~split_lease()
{
    for (; lent > 0; --lent)
        helpers_return();
    memory.release();
}

std::uint64_t xz_split_files()
{
    return split_files.load(std::memory_order_relaxed);
}

bool xz_split_decoder(
    source const& src, lzma_stream& strm, std::uint64_t memlimit, std::uint32_t flags, split_lease& lease)
{
    if (src.size < xz_split_least)
        return false;
    lzma_block block {};
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    if (!first_block(src, block, filters))
        return false;
    // Each thread holds a block's input and output whole, beside its
    // decoder; a block of data that does not shrink is as large as its data.
    std::uint64_t const each = 2 * std::max(block.compressed_size, block.uncompressed_size)
        + lzma_raw_decoder_memusage(filters) + 1024 * 1024;
    lzma_filters_free(filters, nullptr);
    // A file of one block keeps one thread busy, whatever is lent.
    std::uint64_t const blocks = src.size / std::max<std::uint64_t>(block.compressed_size, 1);
    while (lease.lent + 1 < blocks && helpers_borrow())
        ++lease.lent;
    // The decoder's memory, the test's own thread's included, is claimed
    // here: with less free, fewer threads.
    while (lease.lent > 0 && !budget_try_acquire(each * (lease.lent + 1), lease.memory)) {
        helpers_return();
        --lease.lent;
    }
    if (lease.lent == 0)
        return false;
    lzma_mt mt {};
    mt.flags = flags;
    mt.threads = lease.lent + 1;
    mt.memlimit_threading = lease.memory.bytes();
    // A block that needs more than one thread's share is refused as the
    // single-threaded decoder refuses it.
    mt.memlimit_stop = std::max(memlimit, lease.memory.bytes());
    mt.timeout = 0;
    if (lzma_stream_decoder_mt(&strm, &mt) != LZMA_OK) {
        for (; lease.lent > 0; --lease.lent)
            helpers_return();
        lease.memory.release();
        return false;
    }
    split_files.fetch_add(1, std::memory_order_relaxed);
    return true;
}
