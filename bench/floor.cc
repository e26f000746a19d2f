// The floor for checking zips in one process: every member of the given
// zips (or of the .zip files in the given directories) inflated with
// libdeflate and its CRC-32 compared, members spread over n threads, with
// nothing else around it: no listing order, no reports, no output per file.
//
//   bench_floor THREADS PATH...
//
// Prints the wall-clock time from the first open to the last check, and
// exits 1 when a member does not decode or check (or is of a method other
// than stored or deflate), 2 on bad usage.
#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::uint32_t get16(unsigned char const* p)
{
    return static_cast<std::uint32_t>(p[0] | p[1] << 8);
}

std::uint32_t get32(unsigned char const* p)
{
    return get16(p) | get16(p + 2) << 16;
}

struct archive {
    std::string path;
    std::vector<unsigned char> bytes;
};

struct member {
    unsigned char const* data = nullptr; // its compressed bytes
    std::size_t compressed = 0;
    std::size_t size = 0;
    std::uint32_t crc = 0;
    unsigned method = 0;
};

// Reads the file whole and lists its members from the central directory;
// false when it is not a zip this program reads (zip64 is not read).
bool open_archive(archive& a, std::vector<member>& members)
{
    int const fd = ::open(a.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || st.st_size < 22) {
        ::close(fd);
        return false;
    }
    a.bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < a.bytes.size()) {
        ssize_t const n = ::read(fd, a.bytes.data() + got, a.bytes.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != a.bytes.size())
        return false;
    unsigned char const* const d = a.bytes.data();
    std::size_t const size = a.bytes.size();
    std::size_t end = size - 22;
    while (get32(d + end) != 0x06054b50) {
        if (end == 0 || size - end > 22 + 0xffff)
            return false;
        --end;
    }
    std::size_t const count = get16(d + end + 10);
    std::size_t at = get32(d + end + 16);
    for (std::size_t k = 0; k < count; ++k) {
        if (at + 46 > size || get32(d + at) != 0x02014b50)
            return false;
        member m;
        m.method = get16(d + at + 10);
        m.crc = get32(d + at + 16);
        m.compressed = get32(d + at + 20);
        m.size = get32(d + at + 24);
        std::size_t const local = get32(d + at + 42);
        if (local + 30 > size || get32(d + local) != 0x04034b50)
            return false;
        std::size_t const start = local + 30 + get16(d + local + 26) + get16(d + local + 28);
        if (start + m.compressed > size)
            return false;
        m.data = d + start;
        members.push_back(m);
        at += 46 + get16(d + at + 28) + get16(d + at + 30) + get16(d + at + 32);
    }
    return true;
}

bool check_member(libdeflate_decompressor* d, member const& m, std::vector<unsigned char>& out)
{
    if (m.method == 0)
        return m.compressed == m.size && libdeflate_crc32(0, m.data, m.size) == m.crc;
    if (m.method != 8)
        return false;
    if (out.size() < m.size)
        out.resize(m.size);
    std::size_t got = 0;
    if (libdeflate_deflate_decompress(d, m.data, m.compressed, out.data(), m.size, &got)
        != LIBDEFLATE_SUCCESS)
        return false;
    return got == m.size && libdeflate_crc32(0, out.data(), got) == m.crc;
}

// Runs work(i, t) for every i below count on threads threads, each taking
// the next; t is the thread's number.
template <typename Work> void spread(unsigned threads, std::size_t count, Work work)
{
    std::atomic<std::size_t> next { 0 };
    auto loop = [&](unsigned t) {
        for (std::size_t i; (i = next.fetch_add(1)) < count;)
            work(i, t);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(loop, t);
    loop(0);
    for (std::thread& t : pool)
        t.join();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: bench_floor THREADS PATH...\n");
        return 2;
    }
    unsigned const threads = static_cast<unsigned>(std::atoi(argv[1]));
    std::vector<archive> archives;
    for (int k = 2; k < argc; ++k) {
        std::string const path = argv[k];
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent const* e = ::readdir(dir)) {
                std::size_t const n = std::strlen(e->d_name);
                if (n > 4 && std::strcmp(e->d_name + n - 4, ".zip") == 0)
                    archives.push_back({ path + "/" + e->d_name, {} });
            }
            ::closedir(dir);
        } else {
            archives.push_back({ path, {} });
        }
    }

    auto const start = std::chrono::steady_clock::now();
    std::vector<std::vector<member>> listed(archives.size());
    std::atomic<bool> failed { false };
    spread(threads, archives.size(), [&](std::size_t i, unsigned) {
        if (!open_archive(archives[i], listed[i])) {
            std::fprintf(stderr, "bench_floor: %s: not a zip it reads\n", archives[i].path.c_str());
            failed = true;
        }
    });
    std::vector<member const*> members;
    for (std::vector<member> const& l : listed)
        for (member const& m : l)
            members.push_back(&m);
    std::vector<std::vector<unsigned char>> outs(threads);
    std::vector<libdeflate_decompressor*> decompressors(threads);
    for (libdeflate_decompressor*& d : decompressors)
        if (!(d = libdeflate_alloc_decompressor()))
            return 1;
    spread(threads, members.size(), [&](std::size_t i, unsigned t) {
        if (!check_member(decompressors[t], *members[i], outs[t])) {
            std::fprintf(stderr, "bench_floor: member %zu does not check\n", i);
            failed = true;
        }
    });
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "%.6f s: %zu zips, %zu members, %u threads\n", seconds, archives.size(), members.size(), threads);
    for (libdeflate_decompressor* d : decompressors)
        libdeflate_free_decompressor(d);
    return failed ? 1 : 0;
}
