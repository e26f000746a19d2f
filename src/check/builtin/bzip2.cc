// The bzip2 tester: every block's CRC and each stream's CRC, over
// concatenated streams. As bzip2 -t does, bytes after a sound stream that do
// not begin another one are ignored.
#include <algorithm>
#include <vector>

#include "check/builtin/budget.h"
#include "check/builtin/bzip2_decoder.h"
#include "check/builtin/codecs.h"
#include "check/builtin/internal.h"
#include "check/builtin/pump.h"
#include "check/builtin/split.h"

step_result bzip2_answer(int answer)
{
    switch (answer) {
    case BZ_OK:
        return step_result::more;
    case BZ_STREAM_END:
        return step_result::end;
    case BZ_DATA_ERROR: // a block or stream CRC that fails, data that does not decode
    case BZ_DATA_ERROR_MAGIC: // not a bzip2 stream
        return step_result::damaged;
    case BZ_MEM_ERROR: // no memory for the decoder
    case BZ_PARAM_ERROR:
    case BZ_SEQUENCE_ERROR:
    default:
        break;
    }
    return step_result::cannot;
}

namespace {

// The memory the decoder of the stream at the cursor takes, from the block
// size of its header (libbz2: 100 kB and four bytes for each byte of a
// block); 0 for a header that is not one, which the decoder refuses.
std::uint64_t stream_need(source_cursor& cursor, std::uint64_t bound)
{
    std::uint64_t const at = cursor.offset();
    unsigned char const* p = nullptr;
    bool const read = bound >= 4 && cursor.take(4, p) == builtin_status::sound;
    cursor.seek(at);
    if (!read || p[0] != 'B' || p[1] != 'Z' || p[2] != 'h' || p[3] < '1' || p[3] > '9')
        return 0;
    return 100000 + 4 * 100000 * std::uint64_t(p[3] - '0');
}

} // namespace

builtin_status bzip2_data(source_cursor& cursor, std::uint64_t bound, std::uint32_t* crc,
    builtin_limits const& limits, bool after_stream, bool& ended_in_other_bytes)
{
    ended_in_other_bytes = false;
    budget_claim claim;
    if (std::uint64_t const need = stream_need(cursor, bound); need > 0)
        if (builtin_status const status = budget_acquire(need, limits, claim);
            status != builtin_status::sound)
            return status;
    bz_decoder decoder;
    if (!decoder.start())
        return builtin_status::cannot;
    return pump(cursor, bound, crc, limits,
        [&](unsigned char const* in, std::size_t n, std::size_t& used, unsigned char* out, std::size_t room,
            std::size_t& produced, bool) {
            int const result = decoder.step(in, n, used, out, room, produced);
            // Other bytes after a sound stream end the file.
            if (result == BZ_DATA_ERROR_MAGIC && after_stream) {
                ended_in_other_bytes = true;
                return step_result::end;
            }
            return bzip2_answer(result);
        });
}

builtin_status check_bzip2(source const& src, builtin_limits const& limits)
{
    thread_local std::vector<unsigned char> buffer;
    source_cursor cursor(src, 0, buffer);
    for (bool first = true; first || cursor.left() > 0; first = false) {
        bool other_bytes = false;
        builtin_status status = bzip2_split_check(src, cursor, limits);
        if (status == split_declined)
            status = bzip2_data(cursor, pump_unbounded, nullptr, limits, !first, other_bytes);
        if (status != builtin_status::sound)
            return status;
        if (other_bytes)
            break;
    }
    return builtin_status::sound;
}
