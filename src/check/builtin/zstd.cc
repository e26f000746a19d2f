// The zstd tester: every frame decoded, with its checksum where it has one;
// skippable frames are passed over.
#define ZSTD_STATIC_LINKING_ONLY // for ZSTD_isFrame, which knows the legacy and skippable frames
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "check/builtin/pump.h"
#include "check/builtin/source.h"

namespace {

// One decoding context per thread, reset for each file.
struct decoder {
    ZSTD_DCtx* context = ZSTD_createDCtx();

    ~decoder() { ZSTD_freeDCtx(context); }
};

// The formats zstd -t also reads: gzip, xz, .lzma and lz4 frames.
bool other_format(unsigned char const* p, std::size_t n)
{
    static unsigned char const xz[] = {0xfd, '7', 'z', 'X', 'Z', 0};
    static unsigned char const lz4[] = {0x04, 0x22, 0x4d, 0x18};
    static unsigned char const lz4_legacy[] = {0x02, 0x21, 0x4c, 0x18};
    if (n >= 2 && p[0] == 0x1f && p[1] == 0x8b)
        return true;
    if (n >= 2 && p[0] == 0x5d && p[1] == 0x00)
        return true;
    if (n >= sizeof xz && std::memcmp(p, xz, sizeof xz) == 0)
        return true;
    return n >= 4 && (std::memcmp(p, lz4, 4) == 0 || std::memcmp(p, lz4_legacy, 4) == 0);
}

} // namespace

int zstd_frame(source_cursor& cursor, std::uint64_t bound, std::uint32_t* crc, builtin_limits const& limits)
{
    thread_local decoder state;
    if (!state.context)
        return builtin_cannot;
    (void)ZSTD_DCtx_reset(state.context, ZSTD_reset_session_only);
    return pump(cursor, bound, crc, limits,
                [&](unsigned char const* in, std::size_t n, std::size_t& used, unsigned char* out,
                    std::size_t room, std::size_t& produced, bool) {
                    ZSTD_inBuffer input{in, n, 0};
                    ZSTD_outBuffer output{out, room, 0};
                    std::size_t const result = ZSTD_decompressStream(state.context, &output, &input);
                    used = input.pos;
                    produced = output.pos;
                    if (ZSTD_isError(result)) {
                        // A frame asking for more memory than zstd -t allows is refused, not damaged.
                        ZSTD_ErrorCode const code = ZSTD_getErrorCode(result);
                        if (code == ZSTD_error_frameParameter_windowTooLarge || code == ZSTD_error_memory_allocation)
                            return step_result::cannot;
                        return step_result::damaged;
                    }
                    return result == 0 ? step_result::end : step_result::more;
                });
}

int check_zstd(source const& src, builtin_limits const& limits)
{
    thread_local std::vector<unsigned char> buffer;
    source_cursor cursor(src, 0, buffer);
    if (src.size == 0)
        return builtin_damaged;
    while (cursor.left() > 0) {
        std::uint64_t const at = cursor.offset();
        unsigned char const* p = nullptr;
        std::size_t const n = static_cast<std::size_t>(std::min<std::uint64_t>(cursor.left(), 6));
        if (int const status = cursor.take(n, p); status != builtin_sound)
            return status;
        if (!ZSTD_isFrame(p, n))
            return other_format(p, n) ? builtin_cannot : builtin_damaged;
        cursor.seek(at);
        if (int const status = zstd_frame(cursor, pump_unbounded, nullptr, limits); status != builtin_sound)
            return status;
    }
    return builtin_sound;
}
