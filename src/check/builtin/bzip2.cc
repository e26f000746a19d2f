// The bzip2 tester: every block's CRC and each stream's CRC, over
// concatenated streams. As bzip2 -t does, bytes after a sound stream that do
// not begin another one are ignored.
#include <bzlib.h>

#include <algorithm>
#include <vector>

#include "check/builtin/pump.h"
#include "check/builtin/source.h"
#include "check/builtin/split.h"

namespace {

// Ends the decoder however the stream went.
struct bz_decoder {
    bz_stream stream{};
    bool ready = false;

    ~bz_decoder()
    {
        if (ready)
            (void)BZ2_bzDecompressEnd(&stream);
    }
};

enum class stream_end { sound, garbage };

// Decodes one stream from the cursor, leaving the cursor after it.
int check_stream(source_cursor& cursor, bool first, stream_end& end, builtin_limits const& limits)
{
    bz_decoder decoder;
    if (BZ2_bzDecompressInit(&decoder.stream, 0, 0) != BZ_OK)
        return builtin_cannot;
    decoder.ready = true;
    bz_stream& bz = decoder.stream;
    end = stream_end::sound;
    return pump(cursor, pump_unbounded, nullptr, limits,
                [&](unsigned char const* in, std::size_t n, std::size_t& used, unsigned char* out,
                    std::size_t room, std::size_t& produced, bool) {
                    bz.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
                    bz.avail_in = static_cast<unsigned>(n);
                    bz.next_out = reinterpret_cast<char*>(out);
                    bz.avail_out = static_cast<unsigned>(room);
                    int const result = BZ2_bzDecompress(&bz);
                    used = n - bz.avail_in;
                    produced = room - bz.avail_out;
                    if (result == BZ_STREAM_END)
                        return step_result::end;
                    if (result == BZ_DATA_ERROR_MAGIC && !first) {
                        end = stream_end::garbage;
                        return step_result::end;
                    }
                    if (result == BZ_MEM_ERROR)
                        return step_result::cannot;
                    return result == BZ_OK ? step_result::more : step_result::damaged;
                });
}

} // namespace

int check_bzip2(source const& src, builtin_limits const& limits)
{
    thread_local std::vector<unsigned char> buffer;
    source_cursor cursor(src, 0, buffer);
    for (bool first = true; first || cursor.left() > 0; first = false) {
        stream_end end = stream_end::sound;
        int status = bzip2_split_check(src, cursor, limits);
        if (status == split_declined)
            status = check_stream(cursor, first, end, limits);
        if (status != builtin_sound)
            return status;
        if (end == stream_end::garbage)
            break;
    }
    return builtin_sound;
}
