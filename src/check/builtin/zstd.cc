// The zstd tester: every frame decoded, with its checksum where it has one;
// skippable frames are passed over.
#define ZSTD_STATIC_LINKING_ONLY // for ZSTD_isFrame, which knows the legacy and skippable frames
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "check/builtin/budget.h"
#include "check/builtin/codecs.h"
#include "check/builtin/internal.h"
#include "check/builtin/pump.h"

namespace {

// One decoding context per thread, reset for each file.
struct decoder {
    ZSTD_DCtx* context = ZSTD_createDCtx();

    ~decoder()
    {
        ZSTD_freeDCtx(context);
    }
};

// The formats zstd -t also reads: gzip, xz, .lzma and lz4 frames.
bool other_format(unsigned char const* p, std::size_t n)
{
    static unsigned char const xz[] = { 0xfd, '7', 'z', 'X', 'Z', 0 };
    static unsigned char const lz4[] = { 0x04, 0x22, 0x4d, 0x18 };
    static unsigned char const lz4_legacy[] = { 0x02, 0x21, 0x4c, 0x18 };
    if (n >= 2 && p[0] == 0x1f && p[1] == 0x8b)
        return true;
    if (n >= 2 && p[0] == 0x5d && p[1] == 0x00)
        return true;
    if (n >= sizeof xz && std::memcmp(p, xz, sizeof xz) == 0)
        return true;
    return n >= 4 && (std::memcmp(p, lz4, 4) == 0 || std::memcmp(p, lz4_legacy, 4) == 0);
}

// What zstd's answer says of the data: the one table of this tester. An
// error not listed as damage is one it cannot judge.
step_result zstd_answer(std::size_t result)
{
    if (!ZSTD_isError(result))
        return result == 0 ? step_result::end : step_result::more;
    switch (ZSTD_getErrorCode(result)) {
    case ZSTD_error_prefix_unknown: // not a zstd frame at all
    case ZSTD_error_corruption_detected: // data that does not decode
    case ZSTD_error_checksum_wrong: // the frame's checksum fails
    case ZSTD_error_literals_headerWrong:
    case ZSTD_error_srcSize_wrong: // the data and the frame's content size differ
    case ZSTD_error_tableLog_tooLarge: // entropy tables that contradict the format
    case ZSTD_error_maxSymbolValue_tooLarge:
    case ZSTD_error_maxSymbolValue_tooSmall:
        return step_result::damaged;
    case ZSTD_error_frameParameter_windowTooLarge: // more memory than the claim covers
    case ZSTD_error_memory_allocation:
    case ZSTD_error_frameParameter_unsupported: // a reserved header bit: a feature it does not know
    case ZSTD_error_version_unsupported: // a legacy frame this zstd was built without
    case ZSTD_error_dictionary_wrong: // made with a dictionary it does not have
    default:
        break;
    }
    return step_result::cannot;
}

// A context that grew past this for a large window is not kept for the
// next frame: the memory would stay with the thread after its claim ended.
constexpr std::size_t kept_context = std::size_t { 16 } << 20;

// The window a zstd frame at the cursor needs, with what the decoder needs
// beside it, learnt from the frame header; 0 for a skippable frame or a
// header the decoder itself is left to refuse.
std::uint64_t frame_need(
    source_cursor& cursor, std::uint64_t bound, unsigned& window_log, builtin_status& refused)
{
    std::uint64_t const at = cursor.offset();
    std::size_t const n = static_cast<std::size_t>(
        std::min<std::uint64_t>({ cursor.left(), bound, ZSTD_FRAMEHEADERSIZE_MAX }));
    unsigned char const* p = nullptr;
    bool const read = cursor.take(n, p) == builtin_status::sound;
    cursor.seek(at);
    ZSTD_frameHeader header {};
    if (!read || n == 0 || ZSTD_getFrameHeader(&header, p, n) != 0 || header.frameType != ZSTD_frame)
        return 0;
    std::size_t const need = ZSTD_estimateDStreamSize_fromFrame(p, n);
    if (ZSTD_isError(need)) {
        if (ZSTD_getErrorCode(need) == ZSTD_error_frameParameter_windowTooLarge)
            refused = builtin_status::cannot;
        return 0;
    }
    window_log = ZSTD_WINDOWLOG_LIMIT_DEFAULT;
    while (window_log < ZSTD_WINDOWLOG_MAX && (std::uint64_t { 1 } << window_log) < header.windowSize)
        ++window_log;
    return need;
}

} // namespace

builtin_status zstd_frame(
    source_cursor& cursor, std::uint64_t bound, std::uint32_t* crc, builtin_limits const& limits)
{
    thread_local decoder state;
    if (!state.context)
        return builtin_status::cannot;
    (void)ZSTD_DCtx_reset(state.context, ZSTD_reset_session_only);
    unsigned window_log = ZSTD_WINDOWLOG_LIMIT_DEFAULT;
    builtin_status refused = builtin_status::sound;
    std::uint64_t const need = frame_need(cursor, bound, window_log, refused);
    if (refused != builtin_status::sound)
        return refused;
    budget_claim claim;
    if (need > 0)
        if (builtin_status const status = budget_acquire(need, limits, claim);
            status != builtin_status::sound)
            return status;
    // A window as large as the claim covers is let through, beyond the
    // 128 MiB zstd allows by default.
    (void)ZSTD_DCtx_setParameter(state.context, ZSTD_d_windowLogMax, static_cast<int>(window_log));
    builtin_status const status = pump(cursor, bound, crc, limits,
        [&](unsigned char const* in, std::size_t n, std::size_t& used, unsigned char* out, std::size_t room,
            std::size_t& produced, bool) {
            ZSTD_inBuffer input { in, n, 0 };
            ZSTD_outBuffer output { out, room, 0 };
            std::size_t const result = ZSTD_decompressStream(state.context, &output, &input);
            used = input.pos;
            produced = output.pos;
            return zstd_answer(result);
        });
    if (ZSTD_sizeof_DCtx(state.context) > kept_context) {
        ZSTD_freeDCtx(state.context);
        state.context = ZSTD_createDCtx();
    }
    return status;
}

builtin_status check_zstd(source const& src, builtin_limits const& limits)
{
    thread_local std::vector<unsigned char> buffer;
    source_cursor cursor(src, 0, buffer);
    if (src.size == 0)
        return builtin_status::damaged;
    while (cursor.left() > 0) {
        std::uint64_t const at = cursor.offset();
        unsigned char const* p = nullptr;
        std::size_t const n = static_cast<std::size_t>(std::min<std::uint64_t>(cursor.left(), 6));
        if (builtin_status const status = cursor.take(n, p); status != builtin_status::sound)
            return status;
        if (!ZSTD_isFrame(p, n))
            return other_format(p, n) ? builtin_status::cannot : builtin_status::damaged;
        cursor.seek(at);
        if (builtin_status const status = zstd_frame(cursor, pump_unbounded, nullptr, limits);
            status != builtin_status::sound)
            return status;
    }
    return builtin_status::sound;
}
