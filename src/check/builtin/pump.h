// Feeding a decoding library from a cursor, a block at a time, for the
// testers whose data a library decodes in pieces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "check/builtin/codecs.h"

/// What one call of a decoder made of its input.
enum class step_result { more, end, damaged, cannot };

/// A bound for data that runs to the end of the file.
constexpr std::uint64_t pump_unbounded = std::numeric_limits<std::uint64_t>::max();

/// Feeds up to bound bytes from the cursor through step, which decodes them
/// into this thread's output buffer and says when the data has ended. step
/// is called as step(in, n, used, out, room, produced, last), last when the
/// input has run out. When crc is given it becomes the CRC-32 of the decoded
/// data. Leaves the cursor after the data. Returns builtin_status::sound,
/// builtin_status::damaged (bad data, or the input ending first), builtin_status::cannot,
/// builtin_status::io_error or a limit's status.
template <typename Step>
builtin_status pump(
    source_cursor& cursor, std::uint64_t bound, std::uint32_t* crc, builtin_limits const& limits, Step step)
{
    unsigned char* const out = output_buffer();
    if (crc)
        *crc = 0;
    std::uint64_t left = bound;
    for (;;) {
        unsigned char const* in = nullptr;
        std::size_t n = 0;
        if (builtin_status const status = cursor.take_some(left, in, n); status != builtin_status::sound)
            return status;
        left -= n;
        bool const last = n == 0;
        std::size_t used = 0;
        std::size_t produced = 0;
        do {
            std::size_t in_used = 0;
            step_result const result = step(in + used, n - used, in_used, out, source_block, produced, last);
            used += in_used;
            if (crc)
                *crc = crc32_of(*crc, out, produced);
            if (result == step_result::end) {
                cursor.put_back(n - used);
                return builtin_status::sound;
            }
            if (result == step_result::damaged)
                return builtin_status::damaged;
            if (result == step_result::cannot)
                return builtin_status::cannot;
            if (builtin_status const status = limits_status(limits); status != builtin_status::sound)
                return status;
            // The input has run out before the data's end.
            if (last && in_used == 0 && produced == 0)
                return builtin_status::damaged;
        } while (used < n || produced == source_block || last);
    }
}
