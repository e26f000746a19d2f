// Decoding with liblzma through the pump, shared by the xz tester and the
// zip tester's xz and LZMA members.
#pragma once

#include <lzma.h>

#include <cstdint>

#include "check/builtin/pump.h"
#include "check/builtin/source.h"

/// The limit to set a liblzma decoder up with: so low that the first
/// header's need comes back as LZMA_MEMLIMIT_ERROR, which lzma_data answers
/// with a claim on the memory budget before the decoder allocates.
constexpr std::uint64_t lzma_claim_first = 1;

/// What a liblzma answer says of the data: the one table for every tester
/// that decodes with liblzma. An answer not listed as damage is one the
/// tester cannot judge.
[[nodiscard]] step_result lzma_answer(lzma_ret answer);

/// True when the n bytes at p begin as a .lzma header does: a properties
/// byte within range, a dictionary size of 2^n or 2^n + 2^(n-1) (or all
/// ones), and an uncompressed size under 256 GiB or unknown. Such a file
/// has no magic bytes; xz reads nothing else as .lzma.
[[nodiscard]] bool lzma_alone_header(unsigned char const* p, std::size_t n);

/// Decodes from the cursor with s, a liblzma decoder already set up, reading
/// at most bound bytes; crc as for pump. unchecked is set when the data has a
/// check of a kind liblzma cannot verify (the data is still decoded). When
/// the decoder stops for its memory limit, what it needs is claimed from
/// the budget (builtin_status::cannot when it exceeds the whole budget), the limit is
/// raised to it and decoding goes on; the claim ends when this returns.
/// Returns as pump does.
[[nodiscard]] builtin_status lzma_data(lzma_stream& s, source_cursor& cursor, std::uint64_t bound,
    std::uint32_t* crc, builtin_limits const& limits, bool& unchecked);
