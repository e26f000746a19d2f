// The gzip tester: every member's header, deflate data, CRC-32 and length.
// Judged the way gzip -t judges: bytes after a sound member that do not start
// another one are ignored, and the other formats gzip reads are not judged.
#include <algorithm>
#include <vector>

#include "check/builtin/codecs.h"
#include "check/builtin/internal.h"

namespace {

constexpr unsigned char flag_text = 0x01;
constexpr unsigned char flag_header_crc = 0x02;
constexpr unsigned char flag_extra = 0x04;
constexpr unsigned char flag_name = 0x08;
constexpr unsigned char flag_comment = 0x10;
constexpr unsigned char flags_known = flag_text | flag_header_crc | flag_extra | flag_name | flag_comment;

enum class start { gzip, other_format, not_gzip };

// What the bytes at a member's start are, as gzip tells them apart.
start start_of(unsigned char const* p, std::size_t n, bool first)
{
    if (n >= 2 && p[0] == 0x1f && (p[1] == 0x8b || p[1] == 0x9e))
        return start::gzip;
    // compress, pack and LZH data, which gzip also decodes.
    if (n >= 2 && p[0] == 0x1f && (p[1] == 0x9d || p[1] == 0x1e || p[1] == 0xa0))
        return start::other_format;
    // gzip reads a zip's first member, but only at the start of the file.
    if (first && n >= 4 && p[0] == 'P' && p[1] == 'K' && p[2] == 3 && p[3] == 4)
        return start::other_format;
    return start::not_gzip;
}

// Skips a zero-ended field of the header, adding it to the header's CRC.
builtin_status skip_string(source_cursor& cursor, std::uint32_t& header_crc)
{
    for (;;) {
        unsigned char const* p = nullptr;
        if (builtin_status const status = cursor.take(1, p); status != builtin_status::sound)
            return status;
        header_crc = crc32_of(header_crc, p, 1);
        if (*p == 0)
            return builtin_status::sound;
    }
}

// Checks the member at the cursor, leaving the cursor after it.
builtin_status check_member(source_cursor& cursor, builtin_limits const& limits)
{
    unsigned char const* p = nullptr;
    if (builtin_status const status = cursor.take(10, p); status != builtin_status::sound)
        return status;
    unsigned char const method = p[2];
    unsigned char const flags = p[3];
    if (method != 8 || (flags & ~flags_known) != 0)
        return builtin_status::damaged;
    std::uint32_t header_crc = crc32_of(0, p, 10);
    if (flags & flag_extra) {
        if (builtin_status const status = cursor.take(2, p); status != builtin_status::sound)
            return status;
        header_crc = crc32_of(header_crc, p, 2);
        std::size_t const length = get16(p);
        if (builtin_status const status = cursor.take(length, p); status != builtin_status::sound)
            return status;
        header_crc = crc32_of(header_crc, p, length);
    }
    if (flags & flag_name)
        if (builtin_status const status = skip_string(cursor, header_crc); status != builtin_status::sound)
            return status;
    if (flags & flag_comment)
        if (builtin_status const status = skip_string(cursor, header_crc); status != builtin_status::sound)
            return status;
    if (flags & flag_header_crc) {
        if (builtin_status const status = cursor.take(2, p); status != builtin_status::sound)
            return status;
        if (get16(p) != (header_crc & 0xffff))
            return builtin_status::damaged;
    }
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    if (builtin_status const status = inflate_raw(cursor, UINT64_MAX, &crc, size, limits);
        status != builtin_status::sound)
        return status;
    if (builtin_status const status = cursor.take(8, p); status != builtin_status::sound)
        return status;
    if (get32(p) != crc || get32(p + 4) != static_cast<std::uint32_t>(size))
        return builtin_status::damaged;
    return builtin_status::sound;
}

} // namespace

builtin_status check_gzip(source const& src, builtin_limits const& limits)
{
    thread_local std::vector<unsigned char> buffer;
    source_cursor cursor(src, 0, buffer);
    for (bool first = true;; first = false) {
        std::uint64_t const at = cursor.offset();
        unsigned char const* p = nullptr;
        std::size_t const n = static_cast<std::size_t>(std::min<std::uint64_t>(cursor.left(), 4));
        if (builtin_status const status = cursor.take(n, p); status != builtin_status::sound)
            return status;
        if (n == 0)
            return first ? builtin_status::damaged : builtin_status::sound;
        switch (start_of(p, n, first)) {
        case start::other_format:
            return builtin_status::cannot;
        case start::not_gzip:
            // gzip waits for a second magic byte after a lone first one.
            if (n == 1 && p[0] == 0x1f)
                return builtin_status::damaged;
            return first ? builtin_status::damaged : builtin_status::sound;
        case start::gzip:
            break;
        }
        cursor.seek(at);
        if (builtin_status const status = check_member(cursor, limits); status != builtin_status::sound)
            return status;
    }
}
