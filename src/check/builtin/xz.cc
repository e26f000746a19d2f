// The xz tester: liblzma decodes every stream of the file (and the .lzma and
// .lz files xz -t also reads), checking each block's check and the index.
#include <lzma.h>

#include <vector>

#include "check/builtin/pump.h"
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
    bool unchecked = false;
    int const status = pump(cursor, pump_unbounded, nullptr, limits,
                            [&](unsigned char const* in, std::size_t n, std::size_t& used, unsigned char* out,
                                std::size_t room, std::size_t& produced, bool last) {
                                strm.next_in = in;
                                strm.avail_in = n;
                                strm.next_out = out;
                                strm.avail_out = room;
                                lzma_ret const result = lzma_code(&strm, last ? LZMA_FINISH : LZMA_RUN);
                                used = n - strm.avail_in;
                                produced = room - strm.avail_out;
                                switch (result) {
                                case LZMA_OK:
                                    return step_result::more;
                                case LZMA_STREAM_END:
                                    return step_result::end;
                                case LZMA_UNSUPPORTED_CHECK:
                                    // The data is still decoded; only its check cannot be verified.
                                    unchecked = true;
                                    return step_result::more;
                                case LZMA_MEM_ERROR:
                                case LZMA_MEMLIMIT_ERROR:
                                case LZMA_OPTIONS_ERROR:
                                    return step_result::cannot;
                                default:
                                    return step_result::damaged;
                                }
                            });
    return status == builtin_sound && unchecked ? builtin_cannot : status;
}
