// Deflate64 streams, for zip members and 7z coders of that method.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "check/builtin/codecs.h"

// Deflate64, the variant of PKZIP 4.5: a 64 KiB window, length code 285
// taking 16 extra bits, and distance codes 30 and 31. Neither zlib nor
// libdeflate decode it, and it is rare, so this is a plain decoder in the
// manner of zlib's puff: codes read a bit at a time, input pulled a byte at
// a time, so that it never reads past the end of the data.
namespace {

// Match copies take their index modulo this size, so the buffer behind window::data must hold at
// least this many bytes.
constexpr std::size_t window64 = 65536;
constexpr int max_bits = 15;

// The bits of the data at the cursor, at most bound bytes of it.
struct bit_reader {
    source_cursor& cursor;
    std::uint64_t left;
    unsigned char const* in = nullptr;
    std::size_t n = 0;
    std::size_t at = 0;
    // Unused bits, the next one lowest. Between calls of bits fewer than eight remain, because a
    // byte is loaded only when the bits run short.
    std::uint32_t buffer = 0;
    int count = 0;
    builtin_status status = builtin_status::sound; // why the input failed

    // Takes the next whole byte, fetching a new block when the current one is used up. On false,
    // status holds the reason.
    bool byte(unsigned& b)
    {
        if (at == n) {
            std::size_t got = 0;
            // With the bound spent the cursor is not asked and got stays 0, which the next test
            // turns into damage: the stream should have ended by then.
            if (left > 0)
                status = cursor.take_some(left, in, got);
            if (status == builtin_status::sound && got == 0)
                status = builtin_status::damaged;
            if (status != builtin_status::sound)
                return false;
            n = got;
            at = 0;
            left -= got;
        }
        b = in[at++];
        return true;
    }

    // Returns need bits, the first one read lowest. With 3 bits held and 5 needed, one byte goes
    // in at bit 3 and 6 bits remain. A need of 0 gives 0 without reading; the largest need, 16,
    // fills the buffer to at most 23 bits.
    bool bits(int need, unsigned& value)
    {
        while (count < need) {
            unsigned b = 0;
            if (!byte(b))
                return false;
            buffer |= b << count;
            count += 8;
        }
        value = buffer & ((1u << need) - 1);
        buffer >>= need;
        count -= need;
        return true;
    }

    // Hands back to the cursor the bytes read ahead and not used.
    void finish()
    {
        // Only whole bytes go back. The bits still in buffer belong to the stream's last byte,
        // which counts as used.
        cursor.put_back(n - at);
    }
};

// The decoded data: the window that matches copy from, and its CRC.
struct window {
    unsigned char* data;
    std::size_t pos = 0;
    std::size_t flushed = 0; // data before pos already in crc
    std::uint64_t total = 0;
    std::uint32_t crc = 0;
    // Set each time the window fills; codes clears it and takes it as the moment to look at the
    // sink's status and the limits.
    bool wrapped = false;
    output_sink const* sink = nullptr;
    builtin_status status = builtin_status::sound; // what the sink said, when it ended the decoding

    void put(unsigned char c)
    {
        data[pos++] = c;
        ++total;
        // The CRC and the sink must get the full window before pos returns to 0, since the next
        // bytes overwrite it.
        if (pos == window64) {
            crc = crc32_of(crc, data + flushed, pos - flushed);
            hand_on(pos);
            pos = 0;
            flushed = 0;
            wrapped = true;
        }
    }

    // Deals with the part of the window that put has not yet passed on. hand_on reads flushed as
    // its start, so flushed moves only afterwards.
    void flush()
    {
        crc = crc32_of(crc, data + flushed, pos - flushed);
        hand_on(pos);
        flushed = pos;
    }

    // After the sink's first refusal nothing more is handed to it and its status is kept; the
    // decoding itself stops where a caller looks at status.
    void hand_on(std::size_t to)
    {
        if (sink && status == builtin_status::sound && to > flushed)
            status = sink->put(sink->context, data + flushed, to - flushed);
    }
};

// A canonical code: count[len] is the number of symbols with codes of len bits, and symbol lists
// the symbols by code length, then by value. count[0] counts symbols without a code.
struct huffman {
    std::int16_t count[max_bits + 1];
    std::int16_t symbol[288];
};

// Builds h from code lengths; returns 0 for a complete code, more for an
// incomplete one, less for one that is over-subscribed.
int construct(huffman& h, std::int16_t const* length, int n)
{
    std::fill(std::begin(h.count), std::end(h.count), std::int16_t { 0 });
    for (int s = 0; s < n; ++s)
        ++h.count[length[s]];
    // A code with no symbols passes as complete. decode then matches nothing and reports damage,
    // so it does harm only if it is used.
    if (h.count[0] == n)
        return 0;
    // left is the number of codes of the current length still free. Lengths 1, 2, 2 give 1, then
    // 0: complete. A lone one-bit code leaves 1, which doubles up to 16384.
    int left = 1;
    for (int len = 1; len <= max_bits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0)
            return left;
    }
    // Where the symbols of each length start in symbol. Lengths 2, 1, 2 give offsets 0 for one bit
    // and 1 for two, so the order becomes 1, 0, 2.
    std::int16_t offsets[max_bits + 1];
    offsets[1] = 0;
    for (int len = 1; len < max_bits; ++len)
        offsets[len + 1] = static_cast<std::int16_t>(offsets[len] + h.count[len]);
    for (int s = 0; s < n; ++s)
        if (length[s] != 0)
            h.symbol[offsets[length[s]]++] = static_cast<std::int16_t>(s);
    return left;
}

// Reads a code from its highest bit, one length at a time; first is the first code of that length
// and index its place in symbol. With lengths 1, 2, 2, the bits 1, 0 fail at length one, then code
// 2 equals first 2 and gives symbol[1].
bool decode(bit_reader& r, huffman const& h, int& symbol)
{
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= max_bits; ++len) {
        unsigned b = 0;
        if (!r.bits(1, b))
            return false;
        code |= static_cast<int>(b);
        int const count = h.count[len];
        if (code - count < first) {
            symbol = h.symbol[index + (code - first)];
            return true;
        }
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    // Only an incomplete or empty code gets here, with fifteen bits that match no symbol.
    r.status = builtin_status::damaged;
    return false;
}

// Decodes the symbols of one block up to its end code.
builtin_status codes(
    bit_reader& r, window& w, huffman const& lengths, huffman const& distances, builtin_limits const& limits)
{
    // The last entry, with its 16 extra bits, covers lengths 3 to 65538.
    static std::uint16_t const length_base[29] = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
        35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3 };
    static std::uint8_t const length_extra[29]
        = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16 };
    // The farthest distance is 49153 + 16383 = 65536, exactly the window, so no distance reaches
    // beyond it.
    static std::uint16_t const distance_base[32]
        = { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049,
              3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153 };
    static std::uint8_t const distance_extra[32] = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8,
        8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14 };
    for (;;) {
        int symbol = 0;
        if (!decode(r, lengths, symbol))
            return r.status;
        if (symbol < 256) {
            w.put(static_cast<unsigned char>(symbol));
        } else if (symbol == 256) {
            return builtin_status::sound;
        } else {
            // Symbols 286 and 287 have codes in a fixed block but no length, so they are damage.
            symbol -= 257;
            if (symbol >= 29)
                return builtin_status::damaged;
            unsigned extra = 0;
            if (!r.bits(length_extra[symbol], extra))
                return r.status;
            std::size_t const length = length_base[symbol] + extra;
            if (!decode(r, distances, symbol))
                return r.status;
            if (!r.bits(distance_extra[symbol], extra))
                return r.status;
            std::size_t const distance = distance_base[symbol] + extra;
            // total keeps counting when the window wraps, so this stops a match from reaching
            // before the first decoded byte.
            if (distance > w.total)
                return builtin_status::damaged;
            // Copied bytewise because a match may overlap its own output: distance 1 repeats the
            // last byte length times. Adding window64 first keeps the index from going below zero:
            // pos 10 and distance 20 read index 65526.
            for (std::size_t k = 0; k < length; ++k)
                w.put(w.data[(w.pos + window64 - distance) % window64]);
        }
        if (w.wrapped) {
            w.wrapped = false;
            if (w.status != builtin_status::sound)
                return w.status;
            if (builtin_status const status = limits_status(limits); status != builtin_status::sound)
                return status;
        }
    }
}

builtin_status stored_block(bit_reader& r, window& w)
{
    // A stored block starts on a byte boundary. The bits dropped are the rest of one byte, never
    // part of the next.
    r.buffer = 0;
    r.count = 0;
    unsigned b[4];
    for (unsigned& x : b)
        if (!r.byte(x))
            return r.status;
    // The length comes low byte first, followed by its complement: 05 00 FA FF is a length of 5.
    unsigned const length = b[0] | b[1] << 8;
    if (length != (~(b[2] | b[3] << 8) & 0xffff))
        return builtin_status::damaged;
    for (unsigned k = 0; k < length; ++k) {
        unsigned x = 0;
        if (!r.byte(x))
            return r.status;
        w.put(static_cast<unsigned char>(x));
    }
    return builtin_status::sound;
}

builtin_status dynamic_block(bit_reader& r, window& w, builtin_limits const& limits)
{
    // The order in which the code-length code's own lengths are sent; those left off the end stay
    // 0.
    static std::uint8_t const order[19]
        = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };
    unsigned nlen = 0;
    unsigned ndist = 0;
    unsigned ncode = 0;
    if (!r.bits(5, nlen) || !r.bits(5, ndist) || !r.bits(4, ncode))
        return r.status;
    nlen += 257;
    ndist += 1;
    ncode += 4;
    // The five-bit field can give up to 288, but only 286 symbols have a meaning. All 32 distance
    // codes are valid here, so ndist needs no such test.
    if (nlen > 286)
        return builtin_status::damaged;
    std::int16_t length[288 + 32] = {};
    for (unsigned k = 0; k < ncode; ++k) {
        unsigned v = 0;
        if (!r.bits(3, v))
            return r.status;
        length[order[k]] = static_cast<std::int16_t>(v);
    }
    // Used twice: first for the code that packs the lengths, then rebuilt as the literal and
    // length code.
    huffman lengths;
    huffman distances;
    if (construct(lengths, length, 19) != 0)
        return builtin_status::damaged;
    std::fill(std::begin(length), std::end(length), std::int16_t { 0 });
    // Literal and distance lengths form one sequence, so a repeat may run from the first into the
    // second.
    for (unsigned k = 0; k < nlen + ndist;) {
        int symbol = 0;
        if (!decode(r, lengths, symbol))
            return r.status;
        if (symbol < 16) {
            length[k++] = static_cast<std::int16_t>(symbol);
            continue;
        }
        std::int16_t repeated = 0;
        unsigned times = 0;
        if (symbol == 16) {
            if (k == 0)
                return builtin_status::damaged;
            repeated = length[k - 1];
            if (!r.bits(2, times))
                return r.status;
            times += 3;
        } else if (symbol == 17) {
            if (!r.bits(3, times))
                return r.status;
            times += 3;
        } else {
            if (!r.bits(7, times))
                return r.status;
            times += 11;
        }
        if (k + times > nlen + ndist)
            return builtin_status::damaged;
        while (times-- > 0)
            length[k++] = repeated;
    }
    // Without a code for 256 the block could never end.
    if (length[256] == 0)
        return builtin_status::damaged;
    // An incomplete code is allowed only when it is a single code of one bit.
    int left = construct(lengths, length, static_cast<int>(nlen));
    // When the two counts add up to nlen, no code is longer than one bit.
    if (left < 0 || (left > 0 && static_cast<int>(nlen) != lengths.count[0] + lengths.count[1]))
        return builtin_status::damaged;
    // No distance codes at all is accepted, for a block of literals only; a match in it then fails
    // in decode.
    left = construct(distances, length + nlen, static_cast<int>(ndist));
    if (left < 0 || (left > 0 && static_cast<int>(ndist) != distances.count[0] + distances.count[1]))
        return builtin_status::damaged;
    return codes(r, w, lengths, distances, limits);
}

// The codes of a fixed block.
struct fixed_codes {
    huffman lengths;
    huffman distances;

    fixed_codes()
    {
        std::int16_t length[288];
        for (int s = 0; s < 288; ++s)
            length[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        (void)construct(lengths, length, 288);
        // All 32 five-bit codes are given out, which makes the code complete; codes has bases for
        // 30 and 31 too.
        std::fill(length, length + 32, std::int16_t { 5 });
        (void)construct(distances, length, 32);
    }
};

} // namespace

// crc, size and the cursor's final position are set only on success. The window lies in the
// thread's output_buffer, so a sink must not write there while this runs: later matches copy from
// it.
builtin_status inflate64_raw(source_cursor& cursor, std::uint64_t bound, std::uint32_t& crc,
    std::uint64_t& size, builtin_limits const& limits, output_sink const* sink)
{
    static fixed_codes const fixed;
    bit_reader r { cursor, bound };
    window w { output_buffer() };
    w.sink = sink;
    for (unsigned last = 0; last == 0;) {
        unsigned type = 0;
        if (!r.bits(1, last) || !r.bits(2, type))
            return r.status;
        // Block type 3 does not exist and keeps this answer.
        builtin_status status = builtin_status::damaged;
        if (type == 0)
            status = stored_block(r, w);
        else if (type == 1)
            status = codes(r, w, fixed.lengths, fixed.distances, limits);
        else if (type == 2)
            status = dynamic_block(r, w, limits);
        if (status != builtin_status::sound)
            return status;
        // stored_block does not look at the sink's status, and codes does so only after a wrap, so
        // a refusal is caught here before the next block.
        if (w.status != builtin_status::sound)
            return w.status;
    }
    w.flush();
    if (w.status != builtin_status::sound)
        return w.status;
    r.finish();
    crc = w.crc;
    size = w.total;
    return builtin_status::sound;
}
