// Raw deflate streams, shared by the zip and gzip testers.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "check/builtin/source.h"

namespace {

// One inflate state per thread, reset for each stream: setting one up costs
// more than checking a small member.
struct inflater {
    z_stream stream{};
    bool ready = false;

    ~inflater()
    {
        if (ready)
            (void)inflateEnd(&stream);
    }

    bool start()
    {
        if (ready)
            return inflateReset(&stream) == Z_OK;
        ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
        return ready;
    }
};

} // namespace

std::uint32_t crc32_of(std::uint32_t crc, unsigned char const* data, std::size_t n)
{
    return libdeflate_crc32(crc, data, n);
}

unsigned char* output_buffer()
{
    thread_local std::vector<unsigned char> buffer(source_block);
    return buffer.data();
}

int inflate_raw(source_cursor& cursor, std::uint64_t bound, std::uint32_t& crc, std::uint64_t& size,
                builtin_limits const& limits)
{
    thread_local inflater state;
    if (!state.start())
        return builtin_cannot;
    z_stream& z = state.stream;
    unsigned char* const out = output_buffer();
    crc = 0;
    size = 0;
    std::uint64_t left = bound;
    for (;;) {
        unsigned char const* in = nullptr;
        std::size_t n = 0;
        if (int const status = cursor.take_some(static_cast<std::size_t>(std::min<std::uint64_t>(left, source_block)), in, n);
            status != builtin_sound)
            return status;
        if (n == 0)
            return builtin_damaged;
        left -= n;
        z.next_in = const_cast<unsigned char*>(in);
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = out;
            z.avail_out = static_cast<uInt>(source_block);
            int const result = inflate(&z, Z_NO_FLUSH);
            std::size_t const produced = source_block - z.avail_out;
            crc = crc32_of(crc, out, produced);
            size += produced;
            if (result == Z_STREAM_END) {
                cursor.put_back(z.avail_in);
                return builtin_sound;
            }
            if (result != Z_OK && result != Z_BUF_ERROR)
                return result == Z_MEM_ERROR ? builtin_cannot : builtin_damaged;
            if (int const status = limits_status(limits); status != builtin_sound)
                return status;
        } while (z.avail_out == 0);
    }
}
