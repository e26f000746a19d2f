/*
 * Serves bytes of an open file either from a whole copy in memory or by positioned reads, so
 * callers need not know which. source_open must come first: it fixes the size that later range
 * checks use and decides whether an image exists. Without one, a cursor keeps a window of the file
 * in its caller's buffer and reads again only when the window cannot serve the request. Pointers
 * handed out lead into the image or that buffer, so a later refill overwrites what they show.
 */
#include "check/builtin/source.h"

#include <algorithm>
#include <cstring>

#include "run/platform.h"

// Reads n bytes at offset into buffer, fewer only at the end of the file.
// Returns the count, or -1 on a read error.
static long read_fully(int fd, unsigned char* buffer, std::size_t n, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < n) {
        long const got = platform_read_at(fd, buffer + done, n - done, offset + done);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

builtin_status source_open(int fd, source& src)
{
    thread_local std::vector<unsigned char> image;
    src.fd = fd;
    src.image = nullptr;
    if (!platform_file_size(fd, src.size))
        return builtin_status::io_error;
    // The image stays null here, which is what sends later reads to the descriptor.
    if (src.size > source_image_limit)
        return builtin_status::sound;
    image.resize(static_cast<std::size_t>(src.size));
    long const got = read_fully(fd, image.data(), image.size(), 0);
    if (got < 0)
        return builtin_status::io_error;
    // A file that shrank since its size was taken is judged as it is now.
    src.size = static_cast<std::uint64_t>(got);
    src.image = image.data();
    return builtin_status::sound;
}

builtin_status source_bytes(source const& src, std::uint64_t offset, std::size_t n,
    std::vector<unsigned char>& scratch, unsigned char const*& data)
{
    // Written as a subtraction because offset + n could wrap for a huge offset taken from a
    // header; the first test keeps size - offset from wrapping in turn.
    if (offset > src.size || n > src.size - offset)
        return builtin_status::damaged;
    if (src.image) {
        data = src.image + offset;
        return builtin_status::sound;
    }
    if (scratch.size() < n)
        scratch.resize(n);
    long const got = read_fully(src.fd, scratch.data(), n, offset);
    if (got < 0)
        return builtin_status::io_error;
    // The range fitted the recorded size, so a short count means the file has shrunk since.
    if (static_cast<std::size_t>(got) < n)
        return builtin_status::damaged;
    data = scratch.data();
    return builtin_status::sound;
}

source_cursor::source_cursor(source const& src, std::uint64_t offset, std::vector<unsigned char>& buffer)
    : src_(src)
    , buffer_(buffer)
    , offset_(offset)
{
}

// Makes bytes from offset_ on available in the window: want of them when
// the file has them, as many as a block holds otherwise.
builtin_status source_cursor::fill(std::size_t want)
{
    // With a window of 65536 bytes at 0 and offset_ at 65530, want of 10 reaches 65540 and forces
    // a read, which starts at 65530 and so fetches the last 6 bytes again.
    if (offset_ >= window_ && offset_ - window_ + want <= window_size_)
        return builtin_status::sound;
    if (buffer_.size() < source_block)
        buffer_.resize(source_block);
    std::uint64_t const left = offset_ < src_.size ? src_.size - offset_ : 0;
    std::size_t const n = static_cast<std::size_t>(std::min<std::uint64_t>(left, source_block));
    long const got = n == 0 ? 0 : read_fully(src_.fd, buffer_.data(), n, offset_);
    if (got < 0)
        return builtin_status::io_error;
    window_ = offset_;
    window_size_ = static_cast<std::size_t>(got);
    return builtin_status::sound;
}

builtin_status source_cursor::take(std::size_t n, unsigned char const*& data)
{
    if (offset_ > src_.size || n > src_.size - offset_)
        return builtin_status::damaged;
    if (src_.image) {
        data = src_.image + offset_;
    } else {
        if (builtin_status const status = fill(n); status != builtin_status::sound)
            return status;
        // fill succeeds even when it got fewer bytes than wanted, so the window is checked again
        // before data points into it.
        if (offset_ - window_ + n > window_size_)
            return builtin_status::damaged;
        data = buffer_.data() + (offset_ - window_);
    }
    offset_ += n;
    return builtin_status::sound;
}

builtin_status source_cursor::take_some(std::uint64_t max, unsigned char const*& data, std::size_t& n)
{
    std::uint64_t const left = offset_ < src_.size ? src_.size - offset_ : 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>({ left, max, source_block }));
    if (n == 0)
        return builtin_status::sound;
    if (src_.image) {
        data = src_.image + offset_;
    } else {
        // One byte left in the window is enough to avoid a read: at 65530 of 65536, a max of 100
        // yields 6 bytes, and the next call refills.
        if (!(offset_ >= window_ && offset_ < window_ + window_size_))
            if (builtin_status const status = fill(n); status != builtin_status::sound)
                return status;
        n = std::min<std::size_t>(n, static_cast<std::size_t>(window_ + window_size_ - offset_));
        data = buffer_.data() + (offset_ - window_);
    }
    offset_ += n;
    return builtin_status::sound;
}

builtin_status limits_status(builtin_limits const& limits)
{
    // Stop is tested first, so it wins over a deadline that has also passed.
    if (limits.stop && limits.stop->load(std::memory_order_relaxed))
        return builtin_status::stopped;
    if (limits.has_deadline && std::chrono::steady_clock::now() >= limits.deadline)
        return builtin_status::timed_out;
    return builtin_status::sound;
}
