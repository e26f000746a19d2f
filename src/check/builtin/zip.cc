// The zip tester: the end records, every central-directory entry with its
// local header, and every member decoded whole with its CRC-32 compared.
// What counts as damage follows unzip -t, the tester this one stands in for:
// it takes a member's method, CRC and compressed size from the local header
// (from the central directory when a data descriptor follows the data),
// ignores the uncompressed sizes and the central CRC of such a member, and
// warns without failing on mismatched names, on bytes before the archive and
// on a directory that runs into the end record.
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "check/builtin/budget.h"
#include "check/builtin/codecs.h"
#include "check/builtin/internal.h"
#include "check/builtin/lzma_data.h"
#include "check/builtin/pump.h"
#include "check/builtin/split.h"

namespace {

constexpr std::uint32_t sig_local = 0x04034b50;
constexpr std::uint32_t sig_central = 0x02014b50;
constexpr std::uint32_t sig_end = 0x06054b50;
constexpr std::uint32_t sig_end64 = 0x06064b50;
constexpr std::uint32_t sig_locator = 0x07064b50;

constexpr std::size_t end_size = 22;
constexpr std::size_t end64_size = 56;
constexpr std::size_t locator_size = 20;
constexpr std::size_t central_size = 46;
constexpr std::size_t local_size = 30;
constexpr std::size_t max_comment = 65535;
// The shortest data descriptor: CRC and the two sizes, without a signature.
constexpr std::uint64_t min_descriptor = 12;

constexpr std::uint16_t flag_encrypted = 0x0001;
constexpr std::uint16_t flag_lzma_end_marker = 0x0002;
constexpr std::uint16_t flag_descriptor = 0x0008;

enum method : std::uint16_t {
    stored = 0,
    shrunk = 1,
    imploded = 6,
    deflated = 8,
    deflate64 = 9,
    bzip2ed = 12,
    lzma_method = 14,
    zstd_method = 93,
    xz_method = 95,
};

bool decodable(std::uint16_t m)
{
    return m == stored || m == deflated || m == deflate64 || m == bzip2ed || m == lzma_method
        || m == zstd_method || m == xz_method;
}

// Where the central directory lies, from the end records.
struct directory {
    std::uint64_t entries = 0;
    std::uint64_t begin = 0; // where the directory is found, bytes before the archive counted
    std::uint64_t end = 0; // where it ends: the first end record
    std::uint64_t shift = 0; // bytes before the archive, added to every recorded offset
    bool split = false; // the record calls this the last part of a split set
};

// One member, as the central directory records it.
struct entry {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t csize = 0;
    std::uint64_t usize = 0;
    std::uint64_t offset = 0;
};

// The bytes a member's header, data and descriptor take.
struct span {
    std::uint64_t begin;
    std::uint64_t end;
};

// The buffers of one thread, kept between archives.
struct buffers {
    std::vector<unsigned char> scratch;
    std::vector<unsigned char> directory;
    std::vector<unsigned char> data;
    std::vector<unsigned char> output;
    std::vector<span> spans;
};

// Reads the zip64 end record the locator at p points to.
builtin_status read_end64(source const& src, unsigned char const* locator, std::uint64_t locator_at,
    unsigned char const* end, directory& dir, std::vector<unsigned char>& scratch)
{
    std::uint32_t const locator_disk = get32(locator + 4);
    std::uint64_t at = get64(locator + 8);
    std::uint32_t const disks = get32(locator + 16);
    // unzip gives up on a record said to lie past the end of the file, but
    // looks where the record should be when the one pointed at is no record.
    if (at > src.size || src.size - at < end64_size)
        return builtin_status::damaged;
    unsigned char const* p = nullptr;
    builtin_status status = source_bytes(src, at, end64_size, scratch, p);
    if (status != builtin_status::sound)
        return status;
    if (get32(p) != sig_end64) {
        // Bytes before the archive move the record from where the locator says.
        if (locator_at < end64_size)
            return builtin_status::damaged;
        at = locator_at - end64_size;
        if ((status = source_bytes(src, at, end64_size, scratch, p)) != builtin_status::sound)
            return status;
        if (get32(p) != sig_end64)
            return builtin_status::damaged;
    }
    std::uint64_t const record = get64(p + 4);
    std::uint32_t const disk = get32(p + 16);
    std::uint32_t const directory_disk = get32(p + 20);
    std::uint64_t const disk_entries = get64(p + 24);
    std::uint64_t const entries = get64(p + 32);
    std::uint64_t const size = get64(p + 40);
    std::uint64_t const offset = get64(p + 48);
    if (record < end64_size - 12 || record > locator_at - at - 12)
        return builtin_status::damaged;
    // The short record's fields hold their values too, or the mark that says
    // they are too large for it.
    auto agrees = [](std::uint64_t small, std::uint64_t mark, std::uint64_t value) {
        return small == mark || small == value;
    };
    if (!agrees(get16(end + 8), 0xffff, disk_entries) || !agrees(get16(end + 10), 0xffff, entries)
        || !agrees(get32(end + 12), 0xffffffff, size) || !agrees(get32(end + 16), 0xffffffff, offset)
        || disk_entries != entries)
        return builtin_status::damaged;
    if (disk != 0 || directory_disk != 0 || locator_disk != 0 || disks > 1) {
        // A part of a split set names its own disk the same way everywhere.
        bool const same
            = disks >= 2 && disk == disks - 1 && locator_disk == disk && agrees(get16(end + 4), 0xffff, disk);
        return same ? builtin_status::cannot : builtin_status::damaged;
    }
    if (!agrees(get16(end + 4), 0xffff, 0) || !agrees(get16(end + 6), 0xffff, 0))
        return builtin_status::damaged;
    dir.entries = entries;
    dir.end = at;
    if (size > at || offset > at - size)
        return builtin_status::damaged;
    dir.begin = at - size;
    dir.shift = dir.begin - offset;
    return builtin_status::sound;
}

// True when an end record marks one of its fields as too large for it, so
// that only a zip64 end record holds the value.
bool needs_zip64(unsigned char const* end)
{
    return get16(end + 4) == 0xffff || get16(end + 6) == 0xffff || get16(end + 8) == 0xffff
        || get16(end + 10) == 0xffff || get32(end + 12) == 0xffffffff || get32(end + 16) == 0xffffffff;
}

// Finds the end records and from them the central directory.
builtin_status find_directory(source const& src, directory& dir, std::vector<unsigned char>& scratch)
{
    if (src.size < end_size)
        return builtin_status::damaged;
    std::size_t const tail
        = static_cast<std::size_t>(std::min<std::uint64_t>(src.size, end_size + max_comment));
    std::uint64_t const tail_at = src.size - tail;
    unsigned char const* p = nullptr;
    if (builtin_status const status = source_bytes(src, tail_at, tail, scratch, p);
        status != builtin_status::sound)
        return status;
    // The last signature wins; bytes after the record, even past its comment, are let be.
    std::size_t i = tail - end_size + 1;
    while (i-- > 0 && get32(p + i) != sig_end) { }
    if (i == static_cast<std::size_t>(-1))
        return builtin_status::damaged;
    unsigned char end[end_size];
    std::copy(p + i, p + i + end_size, end);
    std::uint64_t const end_at = tail_at + i;
    if (end_at >= locator_size) {
        unsigned char locator[locator_size];
        if (i >= locator_size) {
            std::copy(p + i - locator_size, p + i, locator);
        } else {
            unsigned char const* q = nullptr;
            if (builtin_status const status
                = source_bytes(src, end_at - locator_size, locator_size, scratch, q);
                status != builtin_status::sound)
                return status;
            std::copy(q, q + locator_size, locator);
        }
        // Four bytes that look like a locator may be the end of the last
        // central entry (its name, say): they count as one only when they
        // lead to a zip64 end record that agrees with this one, or when
        // this one says that it needs such a record.
        if (get32(locator) == sig_locator) {
            builtin_status const status = read_end64(src, locator, end_at - locator_size, end, dir, scratch);
            if (status != builtin_status::damaged || needs_zip64(end))
                return status;
            dir = directory {};
        }
    }
    // The disk holding the directory and the entries on this disk are not
    // looked at: unzip passes an archive whatever they say.
    dir.split = get16(end + 4) != 0;
    dir.entries = get16(end + 10);
    std::uint64_t const size = get32(end + 12);
    std::uint64_t const offset = get32(end + 16);
    if (size > end_at || offset > end_at - size)
        return builtin_status::damaged;
    dir.end = end_at;
    dir.begin = end_at - size;
    dir.shift = dir.begin - offset;
    return builtin_status::sound;
}

enum class zip64_found { not_needed, read, missing, broken };

// Reads a zip64 extra field's values for the fields marked as too large:
// not_needed when no field is marked, missing when the extra field has no
// zip64 block, broken when its blocks overrun it or the block is too short.
zip64_found zip64_values(
    unsigned char const* extra, std::size_t length, std::uint64_t* const* fields, std::size_t count)
{
    bool any = false;
    for (std::size_t k = 0; k < count; ++k)
        any = any || *fields[k] == (k < 3 ? 0xffffffff : 0xffff);
    if (!any)
        return zip64_found::not_needed;
    for (std::size_t i = 0; length - i >= 4;) {
        std::uint16_t const id = get16(extra + i);
        std::size_t const size = get16(extra + i + 2);
        if (size > length - i - 4)
            return zip64_found::broken;
        if (id == 0x0001) {
            unsigned char const* v = extra + i + 4;
            std::size_t left = size;
            for (std::size_t k = 0; k < count; ++k) {
                if (*fields[k] != (k < 3 ? 0xffffffff : 0xffff))
                    continue;
                std::size_t const width = k < 3 ? 8 : 4;
                if (left < width)
                    return zip64_found::broken;
                *fields[k] = width == 8 ? get64(v) : get32(v);
                v += width;
                left -= width;
            }
            return zip64_found::read;
        }
        i += 4 + size;
    }
    return zip64_found::missing;
}

// Reads the central directory entry at the cursor.
builtin_status read_entry(source_cursor& cursor, entry& e)
{
    unsigned char const* p = nullptr;
    if (builtin_status const status = cursor.take(central_size, p); status != builtin_status::sound)
        return status;
    if (get32(p) != sig_central)
        return builtin_status::damaged;
    e.flags = get16(p + 8);
    e.method = get16(p + 10);
    e.crc = get32(p + 16);
    e.csize = get32(p + 20);
    e.usize = get32(p + 24);
    std::size_t const name = get16(p + 28);
    std::size_t const extra = get16(p + 30);
    std::size_t const comment = get16(p + 32);
    std::uint64_t disk = get16(p + 34);
    e.offset = get32(p + 42);
    if (builtin_status const status = cursor.take(name, p); status != builtin_status::sound)
        return status;
    if (builtin_status const status = cursor.take(extra, p); status != builtin_status::sound)
        return status;
    std::uint64_t* const fields[] = { &e.usize, &e.csize, &e.offset, &disk };
    // unzip reads what it can of a central zip64 field and lets the rest be;
    // the local header has the values that count, and an offset left
    // unread points past the file.
    (void)zip64_values(p, extra, fields, 4);
    return cursor.take(comment, p);
}

builtin_status decode_stored(
    source_cursor& cursor, std::uint64_t csize, std::uint32_t& crc, builtin_limits const& limits)
{
    crc = 0;
    for (std::uint64_t left = csize; left > 0;) {
        unsigned char const* in = nullptr;
        std::size_t n = 0;
        if (builtin_status const status = cursor.take_some(left, in, n); status != builtin_status::sound)
            return status;
        if (n == 0)
            return builtin_status::damaged;
        crc = crc32_of(crc, in, n);
        left -= n;
        if (builtin_status const status = limits_status(limits); status != builtin_status::sound)
            return status;
    }
    return builtin_status::sound;
}

// Decodes a small deflated member of an archive read whole in one call of
// libdeflate. Only its LIBDEFLATE_SUCCESS is taken as it stands: its other
// answers (bad data, a recorded size too small or too large for the output)
// send the member to the streaming inflate, whose answer is the verdict.
builtin_status decode_deflated(source const& src, source_cursor& cursor, std::uint64_t bound,
    std::uint64_t usize, std::vector<unsigned char>& output, std::uint32_t& crc, builtin_limits const& limits)
{
    struct decompressor {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~decompressor()
        {
            libdeflate_free_decompressor(d);
        }
    };
    thread_local decompressor fast;
    if (src.image && fast.d && usize <= source_image_limit) {
        if (output.size() < usize)
            output.resize(static_cast<std::size_t>(usize));
        std::uint64_t const at = cursor.offset();
        std::size_t const avail = static_cast<std::size_t>(std::min<std::uint64_t>(bound, src.size - at));
        std::size_t in_used = 0;
        std::size_t out_size = 0;
        if (libdeflate_deflate_decompress_ex(fast.d, src.image + at, avail, output.data(),
                static_cast<std::size_t>(usize), &in_used, &out_size)
            == LIBDEFLATE_SUCCESS) {
            crc = crc32_of(0, output.data(), out_size);
            cursor.seek(at + in_used);
            return builtin_status::sound;
        }
    }
    std::uint64_t size = 0;
    return inflate_raw(cursor, bound, &crc, size, limits);
}

// xz members, and LZMA members once their header is turned into a .lzma one.
builtin_status decode_lzma(source_cursor& cursor, std::uint64_t bound, bool xz,
    unsigned char const* alone_header, std::uint32_t& crc, builtin_limits const& limits)
{
    // The decoders start with the lowest limit: lzma_data claims what the
    // header asks for, or finds it beyond the budget.
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret const started
        = xz ? lzma_stream_decoder(&s, lzma_claim_first, 0) : lzma_alone_decoder(&s, lzma_claim_first);
    struct ender {
        lzma_stream& s;
        ~ender()
        {
            lzma_end(&s);
        }
    } const end { s };
    if (started != LZMA_OK)
        return builtin_status::cannot;
    if (alone_header) {
        // liblzma reads nothing while it has no room for output, so the
        // header goes in with a byte of room, which it cannot fill yet.
        unsigned char sink[1];
        s.next_in = alone_header;
        s.avail_in = 13;
        s.next_out = sink;
        s.avail_out = sizeof sink;
        // Once it has the header, it asks for the memory the header names,
        // which lzma_data claims.
        lzma_ret const read = lzma_code(&s, LZMA_RUN);
        if (read != LZMA_OK && read != LZMA_MEMLIMIT_ERROR)
            return lzma_answer(read) == step_result::damaged ? builtin_status::damaged
                                                             : builtin_status::cannot;
        if (s.avail_in != 0)
            return builtin_status::damaged;
    }
    // Without LZMA_TELL_UNSUPPORTED_CHECK liblzma never reports a check it cannot verify.
    bool unchecked = false;
    return lzma_data(s, cursor, bound, &crc, limits, unchecked);
}

// No file can be this large: a size or offset at or beyond it says the
// record is damaged whatever the data.
constexpr std::uint64_t impossible_size = std::uint64_t { 1 } << 63;

// The memory the project's Deflate64 decoder works in: its window, which
// is the thread's output buffer.
constexpr std::uint64_t deflate64_need = source_block;

// Checks one member against its local header and decodes it.
builtin_status check_member(
    source const& src, entry const& e, directory const& dir, buffers& b, builtin_limits const& limits)
{
    // unzip skips a member whose central method it does not know, and
    // decodes the others by the local header's method. An encrypted
    // member (AES ones name a method of their own) has its local header
    // checked first.
    bool const encrypted = e.flags & flag_encrypted;
    if (!decodable(e.method) && e.method != shrunk && e.method != imploded && !encrypted)
        return builtin_status::cannot;
    if (e.offset > src.size - dir.shift)
        return builtin_status::damaged;
    std::uint64_t const header_at = e.offset + dir.shift;
    source_cursor cursor(src, header_at, b.data);
    unsigned char const* p = nullptr;
    if (builtin_status const status = cursor.take(local_size, p); status != builtin_status::sound)
        return status;
    if (get32(p) != sig_local)
        return builtin_status::damaged;
    std::uint16_t const flags = get16(p + 6);
    std::uint16_t const method = get16(p + 8);
    std::uint32_t crc_wanted = get32(p + 14);
    std::uint64_t csize = get32(p + 18);
    std::uint64_t usize = get32(p + 22);
    std::size_t const name = get16(p + 26);
    std::size_t const extra = get16(p + 28);
    if (builtin_status const status = cursor.take(name, p); status != builtin_status::sound)
        return status;
    if (builtin_status const status = cursor.take(extra, p); status != builtin_status::sound)
        return status;
    // unzip refuses a local extra field whose blocks overrun it.
    for (std::size_t i = 0; extra - i >= 4; i += 4 + get16(p + i + 2))
        if (get16(p + i + 2) > extra - i - 4)
            return builtin_status::damaged;
    std::uint64_t* const fields[] = { &usize, &csize };
    switch (zip64_values(p, extra, fields, 2)) {
    case zip64_found::not_needed:
    case zip64_found::read:
        break;
    case zip64_found::missing:
        // The local header leaves its sizes to a zip64 block it does not
        // have: the central directory's sizes stand, as unzip takes them.
        usize = e.usize;
        csize = e.csize;
        break;
    case zip64_found::broken:
        return builtin_status::damaged;
    }
    bool const descriptor = flags & flag_descriptor;
    if (descriptor) {
        crc_wanted = e.crc;
        csize = e.csize;
    }
    if (!decodable(method) && !encrypted)
        return builtin_status::cannot;
    if (csize >= impossible_size)
        return builtin_status::damaged;
    // Encrypted data, which cannot be judged without the password, starts
    // with a header of 12 bytes at least and fills its whole size. As for
    // unzip, the central directory's flag says whether a member is encrypted.
    if (encrypted) {
        if (csize < 12 || csize > cursor.left())
            return builtin_status::damaged;
        b.spans.push_back({ header_at, cursor.offset() + csize + (descriptor ? min_descriptor : 0) });
        return builtin_status::cannot;
    }
    // A compressed member ends where its data says; the recorded size only
    // bounds it, as it bounds what unzip feeds its decoder. A size past the
    // end of the file is then damage only where the data needs the bytes
    // that are not there: unzip passes a member whose data ends in the file.
    std::uint64_t const bound = csize;
    std::uint32_t crc = 0;
    builtin_status status = builtin_status::sound;
    switch (method) {
    case stored:
        status = decode_stored(cursor, csize, crc, limits);
        break;
    case deflated:
        status = decode_deflated(src, cursor, bound, e.usize, b.output, crc, limits);
        break;
    case deflate64: {
        budget_claim claim;
        if ((status = budget_acquire(deflate64_need, limits, claim)) != builtin_status::sound)
            break;
        std::uint64_t size = 0;
        status = inflate64_raw(cursor, bound, crc, size, limits);
        break;
    }
    case bzip2ed: {
        bool other_bytes = false;
        status = bzip2_data(cursor, bound, &crc, limits, false, other_bytes);
        break;
    }
    case xz_method:
        status = decode_lzma(cursor, bound, true, nullptr, crc, limits);
        break;
    case zstd_method:
        status = zstd_frame(cursor, bound, &crc, limits);
        break;
    case lzma_method: {
        // A version, the properties' size (5), and the properties of a .lzma header.
        if ((status = cursor.take(9, p)) != builtin_status::sound)
            break;
        if (get16(p + 2) != 5 || bound < 9) {
            status = builtin_status::damaged;
            break;
        }
        unsigned char header[13];
        std::copy(p + 4, p + 9, header);
        std::uint64_t const known = (flags & flag_lzma_end_marker) ? UINT64_MAX : e.usize;
        for (int k = 0; k < 8; ++k)
            header[5 + k] = static_cast<unsigned char>(known >> (8 * k));
        status = decode_lzma(cursor, bound - 9, false, header, crc, limits);
        break;
    }
    }
    if (status != builtin_status::sound)
        return status;
    if (crc != crc_wanted)
        return builtin_status::damaged;
    b.spans.push_back({ header_at, cursor.offset() + (descriptor ? min_descriptor : 0) });
    return builtin_status::sound;
}

// The checks once found entries have been read and their members checked
// with verdict: the count against the end record's, and the members laid
// over one another.
builtin_status entries_end(directory const& dir, std::uint64_t found, buffers& b, builtin_status verdict)
{
    if (((dir.entries - found) & 0xffff) != 0)
        return builtin_status::damaged;
    // Members laid over each other or over the directory, as in a zip bomb,
    // whose own checks held: unzip refuses them (12) and keeps the file.
    b.spans.push_back({ dir.begin, dir.end });
    std::sort(b.spans.begin(), b.spans.end(), [](span const& x, span const& y) { return x.begin < y.begin; });
    for (std::size_t k = 1; k < b.spans.size(); ++k)
        if (b.spans[k - 1].end > b.spans[k].begin)
            return builtin_status::cannot;
    return verdict;
}

// A zip with at least two members of this compressed size or more has its
// members checked on idle threads too; one of more entries than
// split_entries_most is checked entry by entry, in memory that does not
// grow with the directory.
constexpr std::uint64_t split_member_least = 512 * 1024;
constexpr std::size_t split_entries_most = 4096;

// Checks the members on this thread and idle ones, with the verdict of
// checking them one after another: that of the first member in directory
// order that is neither sound nor one the tester cannot judge. False, with
// nothing checked, when the zip is not worth it.
bool check_entries_split(
    source const& src, directory const& dir, buffers& b, builtin_limits const& limits, builtin_status& status)
{
    if (dir.entries < 2 || dir.entries > split_entries_most)
        return false;
    std::vector<entry> entries;
    builtin_status read = builtin_status::sound; // how the directory's reading ended
    std::size_t large = 0;
    source_cursor cursor(src, dir.begin, b.directory);
    for (;;) {
        unsigned char const* p = nullptr;
        if ((read = cursor.take(4, p)) != builtin_status::sound || get32(p) != sig_central)
            break;
        cursor.seek(cursor.offset() - 4);
        entry e;
        if ((read = read_entry(cursor, e)) != builtin_status::sound)
            break;
        if (entries.size() == split_entries_most)
            return false;
        entries.push_back(e);
        large += e.csize >= split_member_least;
    }
    if (large < 2)
        return false;
    unsigned const most = static_cast<unsigned>(std::min<std::size_t>(large, 64));
    std::vector<buffers> others(most - 1);
    std::vector<builtin_status> statuses(entries.size(), builtin_status::sound);
    // Members after one found damaged need no check.
    std::atomic<std::size_t> first_bad { entries.size() };
    unsigned const used = split_run(entries.size(), most, 1024 * 1024, [&](std::size_t i, unsigned t) {
        if (i > first_bad.load(std::memory_order_relaxed))
            return;
        builtin_status const s = check_member(src, entries[i], dir, t == 0 ? b : others[t - 1], limits);
        statuses[i] = s;
        if (s != builtin_status::sound && s != builtin_status::cannot)
            for (std::size_t was = first_bad.load(); i < was && !first_bad.compare_exchange_weak(was, i);) { }
    });
    for (buffers const& o : others)
        b.spans.insert(b.spans.end(), o.spans.begin(), o.spans.end());
    builtin_status verdict = builtin_status::sound;
    for (builtin_status const s : statuses) {
        if (s == builtin_status::cannot)
            verdict = builtin_status::cannot;
        else if (s != builtin_status::sound) {
            status = s;
            return true;
        }
    }
    if ((status = limits_status(limits)) != builtin_status::sound || (status = read) != builtin_status::sound)
        return true;
    status = entries_end(dir, entries.size(), b, verdict);
    if (used > 1)
        zip_split_counted();
    return true;
}

// Checks every entry of the directory and its member.
builtin_status check_entries(
    source const& src, directory const& dir, buffers& b, builtin_limits const& limits)
{
    b.spans.clear();
    if (builtin_status status = builtin_status::sound; check_entries_split(src, dir, b, limits, status))
        return status;
    // The directory is read as unzip reads it: entry after entry until the
    // next signature is not an entry's. The count must then match the end
    // record's (modulo 65536, which an end record without zip64 overflows);
    // entries that run into the end record only draw a warning from unzip.
    source_cursor cursor(src, dir.begin, b.directory);
    builtin_status verdict = builtin_status::sound;
    std::uint64_t found = 0;
    for (;; ++found) {
        unsigned char const* p = nullptr;
        if (builtin_status const status = cursor.take(4, p); status != builtin_status::sound)
            return status;
        if (get32(p) != sig_central)
            break;
        cursor.seek(cursor.offset() - 4);
        entry e;
        if (builtin_status const status = read_entry(cursor, e); status != builtin_status::sound)
            return status;
        builtin_status const status = check_member(src, e, dir, b, limits);
        if (status == builtin_status::cannot)
            verdict = builtin_status::cannot;
        else if (status != builtin_status::sound)
            return status;
        if (builtin_status const stop = limits_status(limits); stop != builtin_status::sound)
            return stop;
    }
    return entries_end(dir, found, b, verdict);
}

} // namespace

builtin_status check_zip(source const& src, builtin_limits const& limits)
{
    thread_local buffers b;
    directory dir;
    if (builtin_status const status = find_directory(src, dir, b.scratch); status != builtin_status::sound)
        return status;
    builtin_status const status = check_entries(src, dir, b, limits);
    // Like unzip, the last disk of a split set is read as if all its disks
    // were joined; when that fails, disks are missing rather than damaged.
    return dir.split && status == builtin_status::damaged ? builtin_status::cannot : status;
}
