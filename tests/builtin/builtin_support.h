// What the built-in testers' tests share: a scratch directory, the real
// tools run quietly, and a file checked by a built-in.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "check/builtin/builtin.h"
#include "tools.h"

extern char** environ;

namespace builtin_support {

namespace fs = std::filesystem;

/// A fresh temporary directory, removed with everything in it.
class scratch_dir {
public:
    scratch_dir()
    {
        std::string templ = (fs::temp_directory_path() / "quillex-builtin-XXXXXX").string();
        if (::mkdtemp(templ.data()))
            path_ = templ;
    }
    ~scratch_dir()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    scratch_dir(scratch_dir const&) = delete;
    scratch_dir& operator=(scratch_dir const&) = delete;

    [[nodiscard]] bool ok() const
    {
        return !path_.empty();
    }
    [[nodiscard]] std::string operator/(std::string const& name) const
    {
        return path_ + "/" + name;
    }
    [[nodiscard]] std::string const& path() const
    {
        return path_;
    }

private:
    std::string path_;
};

/// How long a tool may take on one small file, in seconds.
constexpr int tool_time_limit = 5;

/// What run_quietly returns for a tool killed at its time limit.
constexpr int tool_hung = 1000;

/// Runs argv (looked up on PATH) in dir in a session of its own, with
/// /dev/null for all three standard streams, so that no tool can ask for a
/// password, and killed after seconds. Returns the exit status, 128+N for a
/// death by signal N, tool_hung, or -1 when it could not be started.
inline int run_quietly(
    std::vector<std::string> const& argv, std::string const& dir = ".", int seconds = tool_time_limit)
{
    std::vector<char*> args;
    for (std::string const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int const failed = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (failed)
        return -1;
    // A tool that loops on damaged input is killed, with what it started.
    int status = 0;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (long pause = 50;; pause = std::min(pause * 2, 5000L)) {
        pid_t const done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            (void)::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            return tool_hung;
        }
        ::usleep(static_cast<useconds_t>(pause));
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

/// Runs a shell command line in dir, quietly as run_quietly does.
inline int run_shell(std::string const& command, std::string const& dir = ".", int seconds = tool_time_limit)
{
    return run_quietly({ "sh", "-c", command }, dir, seconds);
}

inline void write_bytes(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_bytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

/// n bytes that no compressor can shrink, the same for the same seed.
inline std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 engine(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(engine() & 0xff);
    return bytes;
}

/// Text that compresses well: numbered lines of a few repeating words.
inline std::string text_bytes(std::size_t lines)
{
    static char const* const words[] = { "archive", "member", "header", "block", "check", "stream", "index" };
    std::string text;
    for (std::size_t k = 0; k < lines; ++k) {
        text += "line " + std::to_string(k) + ":";
        for (std::size_t w = 0; w < 1 + k % 9; ++w)
            text += std::string(" ") + words[(k * 7 + w * 3) % 7];
        text += '\n';
    }
    return text;
}

/// The CRC-32 of zip, gzip and xz headers, bit by bit: for the tests that
/// patch a header and must keep its checksum true.
inline std::uint32_t crc32_bits(std::string const& bytes, std::size_t at, std::size_t n)
{
    std::uint32_t crc = 0xffffffff;
    for (std::size_t k = at; k < at + n; ++k) {
        crc ^= static_cast<unsigned char>(bytes[k]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

/// Writes value into bytes at offset, little-endian, in width bytes.
inline void put_le(std::string& bytes, std::size_t at, std::uint64_t value, int width)
{
    for (int k = 0; k < width; ++k)
        bytes[at + static_cast<std::size_t>(k)] = static_cast<char>(value >> (8 * k) & 0xff);
}

/// Header patches that make a sound archive ask for a larger dictionary or
/// window than it was written with: the data still decodes, as a dictionary
/// only bounds how far back the data may reach. Each returns false when the
/// file is not laid out as expected.
///
/// xz: the LZMA2 dictionary byte of the first block header (36 is 1 GiB,
/// 37 is 1.5 GiB, 38 is 2 GiB, 40 is 4 GiB less a byte), with the header's
/// CRC-32 made true again.
inline bool patch_xz_dictionary(std::string& xz, unsigned char code)
{
    // Stream header (12 bytes), then the block header: its size byte, flags,
    // the filter flags of one LZMA2 filter (ID 0x21, one byte of properties).
    std::size_t const block = 12;
    if (xz.size() < block + 12)
        return false;
    std::size_t const size = (static_cast<unsigned char>(xz[block]) + 1) * 4;
    unsigned char const flags = static_cast<unsigned char>(xz[block + 1]);
    if ((flags & 0x03) != 0)
        return false; // one filter, as xz writes by default
    std::size_t at = block + 2;
    // The compressed and uncompressed sizes, when the header has them.
    for (int field = 0; field < 2; ++field)
        if (flags & (0x40 << field))
            while (at < xz.size() && (static_cast<unsigned char>(xz[at++]) & 0x80)) { }
    if (at + 3 > xz.size() || xz[at] != 0x21 || xz[at + 1] != 0x01)
        return false;
    xz[at + 2] = static_cast<char>(code);
    put_le(xz, block + size - 4, crc32_bits(xz, block, size - 4), 4);
    return true;
}

/// .lzma: the dictionary size of the 13-byte header, which has no check.
inline bool patch_lzma_dictionary(std::string& lzma, std::uint32_t dictionary)
{
    if (lzma.size() < 13)
        return false;
    put_le(lzma, 1, dictionary, 4);
    return true;
}

/// zstd: the window descriptor of a frame header without a single segment
/// (as zstd writes a frame from standard input): 2^(10 + exponent).
inline bool patch_zstd_window(std::string& zst, unsigned exponent)
{
    if (zst.size() < 6 || (static_cast<unsigned char>(zst[4]) & 0x20) != 0)
        return false;
    zst[5] = static_cast<char>(exponent << 3);
    return true;
}

/// The first local header's data in a zip: where its member's data begins.
inline std::size_t zip_first_data(std::string const& zip)
{
    auto get16 = [&](std::size_t at) {
        return static_cast<std::size_t>(
            static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8);
    };
    return zip.size() < 30 ? zip.size() : 30 + get16(26) + get16(28);
}

/// A zip's first member, LZMA as 7-Zip writes it: its dictionary size, in
/// the properties after the version and the properties' size.
inline bool patch_zip_lzma_dictionary(std::string& zip, std::uint32_t dictionary)
{
    std::size_t const data = zip_first_data(zip);
    if (zip.size() < data + 9 || zip[8] != 14)
        return false;
    put_le(zip, data + 5, dictionary, 4);
    return true;
}

/// The built-in check of the file at path with limits (none by default);
/// -1 when the file cannot be opened.
inline int check_path(builtin_format format, std::string const& path, builtin_limits const& limits = {})
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int const status = builtin_check(format, fd, limits);
    ::close(fd);
    return status;
}

} // namespace builtin_support
