#include "check/builtin/builtin.h"

#include <cstring>

#include "check/builtin/helpers.h"
#include "check/builtin/source.h"

builtin_format builtin_named(char const* word)
{
    struct name {
        char const* word;
        builtin_format format;
    };
    static name const names[] = {
        {"@zip", builtin_format::zip},     {"@gzip", builtin_format::gzip},
        {"@bzip2", builtin_format::bzip2}, {"@xz", builtin_format::xz},
        {"@zstd", builtin_format::zstd},   {"@7z", builtin_format::sevenz},
    };
    if (word)
        for (name const& n : names)
            if (std::strcmp(word, n.word) == 0)
                return n.format;
    return builtin_format::none;
}

int builtin_check(builtin_format format, int fd, builtin_limits const& limits)
{
    if (int const status = limits_status(limits); status != builtin_sound)
        return status;
    helpers_test const running;
    source src;
    if (int const status = source_open(fd, src); status != builtin_sound)
        return status;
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
    return builtin_cannot;
}
