// Raw deflate streams, shared by the zip and gzip testers.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <vector>

#include "check/builtin/codecs.h"

// What an error of ISA-L's inflate says of the data: the one table of the
// deflate decoding. An error not listed as damage is one it cannot judge.
static builtin_status isal_answer(int result)
{
    switch (result) {
    case ISAL_INVALID_BLOCK: // data that does not decode
    case ISAL_INVALID_SYMBOL:
    case ISAL_INVALID_LOOKBACK: // a distance before the start of the data
    case ISAL_INVALID_WRAPPER: // not read here: raw deflate has no wrapper
    case ISAL_INCORRECT_CHECKSUM:
        return builtin_status::damaged;
    case ISAL_NEED_DICT: // a preset dictionary, which a zip or gzip member never has
    case ISAL_UNSUPPORTED_METHOD:
    default:
        break;
    }
    return builtin_status::cannot;
}

// ISA-L's streaming inflate decodes large members in about two thirds of
// zlib's time. Its state, a window and tables of some 85 KiB, is one per
// thread and made ready again for each stream. When a stream ends, the
// bytes given to ISA-L and not used are those left in its input and the
// whole bytes left in its bit buffer (ISA-L 2.30 keeps them there; later
// versions hand them back to the input and empty the buffer), some of them
// perhaps given in an earlier call; the cursor moves back over them all.
builtin_status inflate_raw(source_cursor& cursor, std::uint64_t bound, std::uint32_t* crc,
    std::uint64_t& size, builtin_limits const& limits, output_sink const* sink)
{
    thread_local std::vector<inflate_state> holder(1);
    inflate_state& state = holder.front();
    isal_inflate_init(&state);
    state.crc_flag = ISAL_DEFLATE;
    unsigned char* const out = output_buffer();
    if (crc)
        *crc = 0;
    size = 0;
    std::uint64_t left = bound;
    for (;;) {
        unsigned char const* in = nullptr;
        std::size_t n = 0;
        if (builtin_status const status = cursor.take_some(left, in, n); status != builtin_status::sound)
            return status;
        if (n == 0)
            return builtin_status::damaged;
        left -= n;
        state.next_in = const_cast<unsigned char*>(in);
        state.avail_in = static_cast<std::uint32_t>(n);
        do {
            std::uint32_t const offered = state.avail_in;
            state.next_out = out;
            state.avail_out = static_cast<std::uint32_t>(source_block);
            int const result = isal_inflate(&state);
            std::size_t const produced = source_block - state.avail_out;
            if (crc)
                *crc = crc32_of(*crc, out, produced);
            size += produced;
            if (sink && produced > 0)
                if (builtin_status const status = sink->put(sink->context, out, produced);
                    status != builtin_status::sound)
                    return status;
            if (result != ISAL_DECOMP_OK)
                return isal_answer(result);
            if (state.block_state == ISAL_BLOCK_FINISH) {
                cursor.put_back(state.avail_in + static_cast<std::uint32_t>(state.read_in_length / 8));
                return builtin_status::sound;
            }
            // A decoder that takes and gives nothing would never end: no
            // verdict on data it cannot get through.
            if (produced == 0 && state.avail_in == offered && offered > 0)
                return builtin_status::cannot;
            if (builtin_status const status = limits_status(limits); status != builtin_status::sound)
                return status;
        } while (state.avail_out == 0 || state.avail_in > 0);
    }
}
