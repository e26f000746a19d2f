// LZMA and LZMA2 decoding that checks a stream to its last byte: the range
// coder must end in the state its encoder leaves (code 0), and every chunk
// must use exactly its packed bytes. liblzma 5.4 stops at the data's size
// without that check, so a damaged last byte that still decodes goes unseen.
#pragma once

#include <cstdint>

#include "check/builtin/codecs.h"

/// An LZMA (5 bytes of properties) or LZMA2 (1 byte) coder of a known size.
struct lzma_strict_params {
    bool lzma2 = false;
    unsigned char const* props = nullptr;
    std::size_t props_size = 0;
    std::uint64_t size = 0; // the decoded size
};

/// The decoder memory for params, in bytes; builtin_status::cannot for properties
/// that are not valid.
[[nodiscard]] builtin_status lzma_strict_memory(lzma_strict_params const& params, std::uint64_t& bytes);

/// Decodes bound bytes from the cursor to params.size bytes handed to sink.
/// Returns builtin_status::sound with every packed byte used, builtin_status::damaged,
/// builtin_status::cannot, builtin_status::io_error, a limit's status or what the sink said.
[[nodiscard]] builtin_status lzma_strict_decode(source_cursor& cursor, std::uint64_t bound,
    lzma_strict_params const& params, output_sink const& sink, builtin_limits const& limits);
