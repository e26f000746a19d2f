// The 7z tester: libarchive's 7-Zip reader decodes every entry's data, which
// decodes every folder and checks its CRCs. libarchive reads through the
// source, never through the descriptor's file position.
//
// libarchive is loaded at the first 7z check, not linked: it brings libxml2,
// ICU and more along, whose loading would cost every run of the program a
// few milliseconds whether it checks a 7z or not. When it cannot be loaded
// (the library is not installed, or lacks a function used here), every 7z
// check is 81, cannot judge: the archive is never called damaged for it.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "check/builtin/source.h"

#ifndef QUILLEX_LIBARCHIVE_SONAME
#define QUILLEX_LIBARCHIVE_SONAME "libarchive.so.13"
#endif

namespace {

// The functions of libarchive this tester calls, looked up by name.
struct libarchive_calls {
    decltype(&archive_read_new) read_new;
    decltype(&archive_read_free) read_free;
    decltype(&archive_read_support_format_7zip) support_format_7zip;
    decltype(&archive_read_set_read_callback) set_read_callback;
    decltype(&archive_read_set_seek_callback) set_seek_callback;
    decltype(&archive_read_set_skip_callback) set_skip_callback;
    decltype(&archive_read_set_callback_data) set_callback_data;
    decltype(&archive_read_open1) open1;
    decltype(&archive_read_next_header) next_header;
    decltype(&archive_read_data_block) data_block;
    decltype(&archive_entry_is_encrypted) entry_is_encrypted;
    decltype(&archive_error_string) error_string;
    decltype(&archive_errno) error_number;
};

template <typename Function>
bool look_up(void* library, char const* name, Function& to)
{
    void* const address = dlsym(library, name);
    to = reinterpret_cast<Function>(address);
    return address != nullptr;
}

// libarchive's functions, loaded once for the whole program by whichever
// thread checks a 7z first; null when the library cannot be loaded. The
// library stays loaded until the program ends.
libarchive_calls const* libarchive()
{
    static std::once_flag once;
    static libarchive_calls calls;
    static bool loaded = false;
    std::call_once(once, [] {
        void* library = dlopen(QUILLEX_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            library = dlopen("libarchive.so", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        libarchive_calls c{};
        bool const all = look_up(library, "archive_read_new", c.read_new) &&
                         look_up(library, "archive_read_free", c.read_free) &&
                         look_up(library, "archive_read_support_format_7zip", c.support_format_7zip) &&
                         look_up(library, "archive_read_set_read_callback", c.set_read_callback) &&
                         look_up(library, "archive_read_set_seek_callback", c.set_seek_callback) &&
                         look_up(library, "archive_read_set_skip_callback", c.set_skip_callback) &&
                         look_up(library, "archive_read_set_callback_data", c.set_callback_data) &&
                         look_up(library, "archive_read_open1", c.open1) &&
                         look_up(library, "archive_read_next_header", c.next_header) &&
                         look_up(library, "archive_read_data_block", c.data_block) &&
                         look_up(library, "archive_entry_is_encrypted", c.entry_is_encrypted) &&
                         look_up(library, "archive_error_string", c.error_string) &&
                         look_up(library, "archive_errno", c.error_number);
        if (!all) {
            dlclose(library);
            return;
        }
        calls = c;
        loaded = true;
    });
    return loaded ? &calls : nullptr;
}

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
int failure_status(libarchive_calls const& la, archive* a, reader const& r)
{
    if (r.io_error)
        return builtin_io_error;
    char const* const text = la.error_string(a);
    if (text) {
        static char const* const cannot[] = {"nsupported", "ncrypted", "assphrase", "not supported", "ultivolume"};
        for (char const* word : cannot)
            if (std::strstr(text, word))
                return builtin_cannot;
    }
    if (la.error_number(a) == ENOMEM)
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
    libarchive_calls const* const calls = libarchive();
    if (!calls)
        return builtin_cannot;
    libarchive_calls const& la = *calls;
    reader r{&src, 0, &scratch};
    archive* const a = la.read_new();
    if (!a)
        return builtin_cannot;
    struct ender {
        libarchive_calls const& la;
        archive* a;
        ~ender() { la.read_free(a); }
    } const end_reader{la, a};
    la.support_format_7zip(a);
    la.set_read_callback(a, read_block);
    la.set_seek_callback(a, seek_to);
    la.set_skip_callback(a, skip_over);
    la.set_callback_data(a, &r);
    if (la.open1(a) != ARCHIVE_OK)
        return failure_status(la, a, r);
    int verdict = builtin_sound;
    for (;;) {
        archive_entry* entry = nullptr;
        int const next = la.next_header(a, &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next != ARCHIVE_OK)
            return failure_status(la, a, r);
        if (la.entry_is_encrypted(entry)) {
            verdict = builtin_cannot;
            continue;
        }
        for (;;) {
            void const* block = nullptr;
            std::size_t size = 0;
            la_int64_t at = 0;
            int const got = la.data_block(a, &block, &size, &at);
            if (got == ARCHIVE_EOF)
                break;
            if (got != ARCHIVE_OK)
                return failure_status(la, a, r);
            if (int const status = limits_status(limits); status != builtin_sound)
                return status;
        }
    }
    return verdict;
}
