// The decoders and pieces of decoding that several testers share: a zip's
// members, a gzip's, a 7z's coders and the bzip2 and zstd testers decode
// through them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "check/builtin/source.h"

/// The CRC-32 of n bytes at data, continuing crc.
[[nodiscard]] std::uint32_t crc32_of(std::uint32_t crc, unsigned char const* data, std::size_t n);

/// A buffer of the calling thread for decoded data, of source_block bytes.
[[nodiscard]] unsigned char* output_buffer();

/// Decodes one zstd frame from cursor, reading at most bound bytes, with
/// this thread's decoding context; crc, when given, becomes the CRC-32 of
/// its data. A frame that needs more memory than zstd -t allows is
/// builtin_status::cannot. Leaves the cursor after the frame.
[[nodiscard]] builtin_status zstd_frame(
    source_cursor& cursor, std::uint64_t bound, std::uint32_t* crc, builtin_limits const& limits);

/// Decodes one bzip2 stream from cursor, reading at most bound bytes, with
/// its decoder's memory claimed from the budget; crc as for pump. With
/// after_stream, bytes that do not begin a stream end the data instead of
/// being damage, and ended_in_other_bytes says so. Leaves the cursor after
/// the stream.
[[nodiscard]] builtin_status bzip2_data(source_cursor& cursor, std::uint64_t bound, std::uint32_t* crc,
    builtin_limits const& limits, bool after_stream, bool& ended_in_other_bytes);

/// Where a decoder hands its data, a piece at a time: put returns
/// builtin_status::sound, or the status that ends the decoding.
struct output_sink {
    builtin_status (*put)(void* context, unsigned char const* data, std::size_t n);
    void* context;
};

/// Decodes one raw deflate stream from cursor, reading at most bound bytes.
/// When it ends, the cursor stands after it, size is that of the decoded
/// data and crc, when given, its CRC-32; with a sink, the decoded data also
/// goes to it. Returns builtin_status::sound, builtin_status::damaged (bad data, or input
/// ending first), builtin_status::cannot, builtin_status::io_error, a limit's status or what
/// the sink said.
[[nodiscard]] builtin_status inflate_raw(source_cursor& cursor, std::uint64_t bound, std::uint32_t* crc,
    std::uint64_t& size, builtin_limits const& limits, output_sink const* sink = nullptr);

/// Decodes one Deflate64 stream, as inflate_raw decodes a deflate one; with
/// a sink, the decoded data also goes to it.
[[nodiscard]] builtin_status inflate64_raw(source_cursor& cursor, std::uint64_t bound, std::uint32_t& crc,
    std::uint64_t& size, builtin_limits const& limits, output_sink const* sink = nullptr);
