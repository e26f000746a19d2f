// The built-in testers on archives chosen one by one: methods and layouts a
// damage corpus does not reach (encryption, LZMA and Deflate64 members,
// zip64, several gzip members), files that are empty or of another format,
// the limits, and a member too large to hold in memory.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "builtin_support.h"
#include "check/builtin/budget.h"

namespace {

using namespace builtin_support;

// BigMemberTest runs this same program again with these set: the built-in
// ("@zip"), the file it checks, and the file to write the peak resident set
// to. The process then checks it and exits with the status before any test runs.
constexpr char const* child_format = "QUILLEX_BUILTIN_CHECK";
constexpr char const* child_file = "QUILLEX_BUILTIN_FILE";
constexpr char const* child_peak = "QUILLEX_BUILTIN_PEAK";

[[maybe_unused]] int const child_check = [] {
    char const* const word = std::getenv(child_format);
    if (!word)
        return 0;
    int const status = check_path(builtin_named(word), std::getenv(child_file));
    // The peak of this program image alone: the rusage figure would also
    // count the image it replaced, which shared the parent's memory.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            write_bytes(std::getenv(child_peak), line.substr(6));
    std::_Exit(status & 0xff);
}();

// The formats, each with its name, the tool that checks it and a command
// making a sound archive of text.txt named "good" plus the suffix.
struct format_row {
    char const* name;
    builtin_format format;
    char const* suffix;
    char const* make; // writes the sound archive
    std::vector<std::string> test; // the real tool's test command
    char const* maker; // the program of make
};

std::vector<format_row> const& formats()
{
    static std::vector<format_row> const rows = {
        { "zip", builtin_format::zip, ".zip", "zip -q good.zip text.txt", { "unzip", "-tqq" }, "zip" },
        { "gzip", builtin_format::gzip, ".gz", "gzip -c text.txt > good.gz", { "gzip", "-t" }, "gzip" },
        { "bzip2", builtin_format::bzip2, ".bz2", "bzip2 -c text.txt > good.bz2", { "bzip2", "-t" },
            "bzip2" },
        { "xz", builtin_format::xz, ".xz", "xz -c text.txt > good.xz", { "xz", "-t" }, "xz" },
        { "zstd", builtin_format::zstd, ".zst", "zstd -q -c text.txt > good.zst", { "zstd", "-t", "-q" },
            "zstd" },
        // 7-Zip tests every format it knows as what it is, and so may the built-in.
        { "7z", builtin_format::sevenz, ".7z", "7zz a -bso0 good.7z text.txt", { "7zz", "t" }, "7zz" },
    };
    return rows;
}

// A scratch directory holding the inputs the archives are made from.
class BuiltinCasesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        write_bytes(dir / "text.txt", text_bytes(2000));
        write_bytes(dir / "random.bin", random_bytes(40000, 7));
        write_bytes(dir / "empty", "");
        // Repeats from further back than deflate reaches, and a long run.
        write_bytes(
            dir / "far.bin", random_bytes(40000, 8) + random_bytes(40000, 8) + std::string(100000, '\0'));
    }

    scratch_dir dir;
};

TEST_F(BuiltinCasesTest, ChosenArchives)
{
    struct row {
        char const* name;
        builtin_format format;
        char const* file;
        std::string command;
        std::vector<std::string> tools;
        int status;
    };
    // The test data directory holds an LZMA member written with an end marker,
    // and zstd members.
    std::string const data = QUILLEX_TEST_DATA;
    row const rows[] = {
        { "encrypted zip member", builtin_format::zip, "enc.zip", "zip -q -P secret enc.zip text.txt",
            { "zip" }, builtin_cannot },
        { "AES-encrypted zip member", builtin_format::zip, "aes.zip",
            "7zz a -bso0 -tzip -psecret -mem=AES256 aes.zip text.txt", { "7zz" }, builtin_cannot },
        { "encrypted member beside a plain one", builtin_format::zip, "mixed.zip",
            "zip -q mixed.zip random.bin && zip -q -P secret mixed.zip text.txt", { "zip" }, builtin_cannot },
        { "LZMA member with an end marker", builtin_format::zip, "lzma.zip", "cp '" + data + "/lzma.zip' .",
            {}, builtin_sound },
        { "LZMA members", builtin_format::zip, "lzma7.zip",
            "7zz a -bso0 -tzip -mm=LZMA lzma7.zip text.txt random.bin", { "7zz" }, builtin_sound },
        { "Deflate64 members", builtin_format::zip, "d64.zip",
            "7zz a -bso0 -tzip -mm=Deflate64 d64.zip text.txt far.bin", { "7zz" }, builtin_sound },
        // Written by hand, since no zip tool here writes zstd members: a frame
        // of "seq 1 50". The same frame asking for a 2 GiB window is a case
        // of DecoderMemoryIsClaimedFromTheBudget.
        { "zstd member", builtin_format::zip, "zstd.zip", "cp '" + data + "/zstd.zip' .", {}, builtin_sound },
        { "bzip2 members", builtin_format::zip, "bz.zip",
            "7zz a -bso0 -tzip -mm=BZip2 bz.zip text.txt random.bin", { "7zz" }, builtin_sound },
        { "zip64 records", builtin_format::zip, "z64.zip", "zip -q -fz z64.zip text.txt random.bin empty",
            { "zip" }, builtin_sound },
        // Written from standard input, so stored ("hi" is too short to
        // compress), and its zip64 block given another ID: the local header
        // defers its sizes to a block it does not have, and the central
        // directory's sizes hold. unzip takes 4 GiB as the member's size,
        // finds a bad CRC and the member over the directory (12); the data
        // and its CRC, by the central sizes, are sound.
        { "stored member whose local sizes are in a lost zip64 block", builtin_format::zip, "lost.zip",
            "printf hi | zip -q - - | cat > lost.zip && printf '\\231' | dd of=lost.zip bs=1 seek=31 "
            "conv=notrunc 2>/dev/null && test \"$(head -c 33 lost.zip | tail -c 2 | od -An -tx1)\" = ' 99 "
            "00'",
            { "zip" }, builtin_sound },
        { "data descriptors", builtin_format::zip, "desc.zip",
            "zip -q - text.txt random.bin | cat > desc.zip", { "zip" }, builtin_sound },
        // Too large to read whole: each member's deflate data is streamed, and
        // where it ends is where the next local header must begin.
        { "deflated members of a zip read in blocks", builtin_format::zip, "big.zip",
            "seq 1 600000 > a.txt && seq 7 700000 > b.txt && zip -q big.zip a.txt text.txt b.txt", { "zip" },
            builtin_sound },
        { "bytes before the archive", builtin_format::zip, "sfx.zip",
            "zip -q a.zip text.txt && cat random.bin a.zip > sfx.zip", { "zip" }, builtin_sound },
        { "several gzip members", builtin_format::gzip, "multi.gz",
            "gzip -c text.txt > a.gz && gzip -c random.bin > b.gz && cat a.gz b.gz a.gz > multi.gz",
            { "gzip" }, builtin_sound },
        { "gzip with trailing zeros", builtin_format::gzip, "zeros.gz",
            "gzip -c text.txt > zeros.gz && head -c 700 /dev/zero >> zeros.gz", { "gzip" }, builtin_sound },
        { "gzip member cut inside its trailer", builtin_format::gzip, "cut.gz",
            "gzip -c text.txt > a.gz && head -c $(($(wc -c < a.gz) - 3)) a.gz > cut.gz", { "gzip" },
            builtin_damaged },
        { "second gzip member cut short", builtin_format::gzip, "cut2.gz",
            "gzip -c text.txt > a.gz && cat a.gz a.gz | head -c $(($(wc -c < a.gz) + 30)) > cut2.gz",
            { "gzip" }, builtin_damaged },
        { "several bzip2 streams", builtin_format::bzip2, "multi.bz2",
            "bzip2 -c text.txt > a && bzip2 -c random.bin > b && cat a b > multi.bz2", { "bzip2" },
            builtin_sound },
        { "xz with a SHA-256 check", builtin_format::xz, "sha.xz", "xz -c --check=sha256 text.txt > sha.xz",
            { "xz" }, builtin_sound },
        { "several xz streams with padding", builtin_format::xz, "multi.xz",
            "xz -c text.txt > a && xz -c random.bin > b && cat a b > multi.xz && head -c 8 /dev/zero >> "
            "multi.xz",
            { "xz" }, builtin_sound },
        { "zstd frames with a skippable frame", builtin_format::zstd, "multi.zst",
            "zstd -q -c text.txt > a && printf '\\120\\052\\115\\030\\004\\000\\000\\000abcd' > s && cat a s "
            "a > multi.zst",
            { "zstd" }, builtin_sound },
        { "encrypted 7z data", builtin_format::sevenz, "enc.7z", "7zz a -bso0 -psecret enc.7z text.txt",
            { "7zz" }, builtin_cannot },
        { "encrypted 7z headers", builtin_format::sevenz, "hdr.7z",
            "7zz a -bso0 -psecret -mhe=on hdr.7z text.txt", { "7zz" }, builtin_cannot },
        { "7z with an empty member and a directory", builtin_format::sevenz, "tree.7z",
            "mkdir -p d/e && cp empty d/ && cp text.txt d/e/ && 7zz a -bso0 tree.7z d", { "7zz" },
            builtin_sound },
    };
    tool_rows tools;
    for (row const& r : rows) {
        SCOPED_TRACE(r.name);
        if (!tools.have(r.tools))
            continue;
        ASSERT_EQ(run_shell(r.command, dir.path()), 0) << r.command;
        EXPECT_EQ(check_path(r.format, dir / r.file), r.status);
    }
    SKIP_IF_ROWS_LACKED_TOOLS(tools);
}

// A zip of count empty stored members, written without zip64 records as
// old tools did: its end record holds recorded modulo 65536.
std::string many_member_zip(std::uint32_t count, std::uint32_t recorded)
{
    auto put = [](std::string& s, std::uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k)
            s += static_cast<char>(value >> (8 * k) & 0xff);
    };
    std::string local;
    std::string central;
    for (std::uint32_t k = 0; k < count; ++k) {
        std::string const name = std::to_string(k);
        auto const offset = static_cast<std::uint32_t>(local.size());
        // Signature, version, flags, method, time, date (1980-01-01), CRC, sizes, name and extra lengths.
        put(local, 0x04034b50, 4);
        for (std::uint32_t field : { 10u, 0u, 0u, 0u, 0x21u })
            put(local, field, 2);
        local.append(12, '\0');
        put(local, static_cast<std::uint32_t>(name.size()), 2);
        put(local, 0, 2);
        local += name;
        // The same, after the version made by, and then comment length,
        // disk, attributes and the local header's offset.
        put(central, 0x02014b50, 4);
        for (std::uint32_t field : { 20u, 10u, 0u, 0u, 0u, 0x21u })
            put(central, field, 2);
        central.append(12, '\0');
        put(central, static_cast<std::uint32_t>(name.size()), 2);
        central.append(12, '\0');
        put(central, offset, 4);
        central += name;
    }
    std::string end;
    put(end, 0x06054b50, 4);
    put(end, 0, 4);
    put(end, recorded & 0xffff, 2);
    put(end, recorded & 0xffff, 2);
    put(end, static_cast<std::uint32_t>(central.size()), 4);
    put(end, static_cast<std::uint32_t>(local.size()), 4);
    put(end, 0, 2);
    return local + central + end;
}

// unzip reads entries up to the end of the directory and compares their
// number with the end record's modulo 65536.
TEST_F(BuiltinCasesTest, MemberCountIsComparedModulo65536)
{
    struct row {
        char const* name;
        std::uint32_t count;
        std::uint32_t recorded;
        int status;
    };
    row const rows[] = {
        { "no members", 0, 0, builtin_sound },
        { "three members", 3, 3, builtin_sound },
        { "a count beyond what the end record holds", 65537, 65537, builtin_sound },
        { "one member more than counted", 65537, 65536, builtin_damaged },
        { "one member fewer than counted", 3, 4, builtin_damaged },
    };
    tool_rows tools;
    for (row const& r : rows) {
        SCOPED_TRACE(r.name);
        write_bytes(dir / "many.zip", many_member_zip(r.count, r.recorded));
        EXPECT_EQ(check_path(builtin_format::zip, dir / "many.zip"), r.status);
        // unzip agrees (its 1 is the warning for an archive without members).
        if (tools.have({ "unzip" })) {
            int const tool = run_quietly({ "unzip", "-tqq", "many.zip" }, dir.path());
            EXPECT_EQ(tool == 0 || tool == 1, r.status == builtin_sound) << "unzip said " << tool;
        }
    }
    SKIP_IF_ROWS_LACKED_TOOLS(tools);
}

TEST_F(BuiltinCasesTest, EmptyFileIsDamagedUnderEveryFormat)
{
    for (format_row const& f : formats()) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(check_path(f.format, dir / "empty"), builtin_damaged);
    }
}

// A file is judged by what it is, not by its name: each built-in hands a
// file of another format with a built-in to that format's tester (a sound
// one passes, one cut short is damaged), cannot judge a file of a format
// known here that has no tester (tar), and calls plain text damaged.
TEST_F(BuiltinCasesTest, FilesAreJudgedAsTheFormatTheyAre)
{
    struct other {
        std::string file;
        builtin_format format; // the tester the file belongs to
    };
    std::vector<other> others;
    tool_rows tools;
    for (format_row const& f : formats()) {
        if (!tools.have({ f.maker }))
            continue;
        ASSERT_EQ(run_shell(f.make, dir.path()), 0) << f.make;
        others.push_back({ std::string("good") + f.suffix, f.format });
    }
    // The xz tester's other formats.
    if (tools.have({ "xz" })) {
        ASSERT_EQ(run_shell("xz --format=lzma -c text.txt > good.lzma", dir.path()), 0);
        others.push_back({ "good.lzma", builtin_format::xz });
    }
    if (tools.have({ "lzip" })) {
        ASSERT_EQ(run_shell("lzip -c text.txt > good.lz", dir.path()), 0);
        others.push_back({ "good.lz", builtin_format::xz });
    }
    ASSERT_EQ(run_shell("tar cf good.tar text.txt", dir.path()), 0);
    for (other const& o : others) {
        std::string const whole = read_bytes(dir / o.file);
        write_bytes(dir / ("cut-" + o.file), whole.substr(0, whole.size() / 2));
    }
    for (format_row const& f : formats()) {
        SCOPED_TRACE(f.name);
        for (other const& o : others) {
            if (o.format == f.format)
                continue;
            SCOPED_TRACE(o.file);
            EXPECT_EQ(check_path(f.format, dir / o.file), builtin_sound);
            // gzip -t reads a zip's first member and nothing else of it:
            // damage past it is not damage gzip would report.
            int const cut = f.format == builtin_format::gzip && o.format == builtin_format::zip
                ? builtin_cannot
                : builtin_damaged;
            EXPECT_EQ(check_path(f.format, dir / ("cut-" + o.file)), cut) << "cut short";
        }
        EXPECT_EQ(check_path(f.format, dir / "good.tar"), builtin_cannot) << "a tar file";
        EXPECT_EQ(check_path(f.format, dir / "text.txt"), builtin_damaged) << "plain text";
    }
    SKIP_IF_ROWS_LACKED_TOOLS(tools);
}

// Headers patched to ask for a large dictionary, window or block size: the
// data still decodes, since these only bound how far back the data reaches.
// A need beyond the whole budget cannot be judged; within it the file is
// judged by its data. No claim outlives its check.
TEST_F(BuiltinCasesTest, DecoderMemoryIsClaimedFromTheBudget)
{
    constexpr std::uint64_t mib = std::uint64_t { 1 } << 20;
    std::string const data = QUILLEX_TEST_DATA;
    struct row {
        char const* name;
        builtin_format format;
        char const* file;
        std::string command;
        char const* tool; // the program that makes the archive, or null
        bool (*patch)(std::string&);
        std::uint64_t too_small; // a budget below the need
        std::uint64_t enough; // a budget above it
    };
    row const rows[] = {
        { "xz, 1.5 GiB dictionary", builtin_format::xz, "dict.xz", "xz -c text.txt > dict.xz", "xz",
            [](std::string& b) { return patch_xz_dictionary(b, 37); }, 1024 * mib, 2048 * mib },
        { "lzma, 1.5 GiB dictionary", builtin_format::xz, "dict.lzma",
            "xz --format=lzma -c text.txt > dict.lzma", "xz",
            [](std::string& b) { return patch_lzma_dictionary(b, 3u << 29); }, 1024 * mib, 2048 * mib },
        // The lzip header's dictionary byte: 2^29, 512 MiB.
        { "lzip, 512 MiB dictionary", builtin_format::xz, "dict.lz", "lzip -c text.txt > dict.lz", "lzip",
            [](std::string& b) {
                if (b.size() < 6)
                    return false;
                b[5] = 29;
                return true;
            },
            256 * mib, 1024 * mib },
        { "zstd, 1 GiB window", builtin_format::zstd, "window.zst",
            "zstd -q --long=30 -c < text.txt > window.zst", "zstd", nullptr, 512 * mib, 2048 * mib },
        { "zstd, window patched to 2 GiB", builtin_format::zstd, "window2.zst",
            "zstd -q -c < text.txt > window2.zst", "zstd",
            [](std::string& b) { return patch_zstd_window(b, 21); }, 1024 * mib, 3072 * mib },
        { "bzip2, 900k blocks", builtin_format::bzip2, "level.bz2", "bzip2 -1 -c text.txt > level.bz2",
            "bzip2",
            [](std::string& b) {
                if (b.compare(0, 4, "BZh1") != 0)
                    return false;
                b[3] = '9';
                return true;
            },
            2 * mib, 8 * mib },
        { "zip, LZMA member with a 1.5 GiB dictionary", builtin_format::zip, "lzma.zip",
            "7zz a -bso0 -tzip -mm=LZMA lzma.zip text.txt", "7zz",
            [](std::string& b) { return patch_zip_lzma_dictionary(b, 3u << 29); }, 1024 * mib, 2048 * mib },
        { "zip, zstd member with a 2 GiB window", builtin_format::zip, "zstd-window.zip",
            "cp '" + data + "/zstd-window.zip' .", nullptr, nullptr, 1024 * mib, 3072 * mib },
        { "zip, bzip2 member", builtin_format::zip, "bz.zip", "7zz a -bso0 -tzip -mm=BZip2 bz.zip text.txt",
            "7zz", nullptr, 2 * mib, 8 * mib },
        { "zip, Deflate64 member", builtin_format::zip, "d64.zip",
            "7zz a -bso0 -tzip -mm=Deflate64 d64.zip text.txt", "7zz", nullptr, 32 * 1024, mib },
    };
    struct budget_guard {
        ~budget_guard()
        {
            budget_set(0);
        }
    } const restore;
    tool_rows tools;
    for (row const& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.tool && !tools.have({ r.tool }))
            continue;
        ASSERT_EQ(run_shell(r.command, dir.path()), 0) << r.command;
        if (r.patch) {
            std::string bytes = read_bytes(dir / r.file);
            ASSERT_TRUE(r.patch(bytes)) << "not laid out as the patch expects";
            write_bytes(dir / r.file, bytes);
        }
        budget_set(r.too_small);
        EXPECT_EQ(check_path(r.format, dir / r.file), builtin_cannot) << "with too small a budget";
        EXPECT_EQ(budget_in_use(), 0u);
        budget_set(r.enough);
        EXPECT_EQ(check_path(r.format, dir / r.file), builtin_sound) << "with a budget that holds it";
        EXPECT_EQ(budget_in_use(), 0u);
    }
    SKIP_IF_ROWS_LACKED_TOOLS(tools);
}

TEST_F(BuiltinCasesTest, LimitsEndTheCheck)
{
    std::atomic<bool> stop { false };
    builtin_limits past;
    past.has_deadline = true;
    past.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    builtin_limits stopped;
    stopped.stop = &stop;
    builtin_limits future;
    future.has_deadline = true;
    future.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    future.stop = &stop;
    tool_rows tools;
    for (format_row const& f : formats()) {
        SCOPED_TRACE(f.name);
        if (!tools.have({ f.maker }))
            continue;
        ASSERT_EQ(run_shell(f.make, dir.path()), 0) << f.make;
        std::string const file = dir / (std::string("good") + f.suffix);
        stop = false;
        EXPECT_EQ(check_path(f.format, file, future), builtin_sound);
        EXPECT_EQ(check_path(f.format, file, past), builtin_timed_out);
        stop = true;
        EXPECT_EQ(check_path(f.format, file, stopped), builtin_stopped);
    }
    SKIP_IF_ROWS_LACKED_TOOLS(tools);
}

// A member of 2.2 GB of zeros, far beyond what the built-ins may hold.
class BigMemberTest : public BuiltinCasesTest {
protected:
    void SetUp() override
    {
        BuiltinCasesTest::SetUp();
        struct statvfs fsinfo { };
        if (::statvfs(dir.path().c_str(), &fsinfo) == 0
            && static_cast<std::uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize < (std::uint64_t { 1 } << 30))
            GTEST_SKIP() << "less than 1 GiB free for the big archives";
    }

    // Checks file under the built-in named word in a fresh process (a
    // forked one would start with this one's pages) and returns its status;
    // peak is set to the child's peak resident set in KiB.
    int check_in_child(char const* word, std::string const& file, long& peak)
    {
        std::string const report = dir / "peak";
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.push_back(std::string(child_format) + "=" + word);
        env.push_back(std::string(child_file) + "=" + file);
        env.push_back(std::string(child_peak) + "=" + report);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char arg0[] = "builtin_tests";
        char* argv[] = { arg0, nullptr };
        pid_t pid = 0;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0)
            return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR)
                return -1;
        peak = std::strtol(read_bytes(report).c_str(), nullptr, 10); // "   6508 kB"
        return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -1;
    }
};

TEST_F(BigMemberTest, IsCheckedInBoundedMemory)
{
    struct row {
        char const* name;
        builtin_format format;
        char const* file;
        char const* command;
    };
    row const rows[] = {
        { "@zip", builtin_format::zip, "big.zip", "head -c 2200M /dev/zero | zip -q -1 big.zip -" },
        { "@gzip", builtin_format::gzip, "big.gz", "head -c 2200M /dev/zero | gzip -1 > big.gz" },
    };
    SKIP_WITHOUT_TOOLS("zip", "gzip");
    // Both are made at once: compressing is what takes the time here.
    std::string const both = std::string("(") + rows[0].command + ") & (" + rows[1].command + ") & wait";
    ASSERT_EQ(run_shell(both, dir.path(), 120), 0) << both;
    for (row const& r : rows) {
        SCOPED_TRACE(r.name);
        auto const began = std::chrono::steady_clock::now();
        long peak = 0;
        EXPECT_EQ(check_in_child(r.name, dir / r.file, peak), builtin_sound);
        auto const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::printf("%s: 2.2 GB member checked in %.1f s, peak RSS %ld KiB\n", r.name, took, peak);
        EXPECT_GT(peak, 0) << "the child gave no figure";
        EXPECT_LT(peak, 64 * 1024);

        // A stop set while the member is decoded ends the check between blocks.
        std::atomic<bool> stop { false };
        builtin_limits limits;
        limits.stop = &stop;
        std::thread setter([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stop = true;
        });
        auto const start = std::chrono::steady_clock::now();
        int const status = check_path(r.format, dir / r.file, limits);
        auto const stopped_after = std::chrono::steady_clock::now() - start;
        setter.join();
        EXPECT_EQ(status, builtin_stopped);
        EXPECT_LT(stopped_after, std::chrono::milliseconds(1000));
        std::error_code ec;
        fs::remove(dir / r.file, ec);
    }
}

} // namespace
