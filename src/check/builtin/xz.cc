// The xz tester: liblzma decodes every stream of the file (and the .lzma and
// .lz files xz -t also reads), checking each block's check and the index.
// Each format goes to its own decoder, as xz picks them: an .lz file may
// end in data that is not lzip (lzip and xz -t ignore it), an .lzma file
// may not.

#include <cstring>
#include <vector>

#include "check/builtin/budget.h"
#include "check/builtin/internal.h"
#include "check/builtin/lzma_data.h"
#include "check/builtin/split.h"

step_result lzma_answer(lzma_ret answer)
{
    switch (answer) {
    case LZMA_OK:
        return step_result::more;
    case LZMA_STREAM_END:
        return step_result::end;
    case LZMA_FORMAT_ERROR: // not the format at all
    case LZMA_DATA_ERROR: // data that does not decode, a check or index that fails
    case LZMA_BUF_ERROR: // the input ended first
        return step_result::damaged;
    case LZMA_OPTIONS_ERROR: // a filter or option this liblzma does not know
    case LZMA_MEM_ERROR: // no memory for the decoder
    case LZMA_MEMLIMIT_ERROR: // more memory than the budget lets it have
    case LZMA_NO_CHECK: // only with flags that are not set here
    case LZMA_UNSUPPORTED_CHECK: // read by lzma_data before this table
    case LZMA_GET_CHECK:
    case LZMA_PROG_ERROR:
    case LZMA_SEEK_NEEDED:
        break;
    default:
        break;
    }
    return step_result::cannot;
}

builtin_status lzma_data(lzma_stream& s, source_cursor& cursor, std::uint64_t bound, std::uint32_t* crc,
    builtin_limits const& limits, bool& unchecked)
{
    budget_claim claim;
    builtin_status refused = builtin_status::sound; // why a memory need went unmet
    builtin_status const status = pump(cursor, bound, crc, limits,
        [&](unsigned char const* in, std::size_t n, std::size_t& used, unsigned char* out, std::size_t room,
            std::size_t& produced, bool last) {
            s.next_in = in;
            s.avail_in = n;
            s.next_out = out;
            s.avail_out = room;
            lzma_action const action = last ? LZMA_FINISH : LZMA_RUN;
            lzma_ret result = lzma_code(&s, action);
            // The header read so far says what the decoder needs: claimed
            // before it allocates, and decoding goes on where it stopped.
            while (result == LZMA_MEMLIMIT_ERROR) {
                std::uint64_t const need = lzma_memusage(&s);
                if ((refused = budget_acquire(need, limits, claim)) != builtin_status::sound)
                    break;
                if (lzma_memlimit_set(&s, need) != LZMA_OK) {
                    refused = builtin_status::cannot;
                    break;
                }
                result = lzma_code(&s, action);
            }
            used = n - s.avail_in;
            produced = room - s.avail_out;
            if (result == LZMA_UNSUPPORTED_CHECK) {
                unchecked = true;
                return step_result::more;
            }
            return lzma_answer(result);
        });
    return refused != builtin_status::sound ? refused : status;
}

bool lzma_alone_header(unsigned char const* p, std::size_t n)
{
    if (n < 13 || p[0] > (4 * 5 + 4) * 9 + 8)
        return false;
    std::uint32_t const dict = get32(p + 1);
    if (dict != 0xffffffff) {
        std::uint32_t d = dict - 1;
        d |= d >> 2;
        d |= d >> 3;
        d |= d >> 4;
        d |= d >> 8;
        d |= d >> 16;
        if (++d != dict)
            return false;
    }
    std::uint64_t const size = get64(p + 5);
    return size == ~std::uint64_t { 0 } || size < (std::uint64_t { 1 } << 38);
}

namespace {

enum class lzma_kind { xz, lzip, alone };

lzma_kind kind_of(unsigned char const* p, std::size_t n)
{
    static unsigned char const xz_magic[] = { 0xfd, '7', 'z', 'X', 'Z', 0 };
    if (n >= sizeof xz_magic && std::memcmp(p, xz_magic, sizeof xz_magic) == 0)
        return lzma_kind::xz;
    if (n >= 4 && std::memcmp(p, "LZIP", 4) == 0)
        return lzma_kind::lzip;
    // Anything else is tried as .lzma, whose header has no magic bytes.
    return lzma_kind::alone;
}

} // namespace

builtin_status check_xz(source const& src, builtin_limits const& limits)
{
    thread_local std::vector<unsigned char> buffer;
    source_cursor cursor(src, 0, buffer);
    unsigned char const* head = nullptr;
    std::size_t const n = static_cast<std::size_t>(std::min<std::uint64_t>(src.size, 13));
    if (builtin_status const status = cursor.take(n, head); status != builtin_status::sound)
        return status;
    lzma_kind const kind = kind_of(head, n);
    if (kind == lzma_kind::alone && !lzma_alone_header(head, n))
        return builtin_status::damaged;
    cursor.seek(0);
    lzma_stream strm = LZMA_STREAM_INIT;
    // The threads lent to a split decode go back after the decoder ends.
    split_lease lease;
    lzma_ret started = LZMA_PROG_ERROR;
    switch (kind) {
    case lzma_kind::xz: {
        std::uint32_t const flags = LZMA_CONCATENATED | LZMA_TELL_UNSUPPORTED_CHECK;
        started = xz_split_decoder(src, strm, lzma_claim_first, flags, lease)
            ? LZMA_OK
            : lzma_stream_decoder(&strm, lzma_claim_first, flags);
        break;
    }
    case lzma_kind::lzip:
        started = lzma_lzip_decoder(&strm, lzma_claim_first, LZMA_CONCATENATED);
        break;
    case lzma_kind::alone:
        started = lzma_alone_decoder(&strm, lzma_claim_first);
        break;
    }
    struct ender {
        lzma_stream& strm;
        ~ender()
        {
            lzma_end(&strm);
        }
    } const end_decoder { strm };
    if (started != LZMA_OK)
        return builtin_status::cannot;
    bool unchecked = false;
    builtin_status const status = lzma_data(strm, cursor, pump_unbounded, nullptr, limits, unchecked);
    if (status != builtin_status::sound)
        return status;
    // A .lzma file holds one stream and nothing after it; after the last
    // lzip member, anything may follow.
    if (kind == lzma_kind::alone && cursor.left() > 0)
        return builtin_status::damaged;
    return unchecked ? builtin_status::cannot : builtin_status::sound;
}
