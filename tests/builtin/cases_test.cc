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
        // 7-Zip reads every format it knows; the built-in stands for it reading 7z.
        { "7z", builtin_format::sevenz, ".7z", "7zz a -bso0 good.7z text.txt", { "7zz", "t", "-t7z" },
            "7zz" },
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
    // The data directory beside this file holds an LZMA member written with an end
    // marker, and zstd members.
    std::string const data = (fs::path(__FILE__).parent_path().parent_path() / "data").string();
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
        // of "seq 1 50", and the same frame as zstd --long=31 writes it, asking
        // for a 2 GiB window, which zstd -t refuses without --long=31.
        { "zstd member", builtin_format::zip, "zstd.zip", "cp '" + data + "/zstd.zip' .", {}, builtin_sound },
        { "zstd member asking for a 2 GiB window", builtin_format::zip, "zstd-window.zip",
            "cp '" + data + "/zstd-window.zip' .", {}, builtin_cannot },
        { "bzip2 members", builtin_format::zip, "bz.zip",
            "7zz a -bso0 -tzip -mm=BZip2 bz.zip text.txt random.bin", { "7zz" }, builtin_sound },
        { "zip64 records", builtin_format::zip, "z64.zip", "zip -q -fz z64.zip text.txt random.bin empty",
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

// Each built-in on a sound file of every other format (and on plain text):
// damaged, unless the format's own tool accepts the file, when the built-in
// may pass it or say it cannot judge it, never call it damaged.
TEST_F(BuiltinCasesTest, OtherFormatsAreDamagedUnlessTheToolAcceptsThem)
{
    std::vector<std::string> files = { "text.txt" };
    tool_rows tools;
    for (format_row const& f : formats()) {
        if (!tools.have({ f.maker, f.test[0] }))
            continue;
        ASSERT_EQ(run_shell(f.make, dir.path()), 0) << f.make;
        files.push_back(std::string("good") + f.suffix);
    }
    for (format_row const& f : formats()) {
        if (!tools.have({ f.test[0] }))
            continue;
        for (std::string const& file : files) {
            if (file == std::string("good") + f.suffix)
                continue;
            SCOPED_TRACE(std::string(f.name) + " on " + file);
            std::vector<std::string> argv = f.test;
            argv.push_back(file);
            int const tool = run_quietly(argv, dir.path());
            // unzip's 1 and gzip's 2 are warnings about a file they still read.
            bool const accepted = tool == 0 || (f.format == builtin_format::zip && tool == 1)
                || (f.format == builtin_format::gzip && tool == 2);
            int const status = check_path(f.format, dir / file);
            if (accepted)
                EXPECT_TRUE(status == builtin_sound || status == builtin_cannot) << "status " << status;
            else
                EXPECT_EQ(status, builtin_damaged) << f.test[0] << " said " << tool;
        }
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
