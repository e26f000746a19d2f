#include "check/builtin/builtin.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "check/builtin/helpers.h"
#include "check/builtin/internal.h"
#include "check/builtin/lzma_data.h"

builtin_format builtin_named(char const* word)
{
    struct name {
        char const* word;
        builtin_format format;
    };
    static name const names[] = {
        { "@zip", builtin_format::zip },
        { "@gzip", builtin_format::gzip },
        { "@bzip2", builtin_format::bzip2 },
        { "@xz", builtin_format::xz },
        { "@zstd", builtin_format::zstd },
        { "@7z", builtin_format::sevenz },
    };
    if (word)
        for (name const& n : names)
            if (std::strcmp(word, n.word) == 0)
                return n.format;
    return builtin_format::none;
}

namespace {

// What the first bytes of a file say it is.
struct sniffed {
    builtin_format format = builtin_format::none; // a format with a built-in tester
    bool other = false; // a format known here that has none
};

sniffed sniff(unsigned char const* p, std::size_t n)
{
    auto starts = [&](char const* magic, std::size_t length, std::size_t at = 0) {
        return n >= at + length && std::memcmp(p + at, magic, length) == 0;
    };
    sniffed s;
    if (starts("PK\3\4", 4) || starts("PK\5\6", 4) || starts("PK\7\10PK\3\4", 8) || starts("PK00PK\3\4", 8))
        s.format = builtin_format::zip;
    else if (starts("\x1f\x8b", 2))
        s.format = builtin_format::gzip;
    else if (starts("BZh", 3) && n >= 4 && p[3] >= '1' && p[3] <= '9')
        s.format = builtin_format::bzip2;
    else if (starts("\xfd"
                    "7zXZ\0",
                 6)
        || starts("LZIP", 4))
        s.format = builtin_format::xz;
    // zstd frames, skippable frames (magic 0x184d2a50 to 0x184d2a5f) and
    // the legacy frames of zstd before 1.0.
    else if (starts("\x28\xb5\x2f\xfd", 4)
        || (n >= 4 && (p[0] & 0xf0) == 0x50 && starts("\x2a\x4d\x18", 3, 1))
        || (n >= 4 && p[0] >= 0x22 && p[0] <= 0x27 && starts("\xb5\x2f\xfd", 3, 1)))
        s.format = builtin_format::zstd;
    else if (starts("7z\xbc\xaf\x27\x1c", 6))
        s.format = builtin_format::sevenz;
    // lz4 frames and legacy frames, compress, pack, LZH, RAR, cabinet, ARJ and tar.
    else if (starts("\x04\x22\x4d\x18", 4) || starts("\x02\x21\x4c\x18", 4) || starts("\x1f\x9d", 2)
        || starts("\x1f\x1e", 2) || starts("\x1f\xa0", 2) || starts("-lh", 3, 2) || starts("Rar!\x1a\x07", 6)
        || starts("MSCF\0\0\0\0", 8) || starts("\x60\xea", 2) || starts("ustar", 5, 257))
        s.other = true;
    else if (lzma_alone_header(p, n))
        s.format = builtin_format::xz;
    return s;
}

builtin_status check_as(builtin_format format, source const& src, builtin_limits const& limits)
{
    switch (format) {
    case builtin_format::zip:
        return check_zip(src, limits);
    case builtin_format::gzip:
        return check_gzip(src, limits);
    case builtin_format::bzip2:
        return check_bzip2(src, limits);
    case builtin_format::xz:
        return check_xz(src, limits);
    case builtin_format::zstd:
        return check_zstd(src, limits);
    case builtin_format::sevenz:
        return check_sevenz(src, limits);
    case builtin_format::none:
        break;
    }
    return builtin_status::cannot;
}

// What the test of the file on fd found.
builtin_status test_file(builtin_format format, int fd, builtin_limits const& limits)
{
    if (builtin_status const status = limits_status(limits); status != builtin_status::sound)
        return status;
    helpers_test const running;
    source src;
    if (builtin_status const status = source_open(fd, src); status != builtin_status::sound)
        return status;
    if (format == builtin_format::none)
        return builtin_status::cannot;
    // A file whose first bytes say it is of another format is judged as
    // that format by its own tester; one of a format without a tester here
    // cannot be judged. A file of no known format is left to this format's
    // check, which calls it damaged when it is not of the format at all.
    thread_local std::vector<unsigned char> scratch;
    std::size_t const n = static_cast<std::size_t>(std::min<std::uint64_t>(src.size, 512));
    unsigned char const* head = nullptr;
    if (builtin_status const status = source_bytes(src, 0, n, scratch, head); status != builtin_status::sound)
        return status;
    sniffed const s = sniff(head, n);
    if (s.other)
        return builtin_status::cannot;
    if (s.format == builtin_format::none || s.format == format)
        return check_as(format, src, limits);
    builtin_status const status = check_as(s.format, src, limits);
    // gzip reads the first member of a zip and nothing else of it: damage
    // found elsewhere in the zip is not damage gzip -t would report.
    if (format == builtin_format::gzip && s.format == builtin_format::zip
        && status == builtin_status::damaged)
        return builtin_status::cannot;
    return status;
}

} // namespace

int builtin_check(builtin_format format, int fd, builtin_limits const& limits)
{
    return builtin_exit_status(test_file(format, fd, limits));
}
