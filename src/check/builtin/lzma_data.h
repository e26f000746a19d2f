// Decoding with liblzma through the pump, shared by the xz tester and the
// zip tester's xz and LZMA members.
#pragma once

#include <lzma.h>

#include <cstdint>

#include "check/builtin/source.h"

/// Decodes from the cursor with s, a liblzma decoder already set up, reading
/// at most bound bytes; crc as for pump. unchecked is set when the data has a
/// check of a kind liblzma cannot verify (the data is still decoded).
/// Returns as pump does.
[[nodiscard]] int lzma_data(lzma_stream& s, source_cursor& cursor, std::uint64_t bound, std::uint32_t* crc,
                            builtin_limits const& limits, bool& unchecked);
