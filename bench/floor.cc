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

#include <algorithm>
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
    int fd = -1; // open while members are read from it
    std::vector<unsigned char> bytes; // the whole file, when small
};

struct member {
    std::size_t archive = 0;
    std::uint64_t offset = 0; // of its compressed bytes in the file
    std::size_t compressed = 0;
    std::size_t size = 0;
    std::uint32_t crc = 0;
    unsigned method = 0;
};

// Files up to this size are read whole, in one call; of larger ones, the
// directory first and each member when it is checked.
constexpr std::size_t whole_file = 1024 * 1024;

bool read_at(int fd, std::uint64_t offset, std::size_t n, std::vector<unsigned char>& into)
{
    into.resize(n);
    std::size_t got = 0;
    while (got < n) {
        ssize_t const r = ::pread(fd, into.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Lists the members of archive number index from its central directory;
// false when it is not a zip this program reads (zip64 is not read).
bool open_archive(std::vector<archive>& archives, std::size_t index, std::vector<member>& members)
{
    archive& a = archives[index];
    a.fd = ::open(a.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (a.fd < 0)
        return false;
    struct stat st { };
    if (::fstat(a.fd, &st) != 0 || st.st_size < 22)
        return false;
    std::uint64_t const size = static_cast<std::uint64_t>(st.st_size);
    bool const small = size <= whole_file;
    // The tail that holds the end record, however long its comment.
    std::uint64_t const tail = small ? 0 : size - std::min<std::uint64_t>(size, 22 + 0xffff);
    std::vector<unsigned char> buffer;
    std::vector<unsigned char>& head = small ? a.bytes : buffer;
    if (!read_at(a.fd, tail, static_cast<std::size_t>(size - tail), head))
        return false;
    if (small) {
        ::close(a.fd);
        a.fd = -1;
    }
    std::size_t end = head.size() - 22;
    while (get32(head.data() + end) != 0x06054b50) {
        if (end == 0)
            return false;
        --end;
    }
    std::size_t const count = get16(head.data() + end + 10);
    std::uint64_t const directory = get32(head.data() + end + 16);
    std::size_t const directory_size = get32(head.data() + end + 12);
    std::vector<unsigned char> cd_buffer;
    if (!small && !read_at(a.fd, directory, directory_size, cd_buffer))
        return false;
    unsigned char const* const d = small ? a.bytes.data() + directory : cd_buffer.data();
    std::size_t const d_size
        = small ? a.bytes.size() - std::min<std::size_t>(directory, a.bytes.size()) : directory_size;
    std::size_t at = 0;
    std::vector<unsigned char> local_buffer;
    for (std::size_t k = 0; k < count; ++k) {
        if (at + 46 > d_size || get32(d + at) != 0x02014b50)
            return false;
        member m;
        m.archive = index;
        m.method = get16(d + at + 10);
        m.crc = get32(d + at + 16);
        m.compressed = get32(d + at + 20);
        m.size = get32(d + at + 24);
        std::uint64_t const local = get32(d + at + 42);
        unsigned char const* l = nullptr;
        if (small) {
            if (local + 30 > size)
                return false;
            l = a.bytes.data() + local;
        } else {
            if (!read_at(a.fd, local, 30, local_buffer))
                return false;
            l = local_buffer.data();
        }
        if (get32(l) != 0x04034b50)
            return false;
        m.offset = local + 30 + get16(l + 26) + get16(l + 28);
        if (m.offset + m.compressed > size)
            return false;
        members.push_back(m);
        at += 46 + get16(d + at + 28) + get16(d + at + 30) + get16(d + at + 32);
    }
    return true;
}

// What each thread keeps from one member to the next.
struct thread_state {
    libdeflate_decompressor* decompressor = nullptr;
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
};

bool check_member(std::vector<archive> const& archives, member const& m, thread_state& t)
{
    archive const& a = archives[m.archive];
    unsigned char const* data = nullptr;
    if (a.fd < 0) {
        data = a.bytes.data() + m.offset;
    } else {
        if (!read_at(a.fd, m.offset, m.compressed, t.in))
            return false;
        data = t.in.data();
    }
    if (m.method == 0)
        return m.compressed == m.size && libdeflate_crc32(0, data, m.size) == m.crc;
    if (m.method != 8)
        return false;
    if (t.out.size() < m.size)
        t.out.resize(m.size);
    std::size_t got = 0;
    if (libdeflate_deflate_decompress(t.decompressor, data, m.compressed, t.out.data(), m.size, &got)
        != LIBDEFLATE_SUCCESS)
        return false;
    return got == m.size && libdeflate_crc32(0, t.out.data(), got) == m.crc;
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
                    archives.push_back({ path + "/" + e->d_name, -1, {} });
            }
            ::closedir(dir);
        } else {
            archives.push_back({ path, -1, {} });
        }
    }

    auto const start = std::chrono::steady_clock::now();
    std::vector<std::vector<member>> listed(archives.size());
    std::atomic<bool> failed { false };
    spread(threads, archives.size(), [&](std::size_t i, unsigned) {
        if (!open_archive(archives, i, listed[i])) {
            std::fprintf(stderr, "bench_floor: %s: not a zip it reads\n", archives[i].path.c_str());
            failed = true;
        }
    });
    std::vector<member const*> members;
    for (std::vector<member> const& l : listed)
        for (member const& m : l)
            members.push_back(&m);
    std::vector<thread_state> states(threads);
    for (thread_state& t : states)
        if (!(t.decompressor = libdeflate_alloc_decompressor()))
            return 1;
    spread(threads, members.size(), [&](std::size_t i, unsigned t) {
        if (!check_member(archives, *members[i], states[t])) {
            std::fprintf(stderr, "bench_floor: member %zu does not check\n", i);
            failed = true;
        }
    });
    for (archive const& a : archives)
        if (a.fd >= 0)
            ::close(a.fd);
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "%.6f s: %zu zips, %zu members, %u threads\n", seconds, archives.size(), members.size(), threads);
    for (thread_state& t : states)
        libdeflate_free_decompressor(t.decompressor);
    return failed ? 1 : 0;
}
