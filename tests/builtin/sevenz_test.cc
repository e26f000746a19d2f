// The 7z tester against 7-Zip itself. Archives of every coder and filter
// 7zz writes, with headers plain and compressed, solid and not, are made at
// test time and damaged at the places that matter: bytes of each packed
// stream (its last ones included), of the header and of the start header,
// and cut short. Each file is judged by `7zz t` and by the built-in; a 2
// where 7zz passes the file fails the test, and so does a 0 where 7zz finds
// damage, unless the class is one listed below with its reason. Headers
// that 7zz cannot be made to write (contradicting counts, sizes past the
// end, coders it lacks) come from a small writer here.
#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "builtin_support.h"
#include "check/builtin/budget.h"
#include "tools.h"

namespace {

using namespace builtin_support;

// The CRC-32 of the archive formats, computed here on its own.
std::uint32_t crc32(std::string const& data)
{
    static std::uint32_t const* const table = [] {
        static std::uint32_t t[256];
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : data)
        c = table[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

std::string le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k)
        s[k] = static_cast<char>(v >> (8 * k));
    return s;
}

std::string le64(std::uint64_t v)
{
    return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}

std::uint64_t get_le64(std::string const& a, std::size_t at)
{
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k)
        v = v << 8 | static_cast<unsigned char>(a[at + k]);
    return v;
}

// A number as 7z headers write it.
std::string num(std::uint64_t v)
{
    for (int k = 0; k < 8; ++k) {
        if (v < (std::uint64_t { 1 } << (7 * (k + 1)))) {
            std::string s(1, static_cast<char>(((0xff00u >> k) & 0xff) | (v >> (8 * k))));
            for (int b = 0; b < k; ++b)
                s += static_cast<char>(v >> (8 * b));
            return s;
        }
    }
    return "\xff" + le64(v);
}

// An archive from its packed data and its next header, with the start
// header's fields as given (or right, by default).
std::string archive_of(std::string const& packed, std::string const& header, std::uint64_t header_at = ~0ull,
    std::uint32_t header_crc_xor = 0)
{
    std::uint64_t const offset = header_at == ~0ull ? packed.size() : header_at;
    std::string const start = le64(offset) + le64(header.size()) + le32(crc32(header) ^ header_crc_xor);
    return std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8) + le32(crc32(start)) + start + packed + header;
}

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// A folder of one coder of the given id and properties.
std::string one_coder(std::string const& id, std::string const& props = "")
{
    char const flags = static_cast<char>(id.size() | (props.empty() ? 0 : 0x20));
    return num(1) + std::string(1, flags) + id + (props.empty() ? "" : num(props.size()) + props);
}

// The streams record of folders over one packed stream each; each folder
// given as its coder bytes and its out streams' sizes; crcs, when given,
// are the folders' CRCs.
std::string streams_of(std::vector<std::uint64_t> const& pack, std::vector<std::string> const& folders,
    std::vector<std::vector<std::uint64_t>> const& sizes, std::vector<std::uint32_t> const& crcs)
{
    std::string s = bytes({ 0x06 }) + num(0) + num(pack.size()) + bytes({ 0x09 });
    for (std::uint64_t p : pack)
        s += num(p);
    s += bytes({ 0x00, 0x07, 0x0b }) + num(folders.size()) + bytes({ 0x00 });
    for (std::string const& f : folders)
        s += f;
    s += bytes({ 0x0c });
    for (auto const& folder_sizes : sizes)
        for (std::uint64_t u : folder_sizes)
            s += num(u);
    if (!crcs.empty()) {
        s += bytes({ 0x0a, 0x01 });
        for (std::uint32_t c : crcs)
            s += le32(c);
    }
    return s + bytes({ 0x00 });
}

// A header of main streams (ending in kEnd) and n files with data.
std::string header_of(std::string const& main_streams, std::uint64_t files)
{
    return bytes({ 0x01, 0x04 }) + main_streams + bytes({ 0x00, 0x05 }) + num(files) + bytes({ 0x00, 0x00 });
}

// The packed streams of an archive with a plain header or an encoded one
// (for that, the header's own packed stream), as (offset, size).
std::vector<std::pair<std::size_t, std::size_t>> packed_streams(std::string const& a)
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (a.size() < 32)
        return out;
    std::size_t at = 32 + static_cast<std::size_t>(get_le64(a, 12));
    auto const byte = [&]() -> unsigned { return at < a.size() ? static_cast<unsigned char>(a[at++]) : 0; };
    auto const number = [&]() {
        unsigned const first = byte();
        std::uint64_t value = 0;
        for (unsigned k = 0, mask = 0x80; k < 8; ++k, mask >>= 1) {
            if ((first & mask) == 0)
                return value | static_cast<std::uint64_t>(first & (mask - 1)) << (8 * k);
            value |= static_cast<std::uint64_t>(byte()) << (8 * k);
        }
        return value;
    };
    unsigned const first = byte();
    if (first == 0x01 && byte() != 0x04)
        return out;
    if ((first != 0x01 && first != 0x17) || byte() != 0x06)
        return out;
    std::size_t offset = 32 + static_cast<std::size_t>(number());
    std::uint64_t const n = number();
    if (byte() != 0x09)
        return out;
    for (std::uint64_t k = 0; k < n && k < 1000; ++k) {
        std::size_t const size = static_cast<std::size_t>(number());
        out.emplace_back(offset, size);
        offset += size;
    }
    return out;
}

// An LZMA2 stream of uncompressed chunks holding data, with its end marker.
std::string lzma2_chunks(std::string const& data, bool end = true)
{
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += 0x10000) {
        std::size_t const n = std::min<std::size_t>(0x10000, data.size() - at);
        out += bytes(
            { at == 0 ? 0x01 : 0x02, static_cast<int>((n - 1) >> 8), static_cast<int>((n - 1) & 0xff) });
        out += data.substr(at, n);
    }
    return end ? out + bytes({ 0x00 }) : out;
}

// Archives written here, for what 7zz does not write: each with the
// built-in's verdict, and whether 7zz must give the same one.
struct made_case {
    char const* name;
    std::string archive;
    int expected;
    bool with_7zz;
};

std::vector<made_case> made_cases()
{
    std::string const data = text_bytes(40);
    std::uint64_t const n = data.size();
    std::uint32_t const crc = crc32(data);
    std::string const copy = one_coder(bytes({ 0x00 }));
    std::string const sound_streams = streams_of({ n }, { copy }, { { n } }, { crc });
    // BCJ over Copy: the outer coder first, then the bind of its input to Copy's output.
    std::string const bcj_copy
        = num(2) + bytes({ 0x04, 0x03, 0x03, 0x01, 0x03, 0x01, 0x00 }) + num(0) + num(1);
    std::string code = random_bytes(20000, 5);
    for (std::size_t k = 0; k < code.size(); k += 23)
        code[k] = static_cast<char>(0xe8);
    std::string const big = random_bytes(2 << 20, 6);
    // LZMA2 with a 1.5 GiB dictionary (property 37).
    std::string const lzma2_big = one_coder(bytes({ 0x21 }), bytes({ 37 }));
    std::string const chunks = lzma2_chunks(data);
    std::string const cut_chunks = lzma2_chunks(data, false);
    // zstd frames with their checksums, as the zstd builds of 7-Zip write them.
    auto const zstd_frame = [](std::string const& in) {
        ZSTD_CCtx* const context = ZSTD_createCCtx();
        (void)ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
        std::string out(ZSTD_compressBound(in.size()), '\0');
        std::size_t const size = ZSTD_compress2(context, out.data(), out.size(), in.data(), in.size());
        ZSTD_freeCCtx(context);
        out.resize(ZSTD_isError(size) ? 0 : size);
        return out;
    };
    std::string const zstd_id = bytes({ 0x04, 0xf7, 0x11, 0x01 });
    std::string const frames = zstd_frame(data) + zstd_frame(data);
    std::string flipped = zstd_frame(data);
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    std::string const cut = zstd_frame(data).substr(0, zstd_frame(data).size() - 5);
    std::string const archive_properties = bytes({ 0x01, 0x02, 0x19, 0x02, 0x00, 0x00, 0x00, 0x04 })
        + streams_of({ n, n }, { copy, copy }, { { n }, { n } }, { crc, crc }) + bytes({ 0x00, 0x05 })
        + num(2) + bytes({ 0x00, 0x00 });
    return {
        { "a Copy folder", archive_of(data, header_of(sound_streams, 1)), builtin_sound, true },
        { "two Copy folders after archive properties", archive_of(data + data, archive_properties),
            builtin_sound, true },
        { "no archive at all: the empty start header", archive_of("", ""), builtin_sound, true },
        { "BCJ over Copy",
            archive_of(data, header_of(streams_of({ n }, { bcj_copy }, { { n, n } }, { crc }), 1)),
            builtin_sound, true },
        { "BCJ over Copy on machine code",
            archive_of(code,
                header_of(
                    streams_of({ code.size() }, { bcj_copy }, { { code.size(), code.size() } }, {}), 1)),
            builtin_sound, true },
        { "LZMA2 with a dictionary of 1.5 GiB",
            archive_of(
                chunks, header_of(streams_of({ chunks.size() }, { lzma2_big }, { { n } }, { crc }), 1)),
            builtin_sound, false },
        { "two members, one stream", archive_of(data, header_of(sound_streams, 2)), builtin_damaged, true },
        { "the header's CRC wrong", archive_of(data, header_of(sound_streams, 1), ~0ull, 1), builtin_damaged,
            true },
        // With no substreams record, 7-Zip gives the member no CRC and looks
        // at the folder's no more; with one, the folder's CRC is the member's.
        { "the folder's CRC wrong, no substreams record",
            archive_of(data, header_of(streams_of({ n }, { copy }, { { n } }, { crc ^ 4 }), 1)),
            builtin_sound, true },
        { "the folder's CRC wrong",
            archive_of(data,
                header_of(streams_of({ n }, { copy }, { { n } }, { crc ^ 4 }) + bytes({ 0x08, 0x00 }), 1)),
            builtin_damaged, true },
        { "a packed size past the end of the file",
            archive_of(data, header_of(streams_of({ n + 4000 }, { copy }, { { n + 4000 } }, {}), 1)),
            builtin_damaged, true },
        { "Copy's size unlike its packed size",
            archive_of(data, header_of(streams_of({ n }, { copy }, { { n + 1 } }, {}), 1)), builtin_damaged,
            true },
        { "the next header past the end of the file", archive_of(data, header_of(sound_streams, 1), n + 100),
            builtin_damaged, true },
        { "substreams with no folders",
            archive_of(data, bytes({ 0x01, 0x04, 0x08, 0x0d, 0x01, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00 })),
            builtin_damaged, true },
        { "substream sizes beyond the folder's",
            archive_of(data,
                header_of(sound_streams.substr(0, sound_streams.size() - 1) + bytes({ 0x08, 0x0d }) + num(2)
                        + bytes({ 0x09 }) + num(n + 5) + bytes({ 0x00, 0x00 }),
                    2)),
            builtin_damaged, true },
        { "LZMA2 with its size reached and no end marker",
            archive_of(cut_chunks,
                header_of(streams_of({ cut_chunks.size() }, { one_coder(bytes({ 0x21 }), bytes({ 16 })) },
                              { { n } }, { crc }),
                    1)),
            builtin_sound, true },
        { "bytes left in the packed stream after LZMA2's end",
            archive_of(chunks + "abc",
                header_of(streams_of({ chunks.size() + 3 }, { one_coder(bytes({ 0x21 }), bytes({ 16 })) },
                              { { n } }, { crc }),
                    1)),
            builtin_damaged, true },
        { "zstd frames",
            archive_of(frames,
                header_of(streams_of({ frames.size() }, { one_coder(zstd_id) }, { { 2 * n } },
                              { crc32(data + data) }),
                    1)),
            builtin_sound, false },
        { "a zstd frame with its checksum flipped",
            archive_of(flipped,
                header_of(streams_of({ flipped.size() }, { one_coder(zstd_id) }, { { n } }, { crc }), 1)),
            builtin_damaged, false },
        { "a zstd frame cut short",
            archive_of(
                cut, header_of(streams_of({ cut.size() }, { one_coder(zstd_id) }, { { n } }, { crc }), 1)),
            builtin_damaged, false },
        { "a coder no one knows",
            archive_of(
                data, header_of(streams_of({ n }, { one_coder(bytes({ 0x7f, 0x01 })) }, { { n } }, {}), 1)),
            builtin_cannot, false },
        { "a dictionary beyond a budget of 1 MiB",
            archive_of(lzma2_chunks(big),
                header_of(streams_of({ lzma2_chunks(big).size() }, { lzma2_big }, { { big.size() } },
                              { crc32(big) }),
                    1)),
            builtin_cannot, false },
    };
}

TEST(SevenZip, HeadersWrittenHere)
{
    bool const have_7zz = missing_tool({ "7zz" }).empty();
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    for (made_case const& c : made_cases()) {
        std::string const path = dir / "made.7z";
        write_bytes(path, c.archive);
        bool const small_budget = std::string(c.name).find("budget") != std::string::npos;
        if (small_budget)
            budget_set(1 << 20);
        EXPECT_EQ(check_path(builtin_format::sevenz, path), c.expected) << c.name;
        if (small_budget)
            budget_set(0);
        if (have_7zz && c.with_7zz) {
            EXPECT_EQ(run_quietly({ "7zz", "t", path }, dir.path()), c.expected) << c.name << ": 7zz";
        }
    }
}

// A folder far larger than a read: a deadline or an interrupt that comes
// while it is decoded ends the check there. The file is sparse, its packed
// stream 256 MiB of holes, so that it costs no disk.
TEST(SevenZip, LimitsEndTheCheckInsideAFolder)
{
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    std::uint64_t const size = std::uint64_t { 1 } << 28;
    std::string const header
        = header_of(streams_of({ size }, { one_coder(bytes({ 0x00 })) }, { { size } }, {}), 1);
    std::string const archive = archive_of("", header, size);
    std::string const path = dir / "holes.7z";
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, archive.data(), 32, 0), 32);
    ASSERT_EQ(::pwrite(fd, header.data(), header.size(), static_cast<off_t>(32 + size)),
        static_cast<ssize_t>(header.size()));
    ::close(fd);
    ASSERT_EQ(check_path(builtin_format::sevenz, path), builtin_sound);

    // Set before the check or while it runs, each ends it with its own status.
    builtin_limits deadline;
    deadline.has_deadline = true;
    deadline.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    EXPECT_EQ(check_path(builtin_format::sevenz, path, deadline), builtin_timed_out);
    std::atomic<bool> stop { false };
    builtin_limits stopped;
    stopped.stop = &stop;
    int status = -1;
    std::thread check([&] { status = check_path(builtin_format::sevenz, path, stopped); });
    stop = true;
    check.join();
    EXPECT_EQ(status, builtin_stopped);
}

// Files laid out by 7zz and the other tools, and by the shell: each with the
// verdicts the built-in may give and the status 7zz gives.
struct layout_case {
    char const* name;
    char const* command; // run in the scratch directory, makes file
    char const* file;
    std::set<int> allowed;
    int tool; // 7zz t's status
};

TEST(SevenZip, LayoutsAnd7zzAgree)
{
    SKIP_WITHOUT_TOOLS("7zz");
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "text.txt", text_bytes(2000));
    write_bytes(dir / "random.bin", random_bytes(60 * 1024, 8));
    // An ELF header and a PE-like one, each followed by filler, as the
    // stubs of self-extracting archives are.
    write_bytes(dir / "elf.stub",
        std::string("\x7f"
                    "ELF\x02\x01\x01",
            7)
            + std::string(5000, '\0'));
    write_bytes(
        dir / "pe.stub", "MZ" + random_bytes(3000, 9) + "PE" + std::string(2, '\0') + random_bytes(900, 10));
    // Fixed times, so that every archive 7zz writes here is the same from
    // one run to the next, and so is what 7zz then says of it.
    ASSERT_EQ(run_shell("touch -d @1700000000 text.txt random.bin", dir.path()), 0);
    ASSERT_EQ(run_shell("7zz a -bso0 sound.7z text.txt random.bin", dir.path()), 0);
    std::vector<layout_case> const cases = {
        { "a 7z after an ELF stub", "cat elf.stub sound.7z > sfx-elf", "sfx-elf", { builtin_sound }, 0 },
        { "a 7z after a PE-like stub", "cat pe.stub sound.7z > sfx-pe", "sfx-pe", { builtin_sound }, 0 },
        { "an ELF program with no 7z in it", "cat elf.stub elf.stub > program", "program", { builtin_cannot },
            2 },
        { "the first volume of a split set", "7zz a -bso0 -v20k set.7z random.bin text.txt", "set.7z.001",
            { builtin_cannot }, 0 },
        { "the first volume alone", "7zz a -bso0 -v20k alone.7z random.bin && rm alone.7z.00[2-9]",
            "alone.7z.001", { builtin_cannot }, 2 },
        { "a later volume of a split set", "7zz a -bso0 -v20k later.7z random.bin", "later.7z.002",
            { builtin_cannot }, 2 },
        // 7-Zip finds the end header by itself; the built-in does not look for it.
        { "a start header of zeros",
            "cp sound.7z zeros.7z && dd if=/dev/zero of=zeros.7z bs=1 seek=8 count=24 "
            "conv=notrunc status=none",
            "zeros.7z", { builtin_cannot }, 0 },
        { "a sound zip named .7z", "7zz a -bso0 -tzip zip.zip text.txt && mv zip.zip zip.7z", "zip.7z",
            { builtin_sound }, 0 },
        { "a sound gzip file named .7z", "gzip -c text.txt > gzip.7z", "gzip.7z", { builtin_sound }, 0 },
        { "a sound bzip2 file named .7z", "bzip2 -c text.txt > bzip2.7z", "bzip2.7z", { builtin_sound }, 0 },
        { "a sound xz file named .7z", "xz -c text.txt > xz.7z", "xz.7z", { builtin_sound }, 0 },
        { "a sound zstd file named .7z", "zstd -q -c text.txt > zstd.7z", "zstd.7z", { builtin_sound }, 0 },
        { "text named .7z", "cp text.txt text.7z", "text.7z", { builtin_damaged }, 2 },
        { "an empty file named .7z", ": > empty.7z", "empty.7z", { builtin_damaged }, 2 },
    };
    tool_rows rows;
    for (layout_case const& c : cases) {
        // The compressors make their files themselves; 7zz is there already.
        std::string const first = std::string(c.command).substr(0, std::string(c.command).find(' '));
        std::string const tool
            = first == "gzip" || first == "bzip2" || first == "xz" || first == "zstd" ? first : "7zz";
        if (!rows.have({ tool }))
            continue;
        ASSERT_EQ(run_shell(c.command, dir.path()), 0) << c.command;
        int const status = check_path(builtin_format::sevenz, dir / c.file);
        EXPECT_TRUE(c.allowed.count(status)) << c.name << ": " << status;
        EXPECT_EQ(run_quietly({ "7zz", "t", c.file }, dir.path()), c.tool) << c.name << ": 7zz";
    }
    SKIP_IF_ROWS_LACKED_TOOLS(rows);
}

// One file to judge, and the class of what was done to it.
struct variant {
    std::string archive; // the recipe it came from
    std::string kind; // "as made", "packed stream end" ...
    std::string label;
    std::string bytes;
};

// The damaged copies of a: bytes flipped at the start, inside and in the
// last bytes of every packed stream (the first few and the last), in the
// header and the start header; cut short; a tail appended.
std::vector<variant> damage(std::string const& name, std::string const& a)
{
    std::vector<variant> out;
    auto flip = [&](std::string const& kind, std::size_t at, unsigned char mask) {
        if (at >= a.size())
            return;
        std::string b = a;
        b[at] = static_cast<char>(b[at] ^ mask);
        out.push_back({ name, kind, name + ": " + kind + " at " + std::to_string(at), std::move(b) });
    };
    auto const streams = packed_streams(a);
    for (std::size_t s = 0; s < streams.size(); ++s) {
        if (s >= 3 && s + 1 != streams.size())
            continue;
        auto const [at, size] = streams[s];
        if (size == 0)
            continue;
        flip("packed stream start", at, 0x01);
        flip("packed stream inside", at + size / 3, 0x80);
        flip("packed stream inside", at + size * 2 / 3, 0x10);
        for (std::size_t k = 1; k <= std::min<std::size_t>(size, 4); ++k)
            flip("packed stream end", at + size - k, k % 2 ? 0xff : 0x01);
    }
    std::size_t const header = 32 + static_cast<std::size_t>(get_le64(a, 12));
    std::size_t const header_size = static_cast<std::size_t>(get_le64(a, 20));
    if (header_size > 0) {
        flip("header", header, 0x04);
        flip("header", header + header_size / 2, 0x40);
        flip("header", header + header_size - 1, 0x01);
    }
    for (std::size_t at : { 12u, 20u, 28u })
        flip("start header", at, 0x02);
    for (std::size_t length :
        { std::size_t { 31 }, std::size_t { 32 }, header, header + header_size / 2, a.size() - 1 })
        if (length > 0 && length < a.size())
            out.push_back(
                { name, "cut short", name + ": cut to " + std::to_string(length), a.substr(0, length) });
    out.push_back({ name, "bytes after the end", name + ": tail", a + random_bytes(40, 7) });
    return out;
}

// How a recipe's archive is judged when sound: 0, or 81 for coders the
// built-in does not decode.
struct recipe {
    char const* archive;
    char const* command;
    int sound = builtin_sound;
};

std::vector<recipe> const& recipes()
{
    static std::vector<recipe> const list = {
        { "lzma2.7z", "7zz a -bso0 lzma2.7z text.txt random.bin" },
        { "lzma2-plain.7z", "7zz a -bso0 -mhc=off lzma2-plain.7z text.txt random.bin" },
        { "lzma.7z", "7zz a -bso0 -mhc=off -m0=LZMA lzma.7z text.txt random.bin" },
        { "lzma-eos.7z", "7zz a -bso0 -mhc=off -m0=LZMA:eos lzma-eos.7z text.txt" },
        { "nonsolid.7z", "7zz a -bso0 -mhc=off -ms=off nonsolid.7z text.txt random.bin tree" },
        { "solid.7z", "7zz a -bso0 -ms=on solid.7z tree text.txt" },
        { "large.7z", "7zz a -bso0 -mx=1 -mhc=off large.7z large.bin text.txt" },
        { "copy.7z", "7zz a -bso0 -mhc=off -m0=Copy copy.7z text.txt random.bin" },
        { "bzip2.7z", "7zz a -bso0 -mhc=off -m0=BZip2 bzip2.7z text.txt random.bin" },
        { "bzip2-solid.7z", "7zz a -bso0 -m0=BZip2 bzip2-solid.7z tree" },
        { "deflate.7z", "7zz a -bso0 -mhc=off -m0=Deflate deflate.7z text.txt random.bin" },
        { "deflate-solid.7z", "7zz a -bso0 -m0=Deflate deflate-solid.7z tree" },
        { "deflate64.7z", "7zz a -bso0 -mhc=off -m0=Deflate64 deflate64.7z text.txt random.bin" },
        { "deflate64-solid.7z", "7zz a -bso0 -m0=Deflate64 deflate64-solid.7z tree large.bin" },
        { "bcj.7z", "7zz a -bso0 -mhc=off -m0=BCJ -m1=LZMA2 bcj.7z code.bin text.txt" },
        { "arm.7z", "7zz a -bso0 -mhc=off -m0=ARM -m1=LZMA2 arm.7z code.bin" },
        { "armt.7z", "7zz a -bso0 -mhc=off -m0=ARMT -m1=LZMA armt.7z code.bin" },
        { "arm64.7z", "7zz a -bso0 -mhc=off -m0=ARM64 -m1=LZMA2 arm64.7z code.bin" },
        { "ppc.7z", "7zz a -bso0 -mhc=off -m0=PPC -m1=LZMA ppc.7z code.bin" },
        { "sparc.7z", "7zz a -bso0 -mhc=off -m0=SPARC -m1=LZMA sparc.7z code.bin" },
        { "ia64.7z", "7zz a -bso0 -mhc=off -m0=IA64 -m1=LZMA2 ia64.7z code.bin" },
        { "delta.7z", "7zz a -bso0 -mhc=off -m0=Delta:4 -m1=LZMA2 delta.7z random.bin text.txt" },
        { "filters.7z", "7zz a -bso0 -mhc=off -m0=Delta:2 -m1=BCJ -m2=LZMA filters.7z code.bin" },
        { "bcj-copy.7z", "7zz a -bso0 -mhc=off -m0=BCJ -m1=Copy bcj-copy.7z code.bin" },
        { "bcj-deflate.7z", "7zz a -bso0 -mhc=off -m0=BCJ -m1=Deflate bcj-deflate.7z code.bin" },
        { "sparc-bzip2.7z", "7zz a -bso0 -mhc=off -m0=SPARC -m1=BZip2 sparc-bzip2.7z code.bin" },
        { "empty-members.7z", "7zz a -bso0 empty-members.7z empty tree/emptydir text.txt" },
        { "only-empty.7z", "7zz a -bso0 only-empty.7z empty" },
        { "many.7z", "7zz a -bso0 many.7z many" },
        { "many-nonsolid.7z", "7zz a -bso0 -ms=off -mhc=off many-nonsolid.7z many" },
        { "unicode.7z", "7zz a -bso0 unicode.7z 'na\xc3\xafve-\xc3\xbc\xc3\xb1\xc3\xaf.txt' text.txt" },
        // Coders the built-in does not decode.
        { "ppmd.7z", "7zz a -bso0 -mhc=off -m0=PPMd ppmd.7z text.txt", builtin_cannot },
        { "bcj2.7z", "7zz a -bso0 -mhc=off -m0=BCJ2 -m1=LZMA2 bcj2.7z code.bin text.txt", builtin_cannot },
        { "riscv.7z", "7zz a -bso0 -mhc=off -m0=RISCV -m1=LZMA2 riscv.7z code.bin", builtin_cannot },
        { "encrypted.7z", "7zz a -bso0 -mhc=off -psecret encrypted.7z text.txt", builtin_cannot },
        { "encrypted-header.7z", "7zz a -bso0 -psecret -mhe=on encrypted-header.7z text.txt",
            builtin_cannot },
    };
    return list;
}

// The files the archives are made of.
void make_inputs(scratch_dir const& dir)
{
    write_bytes(dir / "text.txt", text_bytes(3000));
    write_bytes(dir / "random.bin", random_bytes(70 * 1024, 1));
    write_bytes(dir / "empty", "");
    // Machine code in shape: call and jump opcodes among other bytes, so
    // that the branch filters change what they pass.
    std::string code = random_bytes(48 * 1024, 4);
    for (std::size_t k = 0; k < code.size(); k += 37)
        code[k] = static_cast<char>(k % 2 ? 0xe8 : 0xeb);
    write_bytes(dir / "code.bin", code + text_bytes(400));
    fs::create_directories(dir / "tree/sub/deeper");
    fs::create_directories(dir / "tree/emptydir");
    write_bytes(dir / "tree/a.txt", text_bytes(50));
    write_bytes(dir / "tree/b.bin", random_bytes(9000, 2));
    write_bytes(dir / "tree/empty.txt", "");
    write_bytes(dir / "tree/sub/deeper/c.txt", text_bytes(300));
    fs::create_directories(dir / "many");
    for (int k = 0; k < 300; ++k)
        write_bytes(dir / ("many/f" + std::to_string(k)), text_bytes(static_cast<std::size_t>(k % 17)));
    write_bytes(dir / "na\xc3\xafve-\xc3\xbc\xc3\xb1\xc3\xaf.txt", text_bytes(20));
    // Larger than a read of one call: it is read in blocks.
    write_bytes(dir / "large.bin", random_bytes(1100 * 1024, 3) + text_bytes(30000));
}

// The classes where the built-in and 7zz differ by design, with the reason.
struct accepted_class {
    char const* key; // "<7zz status>-><built-in status> <kind>"
    char const* reason;
};

accepted_class const accepted[] = {
    { "2->81 start header",
        "a start header cut so that the next header lies past the end: the file may be the first volume of a "
        "set" },
    { "2->81 cut short", "cut before the end of its next header: the file may be the first volume of a set" },
};

// 7zz's statuses: 0 sound, 2 damage (or a password it was not given).
struct judged {
    int tool = -1;
    int builtin = -1;
};

std::vector<judged> judge_all(scratch_dir const& dir, std::vector<variant> const& files)
{
    std::vector<judged> out(files.size());
    std::atomic<std::size_t> next { 0 };
    auto work = [&](unsigned worker) {
        for (std::size_t k; (k = next++) < files.size();) {
            std::string const path
                = dir / ("judged-" + std::to_string(worker) + "-" + std::to_string(k) + ".7z");
            write_bytes(path, files[k].bytes);
            out[k] = { run_quietly({ "7zz", "t", "-psecret", path }, dir.path()),
                check_path(builtin_format::sevenz, path) };
            std::error_code ec;
            fs::remove(path, ec);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < std::max(2u, std::thread::hardware_concurrency()); ++w)
        threads.emplace_back(work, w);
    for (std::thread& t : threads)
        t.join();
    return out;
}

TEST(SevenZip, AgreesWith7zzOnEveryCoderAndItsDamage)
{
    SKIP_WITHOUT_TOOLS("7zz");
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    make_inputs(dir);
    std::vector<variant> files;
    std::map<std::string, int> sound;
    for (recipe const& r : recipes()) {
        ASSERT_EQ(run_shell(r.command, dir.path(), 60), 0) << r.command;
        std::string const a = read_bytes(dir / r.archive);
        ASSERT_FALSE(a.empty()) << r.archive;
        sound[r.archive] = r.sound;
        files.push_back({ r.archive, "as made", std::string(r.archive) + ": as made", a });
        for (variant& v : damage(r.archive, a))
            files.push_back(std::move(v));
    }
    std::vector<judged> const verdicts = judge_all(dir, files);

    std::map<std::string, std::vector<std::string>> classes;
    for (std::size_t k = 0; k < files.size(); ++k) {
        variant const& v = files[k];
        judged const& j = verdicts[k];
        bool const cannot_recipe = sound[v.archive] == builtin_cannot;
        if (v.kind == "as made") {
            EXPECT_EQ(j.tool, 0) << v.label;
            EXPECT_EQ(j.builtin, sound[v.archive]) << v.label;
            continue;
        }
        // The fault that deletes a sound archive.
        EXPECT_FALSE(j.tool == 0 && j.builtin == builtin_damaged) << v.label << ": 7zz passes it";
        bool agrees
            = (j.tool == 0 && j.builtin == builtin_sound) || (j.tool == 2 && j.builtin == builtin_damaged);
        // An archive the built-in cannot decode: it may not judge its copies.
        if (cannot_recipe && j.builtin == builtin_cannot)
            agrees = true;
        if (!agrees)
            classes[std::to_string(j.tool) + "->" + std::to_string(j.builtin) + " " + v.kind].push_back(
                v.label);
    }
    for (auto const& [key, labels] : classes) {
        bool const ok = std::any_of(
            std::begin(accepted), std::end(accepted), [&](accepted_class const& c) { return key == c.key; });
        std::string examples;
        for (std::size_t k = 0; k < labels.size() && k < 50; ++k)
            examples += "\n    " + labels[k];
        std::printf("[ 7z ] %s %s: %zu files, e.g.%s\n", ok ? "accepted" : "DISAGREE", key.c_str(),
            labels.size(), examples.c_str());
        EXPECT_TRUE(ok) << labels.size() << " files where 7zz and the built-in give " << key;
    }
    std::printf("[ 7z ] %zu files judged\n", files.size());

    // The same verdicts from one thread and from many at once, as -j 1 and -j n check.
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < files.size(); ++k) {
        paths.push_back(dir / ("again-" + std::to_string(k) + ".7z"));
        write_bytes(paths.back(), files[k].bytes);
    }
    std::vector<int> alone(files.size());
    for (std::size_t k = 0; k < files.size(); ++k)
        alone[k] = check_path(builtin_format::sevenz, paths[k]);
    std::vector<int> together(files.size(), -1);
    std::atomic<std::size_t> next { 0 };
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < std::max(4u, std::thread::hardware_concurrency()); ++w)
        threads.emplace_back([&] {
            for (std::size_t k; (k = next++) < files.size();)
                together[k] = check_path(builtin_format::sevenz, paths[k]);
        });
    for (std::thread& t : threads)
        t.join();
    for (std::size_t k = 0; k < files.size(); ++k) {
        EXPECT_EQ(alone[k], verdicts[k].builtin) << files[k].label;
        EXPECT_EQ(together[k], alone[k]) << files[k].label;
    }
}

} // namespace
