// The xz tester: liblzma decodes every stream of the file (and the .lzma and
// .lz files xz -t also reads), checking each block's check and the index.

#include <vector>

#include "check/builtin/lzma_data.h"
#include "check/builtin/pump.h"
#include "check/builtin/source.h"
#include "check/builtin/split.h"

// Dictionaries beyond this are not set up; xz's own presets stay far below.
static constexpr std::uint64_t memory_limit = std::uint64_t{1} << 30;

int lzma_data(lzma_stream& s, source_cursor& cursor, std::uint64_t bound, std::uint32_t* crc,
              builtin_limits const& limits, bool& unchecked)
{
    return pump(cursor, bound, crc, limits,
                [&](unsigned char const* in, std::size_t n, std::size_t& used, unsigned char* out,
                    std::size_t room, std::size_t& produced, bool last) {
                    s.next_in = in;
                    s.avail_in = n;
                    s.next_out = out;
                    s.avail_out = room;
                    lzma_ret const result = lzma_code(&s, last ? LZMA_FINISH : LZMA_RUN);
                    used = n - s.avail_in;
                    produced = room - s.avail_out;
                    switch (result) {
                    case LZMA_OK:
                        return step_result::more;
                    case LZMA_STREAM_END:
                        return step_result::end;
                    case LZMA_UNSUPPORTED_CHECK:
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
}

int check_xz(source const& src, builtin_limits const& limits)
{
    thread_local std::vector<unsigned char> buffer;
    source_cursor cursor(src, 0, buffer);
    lzma_stream strm = LZMA_STREAM_INIT;
    std::uint32_t const flags = LZMA_CONCATENATED | LZMA_TELL_UNSUPPORTED_CHECK;
    split_lease lease;
    if (!xz_split_decoder(src, strm, memory_limit, flags, lease) &&
        lzma_auto_decoder(&strm, memory_limit, flags) != LZMA_OK)
        return builtin_cannot;
    struct ender {
        lzma_stream& strm;
        ~ender() { lzma_end(&strm); }
    } const end_decoder{strm};
    bool unchecked = false;
    int const status = lzma_data(strm, cursor, pump_unbounded, nullptr, limits, unchecked);
    return status == builtin_sound && unchecked ? builtin_cannot : status;
}
