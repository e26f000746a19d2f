// Reading an archive for the built-in testers: a small file in one read, a
// large one in blocks; and the limits looked at between blocks.
#pragma once

#include "check/builtin/builtin.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/// An archive open for checking.
struct source {
    int fd = -1;
    std::uint64_t size = 0; // the size when the check began
    unsigned char const* image = nullptr; // the whole file, when it was small enough to read at once
};

/// The most bytes a block read takes, and so the most a cursor hands out at
/// once. Each thread's buffers are a few blocks: kept small, a thread's first
/// file costs few page faults, which counts when many threads start at once.
constexpr std::size_t source_block = 64 * 1024;
// A header field with a 16-bit length is taken in one piece.
static_assert(source_block >= 0xffff);

/// Files up to this size are read whole, in one call; larger ones are read
/// a block at a time.
constexpr std::uint64_t source_image_limit = 64 * 1024;
// A cursor hands out at most a block, from the image as from a read.
static_assert(source_image_limit <= source_block);

/// Fills src for fd: its size and, when small, its whole content (in a
/// buffer of the calling thread, valid until its next source_open).
/// Returns builtin_status::sound or builtin_status::io_error.
[[nodiscard]] builtin_status source_open(int fd, source& src);

/// Points data at n bytes of src at offset: into the image, or read into
/// scratch (resized as needed). Returns builtin_status::sound, builtin_status::damaged when
/// the file ends first, or builtin_status::io_error.
[[nodiscard]] builtin_status source_bytes(source const& src, std::uint64_t offset, std::size_t n,
    std::vector<unsigned char>& scratch, unsigned char const*& data);

/// Reads src forward from an offset, through a buffer the caller keeps.
class source_cursor {
public:
    /// A cursor at offset of src, reading into buffer when src has no image.
    source_cursor(source const& src, std::uint64_t offset, std::vector<unsigned char>& buffer);

    /// Points data at the next n bytes (n at most source_block) and moves
    /// past them. Returns builtin_status::sound, builtin_status::damaged when the file ends
    /// first, or builtin_status::io_error.
    [[nodiscard]] builtin_status take(std::size_t n, unsigned char const*& data);

    /// Points data at the next bytes, at most max and at most source_block,
    /// and moves past them; n is 0 only at the end of the file. Returns builtin_status::sound or
    /// builtin_status::io_error.
    [[nodiscard]] builtin_status take_some(std::uint64_t max, unsigned char const*& data, std::size_t& n);

    /// Moves back over the last n bytes taken, which a decoder left unused.
    void put_back(std::size_t n)
    {
        offset_ -= n;
    }

    /// The offset of the next byte.
    [[nodiscard]] std::uint64_t offset() const
    {
        return offset_;
    }

    /// The bytes from the cursor to the end of the file.
    [[nodiscard]] std::uint64_t left() const
    {
        return offset_ < src_.size ? src_.size - offset_ : 0;
    }

    /// Moves to offset.
    void seek(std::uint64_t offset)
    {
        offset_ = offset;
    }

private:
    builtin_status fill(std::size_t want);

    source const& src_;
    std::vector<unsigned char>& buffer_;
    std::uint64_t offset_;
    std::uint64_t window_ = 0; // the file offset of buffer_[0]
    std::size_t window_size_ = 0; // bytes of buffer_ that hold file data
};

/// builtin_status::timed_out or builtin_status::stopped when limits say the test ends now, else
/// builtin_status::sound.
[[nodiscard]] builtin_status limits_status(builtin_limits const& limits);

/// Little-endian numbers in archive headers.
[[nodiscard]] inline std::uint16_t get16(unsigned char const* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
[[nodiscard]] inline std::uint32_t get32(unsigned char const* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
        | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
[[nodiscard]] inline std::uint64_t get64(unsigned char const* p)
{
    return get32(p) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
}
