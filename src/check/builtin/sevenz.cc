// The 7z tester: libarchive's 7-Zip reader decodes every entry's data, which
// decodes every folder and checks its CRCs. libarchive reads through the
// source, never through the descriptor's file position.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "check/builtin/source.h"

namespace {

// What libarchive reads from: the source and a block buffer of its own.
struct reader {
    source const* src;
    std::uint64_t offset = 0;
    std::vector<unsigned char>* scratch;
    bool io_error = false;
};

la_ssize_t read_block(archive*, void* data, void const** block)
{
    reader& r = *static_cast<reader*>(data);
    if (r.offset >= r.src->size)
        return 0;
    std::uint64_t const left = r.src->size - r.offset;
    std::size_t const n = left < source_block ? static_cast<std::size_t>(left) : source_block;
    unsigned char const* bytes = nullptr;
    int const status = source_bytes(*r.src, r.offset, n, *r.scratch, bytes);
    if (status == builtin_io_error) {
        r.io_error = true;
        return -1;
    }
    if (status != builtin_sound)
        return 0;
    r.offset += n;
    *block = bytes;
    return static_cast<la_ssize_t>(n);
}

la_int64_t seek_to(archive*, void* data, la_int64_t offset, int whence)
{
    reader& r = *static_cast<reader*>(data);
    la_int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<la_int64_t>(r.offset);
    else if (whence == SEEK_END)
        base = static_cast<la_int64_t>(r.src->size);
    la_int64_t const to = base + offset;
    if (to < 0)
        return ARCHIVE_FATAL;
    r.offset = static_cast<std::uint64_t>(to);
    return to;
}

la_int64_t skip_over(archive*, void* data, la_int64_t request)
{
    reader& r = *static_cast<reader*>(data);
    std::uint64_t const left = r.offset < r.src->size ? r.src->size - r.offset : 0;
    std::uint64_t const n = static_cast<std::uint64_t>(request) < left ? static_cast<std::uint64_t>(request) : left;
    r.offset += n;
    return static_cast<la_int64_t>(n);
}

// The status for a failed libarchive call: an unreadable file, something the
// reader cannot decode (a method, a filter, a password), or damage.
int failure_status(archive* a, reader const& r)
{
    if (r.io_error)
        return builtin_io_error;
    char const* const text = archive_error_string(a);
    if (text) {
        static char const* const cannot[] = {"nsupported", "ncrypted", "assphrase", "not supported", "ultivolume"};
        for (char const* word : cannot)
            if (std::strstr(text, word))
                return builtin_cannot;
    }
    if (archive_errno(a) == ENOMEM)
        return builtin_cannot;
    return builtin_damaged;
}

// The signature header that starts a 7z archive: libarchive takes it on
// trust, 7-Zip refuses another major version and a start header whose CRC
// does not match.
int check_signature_header(source const& src, std::vector<unsigned char>& scratch)
{
    static unsigned char const signature[] = { '7', 'z', 0xbc, 0xaf, 0x27, 0x1c };
    constexpr std::size_t header_size = 32;
    unsigned char const* p = nullptr;
    if (int const status = source_bytes(src, 0, header_size, scratch, p); status != builtin_sound)
        return status;
    if (!std::equal(signature, signature + sizeof signature, p))
        return builtin_sound; // not at the start: libarchive looks further, as 7-Zip does
    if (p[6] != 0 || get32(p + 8) != crc32_of(0, p + 12, header_size - 12))
        return builtin_damaged;
    return builtin_sound;
}

} // namespace

int check_sevenz(source const& src, builtin_limits const& limits)
{
    thread_local std::vector<unsigned char> scratch;
    if (int const status = check_signature_header(src, scratch); status != builtin_sound)
        return status;
    reader r{&src, 0, &scratch};
    archive* const a = archive_read_new();
    if (!a)
        return builtin_cannot;
    struct ender {
        archive* a;
        ~ender() { archive_read_free(a); }
    } const end_reader{a};
    archive_read_support_format_7zip(a);
    archive_read_set_read_callback(a, read_block);
    archive_read_set_seek_callback(a, seek_to);
    archive_read_set_skip_callback(a, skip_over);
    archive_read_set_callback_data(a, &r);
    if (archive_read_open1(a) != ARCHIVE_OK)
        return failure_status(a, r);
    int verdict = builtin_sound;
    for (;;) {
        archive_entry* entry = nullptr;
        int const next = archive_read_next_header(a, &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next != ARCHIVE_OK)
            return failure_status(a, r);
        if (archive_entry_is_encrypted(entry)) {
            verdict = builtin_cannot;
            continue;
        }
        for (;;) {
            void const* block = nullptr;
            std::size_t size = 0;
            la_int64_t at = 0;
            int const got = archive_read_data_block(a, &block, &size, &at);
            if (got == ARCHIVE_EOF)
                break;
            if (got != ARCHIVE_OK)
                return failure_status(a, r);
            if (int const status = limits_status(limits); status != builtin_sound)
                return status;
        }
    }
    return verdict;
}
