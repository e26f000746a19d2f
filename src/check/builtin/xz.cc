// The xz tester: liblzma decodes every stream of the file (and the .lzma and
// .lz files xz -t also reads), checking each block's check and the index.
#include <lzma.h>

#include <vector>

#include "check/builtin/source.h"

// Dictionaries beyond this are not set up; xz's own presets stay far below.
static constexpr std::uint64_t memory_limit = std::uint64_t{1} << 30;

int check_xz(source const& src, builtin_limits const& limits)
{
    thread_local std::vector<unsigned char> buffer;
    source_cursor cursor(src, 0, buffer);
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_auto_decoder(&strm, memory_limit, LZMA_CONCATENATED | LZMA_TELL_UNSUPPORTED_CHECK) != LZMA_OK)
        return builtin_cannot;
    struct ender {
        lzma_stream& strm;
        ~ender() { lzma_end(&strm); }
    } const end_decoder{strm};
    unsigned char* const out = output_buffer();
    bool unchecked = false;
    lzma_action action = LZMA_RUN;
    for (;;) {
        if (strm.avail_in == 0 && action == LZMA_RUN) {
            unsigned char const* in = nullptr;
            std::size_t n = 0;
            if (int const status = cursor.take_some(source_block, in, n); status != builtin_sound)
                return status;
            strm.next_in = in;
            strm.avail_in = n;
            if (n == 0)
                action = LZMA_FINISH;
        }
        strm.next_out = out;
        strm.avail_out = source_block;
        switch (lzma_code(&strm, action)) {
        case LZMA_OK:
            break;
        case LZMA_STREAM_END:
            return unchecked ? builtin_cannot : builtin_sound;
        case LZMA_UNSUPPORTED_CHECK:
            // The data is still decoded; only its check cannot be verified.
            unchecked = true;
            break;
        case LZMA_MEM_ERROR:
        case LZMA_MEMLIMIT_ERROR:
        case LZMA_OPTIONS_ERROR:
            return builtin_cannot;
        default:
            return builtin_damaged;
        }
        if (int const status = limits_status(limits); status != builtin_sound)
            return status;
    }
}
