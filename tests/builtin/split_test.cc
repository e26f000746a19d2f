// Large bzip2 and xz files checked on several threads: the verdict is the
// one of the single-threaded decode and of the real tool, sound or damaged
// in any block, and a stream is judged by its blocks only when every one of
// them decodes and the stream's own checks hold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "builtin_support.h"
#include "check/builtin/budget.h"
#include "check/builtin/helpers.h"
#include "check/builtin/source.h"
#include "check/builtin/split.h"
#include "tools.h"

namespace {

using namespace builtin_support;

// Lines of 76 characters from a 64-letter alphabet, random: text that
// bzip2 and xz shrink to about three quarters, so that a file of n bytes
// of it holds about as many blocks as its size says.
std::string random_text(std::size_t n, unsigned seed)
{
    static char const letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 engine(seed);
    std::string text;
    text.reserve(n);
    while (text.size() < n)
        text += text.size() % 77 == 76 ? '\n' : letters[engine() % 64];
    return text;
}

// Runs of the checks at one thread (nothing is lent) and at eight.
constexpr int alone = 1;
constexpr int lent = 8;

// The check of path with threads as the run's tests at once.
int check_with(builtin_format format, std::string const& path, int threads)
{
    helpers_set_threads(threads);
    int const status = check_path(format, path);
    helpers_set_threads(1);
    return status;
}

// The verdict the built-in owes for the real tool's status: 0 for a pass,
// 2 for damage; -1 for a status no rule covers.
int owed(int tool_status)
{
    return tool_status == 0 ? builtin_sound : tool_status == 1 || tool_status == 2 ? builtin_damaged : -1;
}

// Owed for a status that asks for 2 or 81.
constexpr int damaged_or_cannot = -2;

// unzip's: 1 is a warning about intact data; 12 refuses members laid over
// one another, which is 81 where their own checks hold.
int unzip_owed(int tool_status)
{
    switch (tool_status) {
    case 0:
    case 1:
        return builtin_sound;
    case 2:
    case 3:
    case 9:
    case 51:
        return builtin_damaged;
    case 12:
        return damaged_or_cannot;
    default:
        return -1;
    }
}

struct split_case {
    char const* name;
    builtin_format format;
    char const* suffix;
    char const* make; // writes good<suffix> from data.txt, in blocks of 100,000 to 131,072 bytes
    char const* tool; // the real tool, which takes -t
    std::uint64_t (*split)(); // how many files were judged on several threads
    std::uint64_t one_decoder; // a budget that holds the decoder of one thread and not of two
    int (*owes)(int) = owed; // the verdict owed for the tool's status
};

std::vector<split_case> const& split_cases()
{
    static std::vector<split_case> const rows = {
        { "bzip2", builtin_format::bzip2, ".bz2", "bzip2 -1 -c data.txt > good.bz2", "bzip2",
            bzip2_split_streams, 1024 * 1024 },
        { "xz", builtin_format::xz, ".xz", "xz -T4 --block-size=131072 -c data.txt > good.xz", "xz",
            xz_split_files, 12 * 1024 * 1024 },
        // Members of data.txt each: several large members.
        { "zip", builtin_format::zip, ".zip",
            "for k in 1 2 3 4; do cp data.txt m$k.txt; done && zip -q good.zip m1.txt m2.txt m3.txt m4.txt",
            "unzip", zip_split_archives, 512 * 1024, unzip_owed },
    };
    return rows;
}

void PrintTo(split_case const& c, std::ostream* os)
{
    *os << c.name;
}

// Twelve blocks of data, about 900 KB compressed: past the size from which
// a file is split.
constexpr std::size_t data_size = 1200 * 1000;
constexpr int blocks = 12;

class SplitTest : public ::testing::TestWithParam<split_case> {
protected:
    void SetUp() override
    {
        split_case const& c = GetParam();
        SKIP_WITHOUT_TOOLS(c.tool);
        ASSERT_TRUE(dir.ok());
        write_bytes(dir / "data.txt", random_text(data_size, 11));
        ASSERT_EQ(run_shell(c.make, dir.path(), 60), 0);
        good = read_bytes(dir / ("good" + std::string(c.suffix)));
        ASSERT_GT(good.size(), std::max(bzip2_split_least, xz_split_least));
    }

    // The real tool's status on bytes, and the built-in's alone and split;
    // also whether the split judged the file.
    struct verdicts {
        int tool;
        int one;
        int several;
        bool split;
    };
    verdicts judge(std::string const& bytes)
    {
        split_case const& c = GetParam();
        std::string const name = "case" + std::string(c.suffix);
        write_bytes(dir / name, bytes);
        verdicts v {};
        v.tool = run_quietly({ c.tool, "-t", name }, dir.path(), 60);
        v.one = check_with(c.format, dir / name, alone);
        std::uint64_t const before = c.split();
        v.several = check_with(c.format, dir / name, lent);
        v.split = c.split() > before;
        return v;
    }

    scratch_dir dir;
    std::string good;
};

TEST_P(SplitTest, SoundFileIsJudgedOnSeveralThreads)
{
    verdicts const v = judge(good);
    EXPECT_EQ(v.tool, 0);
    EXPECT_EQ(v.one, builtin_sound);
    EXPECT_EQ(v.several, builtin_sound);
    EXPECT_TRUE(v.split);
}

TEST_P(SplitTest, NothingIsLentWithoutIdleThreadsOrMemory)
{
    // Each condition, on a run of two threads: the file is then checked on
    // its test's thread alone, with the same verdict, and gives back all
    // it claimed.
    struct condition {
        char const* what;
        std::function<void()> set;
        std::function<void()> undo;
    };
    std::unique_ptr<helpers_test> other;
    std::vector<condition> const conditions = {
        { "the memory budget holds no second decoder", [] { budget_set(GetParam().one_decoder); },
            [] { budget_set(0); } },
        { "the other thread runs a test", [&] { other = std::make_unique<helpers_test>(); },
            [&] { other.reset(); } },
    };
    std::string const path = dir / ("good" + std::string(GetParam().suffix));
    for (condition const& c : conditions) {
        SCOPED_TRACE(c.what);
        c.set();
        std::uint64_t const before = GetParam().split();
        EXPECT_EQ(check_with(GetParam().format, path, 2), builtin_sound);
        EXPECT_EQ(GetParam().split(), before);
        EXPECT_EQ(budget_in_use(), 0u);
        c.undo();
    }
    // Neither: the same file is split.
    std::uint64_t const before = GetParam().split();
    EXPECT_EQ(check_with(GetParam().format, path, 2), builtin_sound);
    EXPECT_EQ(GetParam().split(), before + 1);
}

TEST_P(SplitTest, DamageAnywhereGetsTheVerdictOfOneThread)
{
    // A flipped byte in the middle of each block in turn, near the start
    // (the first block's header) and in the last bytes (the stream's
    // end: bzip2's combined CRC, xz's index and footer); cut short.
    struct variant {
        std::string what;
        std::string bytes;
    };
    std::vector<variant> variants;
    auto flipped = [&](std::size_t at) {
        std::string b = good;
        b[at] = static_cast<char>(b[at] ^ 0x10);
        return b;
    };
    for (int k = 0; k < blocks; ++k) {
        std::size_t const at = good.size() * (2 * k + 1) / (2 * blocks);
        variants.push_back({ "a flipped byte at " + std::to_string(at), flipped(at) });
    }
    for (std::size_t at : { std::size_t { 20 }, good.size() - 8, good.size() - 20 })
        variants.push_back({ "a flipped byte at " + std::to_string(at), flipped(at) });
    variants.push_back({ "cut short", good.substr(0, good.size() * 3 / 4) });
    for (variant const& v : variants) {
        SCOPED_TRACE(v.what);
        verdicts const got = judge(v.bytes);
        int const owed_now = GetParam().owes(got.tool);
        ASSERT_NE(owed_now, -1) << "tool status " << got.tool;
        if (owed_now == damaged_or_cannot)
            EXPECT_TRUE(got.one == builtin_damaged || got.one == builtin_cannot) << got.one;
        else
            EXPECT_EQ(got.one, owed_now);
        EXPECT_EQ(got.several, got.one);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SplitTest, ::testing::ValuesIn(split_cases()),
    [](::testing::TestParamInfo<split_case> const& info) { return info.param.name; });

// bzip2 on its own: the stream's combined CRC, several streams, and the
// block magic where it is not a block's start.
class Bzip2SplitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_TOOLS("bzip2");
        ASSERT_TRUE(dir.ok());
    }

    // bzip2 -1 of data.
    std::string compressed(std::string const& data)
    {
        write_bytes(dir / "data", data);
        EXPECT_EQ(run_shell("bzip2 -1 -c data > data.bz2", dir.path(), 60), 0);
        return read_bytes(dir / "data.bz2");
    }

    scratch_dir dir;
};

// The bit offset of the end-of-stream magic in a stream's last bytes, or
// -1: it sits at any bit offset, followed by the 32-bit combined CRC.
long long end_magic_bit(std::string const& s)
{
    auto bit = [&](std::size_t k) { return static_cast<unsigned char>(s[k / 8]) >> (7 - k % 8) & 1; };
    for (std::size_t k = s.size() * 8 - 80; k > s.size() * 8 - 88; --k) {
        std::uint64_t v = 0;
        for (std::size_t j = 0; j < 48; ++j)
            v = v << 1 | bit(k + j);
        if (v == 0x177245385090)
            return static_cast<long long>(k);
    }
    return -1;
}

TEST_F(Bzip2SplitTest, CombinedCrcIsChecked)
{
    std::string bytes = compressed(random_text(data_size, 12));
    long long const magic = end_magic_bit(bytes);
    ASSERT_GE(magic, 0);
    // One bit of the combined CRC, which follows the magic: every block is sound.
    std::size_t const crc_bit = static_cast<std::size_t>(magic) + 48 + 5;
    bytes[crc_bit / 8] = static_cast<char>(bytes[crc_bit / 8] ^ (0x80 >> crc_bit % 8));
    write_bytes(dir / "crc.bz2", bytes);
    EXPECT_EQ(owed(run_quietly({ "bzip2", "-t", "crc.bz2" }, dir.path(), 60)), builtin_damaged);
    EXPECT_EQ(check_with(builtin_format::bzip2, dir / "crc.bz2", alone), builtin_damaged);
    EXPECT_EQ(check_with(builtin_format::bzip2, dir / "crc.bz2", lent), builtin_damaged);
}

TEST_F(Bzip2SplitTest, EndMagicAtEveryBitOffset)
{
    // The stream ends 10 bytes after the first of its end magic when that
    // begins a byte, 11 otherwise: data of different lengths puts it at
    // each of the 8 offsets.
    std::string const text = random_text(800 * 1000, 16);
    std::set<long long> offsets;
    for (std::size_t cut = 0; offsets.size() < 8 && cut < 120; ++cut) {
        std::string const bytes = compressed(text.substr(0, text.size() - cut * 7));
        ASSERT_GT(bytes.size(), bzip2_split_least);
        long long const magic = end_magic_bit(bytes);
        ASSERT_GE(magic, 0);
        if (!offsets.insert(magic % 8).second)
            continue;
        SCOPED_TRACE("the end magic at bit " + std::to_string(magic % 8) + " of its byte");
        write_bytes(dir / "end.bz2", bytes);
        std::uint64_t const before = bzip2_split_streams();
        EXPECT_EQ(check_with(builtin_format::bzip2, dir / "end.bz2", lent), builtin_sound);
        EXPECT_EQ(bzip2_split_streams() - before, 1u);
    }
    EXPECT_EQ(offsets.size(), 8u);
}

TEST_F(Bzip2SplitTest, ALargeStreamIsSplitWhileEveryThreadIsBusy)
{
    // A stream past bzip2_split_alone_least may be what a run ends waiting
    // for: it is split even with no thread idle at its start (the other of a
    // run of two runs a test), and still judged as one thread judges it;
    // one below it is not. One test at a time splits nothing.
    std::string const large = compressed(random_text(6 * 1000 * 1000, 21));
    ASSERT_GT(large.size(), bzip2_split_alone_least);
    std::string damaged = large;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x10);
    std::string const small = compressed(random_text(800 * 1000, 22));
    ASSERT_GT(small.size(), bzip2_split_least);
    ASSERT_LT(small.size(), bzip2_split_alone_least);
    struct row {
        char const* name;
        std::string const& bytes;
        int threads;
        int status;
        bool split; // judged by the split: it gives damage to the decode on one thread
    };
    row const rows[] = {
        { "large", large, 2, builtin_sound, true },
        { "large, damaged", damaged, 2, builtin_damaged, false },
        { "small", small, 2, builtin_sound, false },
        { "large, one test at a time", large, alone, builtin_sound, false },
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.name);
        write_bytes(dir / "busy.bz2", r.bytes);
        EXPECT_EQ(owed(run_quietly({ "bzip2", "-t", "busy.bz2" }, dir.path(), 60)), r.status);
        std::uint64_t const before = bzip2_split_streams();
        {
            helpers_test const other;
            EXPECT_EQ(check_with(builtin_format::bzip2, dir / "busy.bz2", r.threads), r.status);
        }
        EXPECT_EQ(bzip2_split_streams() - before, r.split ? 1u : 0u);
        EXPECT_EQ(budget_in_use(), 0u);
    }
}

TEST_F(Bzip2SplitTest, LimitsEndTheSplitAsTheyEndATest)
{
    // Past its time limit or once the run is interrupted, the split ends
    // with that status instead of leaving the stream to another decode.
    write_bytes(dir / "big.bz2", compressed(random_text(data_size, 18)));
    std::atomic<bool> stop { true };
    builtin_limits stopped;
    stopped.stop = &stop;
    builtin_limits late;
    late.has_deadline = true;
    late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    struct row {
        char const* what;
        builtin_limits const& limits;
        int status;
    } const rows[] = {
        { "interrupted", stopped, builtin_stopped },
        { "past the time limit", late, builtin_timed_out },
    };
    int const fd = ::open((dir / "big.bz2").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    source src;
    ASSERT_EQ(source_open(fd, src), builtin_status::sound);
    std::vector<unsigned char> buffer;
    helpers_set_threads(lent);
    for (row const& r : rows) {
        SCOPED_TRACE(r.what);
        source_cursor cursor(src, 0, buffer);
        EXPECT_EQ(builtin_exit_status(bzip2_split_check(src, cursor, r.limits)), r.status);
        EXPECT_EQ(budget_in_use(), 0u);
    }
    helpers_set_threads(1);
    ::close(fd);
}

TEST_F(Bzip2SplitTest, StreamsOneAfterAnother)
{
    std::string const first = compressed(random_text(data_size, 13));
    std::string const second = compressed(random_text(data_size, 14));
    std::string damaged = second;
    damaged[second.size() / 2] = static_cast<char>(damaged[second.size() / 2] ^ 1);
    struct row {
        char const* what;
        std::string bytes;
        int status;
        std::uint64_t split; // streams judged by their blocks
    } const rows[] = {
        { "two sound streams", first + second, builtin_sound, 2 },
        { "the second damaged", first + damaged, builtin_damaged, 1 },
        { "bytes after the streams that begin none", first + second + "trailing bytes", builtin_sound, 2 },
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.what);
        write_bytes(dir / "two.bz2", r.bytes);
        EXPECT_EQ(owed(run_quietly({ "bzip2", "-t", "two.bz2" }, dir.path(), 60)), r.status);
        EXPECT_EQ(check_with(builtin_format::bzip2, dir / "two.bz2", alone), r.status);
        std::uint64_t const before = bzip2_split_streams();
        EXPECT_EQ(check_with(builtin_format::bzip2, dir / "two.bz2", lent), r.status);
        EXPECT_EQ(bzip2_split_streams() - before, r.split);
    }
}

TEST_F(Bzip2SplitTest, BlockMagicInsideABlockLeavesTheStreamSound)
{
    // A block records which byte values it holds: a 16-bit map of the 16
    // ranges of 16 values, then a 16-bit map of each range used. With every
    // range used and the first three holding just the values below, those
    // maps spell the block magic 0x314159265359 in the compressed bits of
    // every block, 121 bits after its start.
    std::vector<unsigned char> values;
    std::uint16_t const maps[] = { 0x3141, 0x5926, 0x5359 };
    for (int range = 0; range < 3; ++range)
        for (int j = 0; j < 16; ++j)
            if (maps[range] >> (15 - j) & 1)
                values.push_back(static_cast<unsigned char>(16 * range + j));
    for (int v = 48; v < 256; ++v)
        values.push_back(static_cast<unsigned char>(v));
    std::mt19937 engine(15);
    std::string data(800 * 1000, '\0');
    for (char& c : data)
        c = static_cast<char>(values[engine() % values.size()]);
    std::string const bytes = compressed(data);
    ASSERT_GT(bytes.size(), bzip2_split_least);
    write_bytes(dir / "magic.bz2", bytes);
    EXPECT_EQ(run_quietly({ "bzip2", "-t", "magic.bz2" }, dir.path(), 60), 0);
    EXPECT_EQ(check_with(builtin_format::bzip2, dir / "magic.bz2", alone), builtin_sound);
    std::uint64_t const before = bzip2_split_streams();
    EXPECT_EQ(check_with(builtin_format::bzip2, dir / "magic.bz2", lent), builtin_sound);
    // The false starts made the split give the stream back to the single-threaded decode.
    EXPECT_EQ(bzip2_split_streams(), before);
}

TEST(XzSplitTest, BlocksThatDoNotRecordTheirSizesAreDecodedOnOneThread)
{
    // xz on one thread writes one block and leaves its sizes to the index;
    // liblzma's threaded decoder could not split such a file.
    SKIP_WITHOUT_TOOLS("xz");
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "data.txt", random_text(data_size, 17));
    ASSERT_EQ(run_shell("xz -T1 -c data.txt > one.xz", dir.path(), 60), 0);
    std::uint64_t const before = xz_split_files();
    EXPECT_EQ(check_with(builtin_format::xz, dir / "one.xz", lent), builtin_sound);
    EXPECT_EQ(xz_split_files(), before);
    EXPECT_EQ(budget_in_use(), 0u);
}

} // namespace
