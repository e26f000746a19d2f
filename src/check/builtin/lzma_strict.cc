/*
 * Decodes raw LZMA and LZMA2 data and accepts it only if it gives exactly the expected size and
 * uses every packed byte up to the bound. lzma_strict_decode joins an input over the cursor to a
 * window over the sink, and decode_lzma1 or decode_lzma2 drives an lzma_model that reads bits
 * through a range_decoder and writes to the window. Input and window each keep their first failure
 * as a status instead of stopping at once; a failed input hands out zeros, so the loops must look
 * at both. lzma_strict_memory works out the memory for the same parameters.
 */
#include "check/builtin/lzma_strict.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using prob = std::uint16_t;
// Half of the 2048 that probabilities are measured against, so 0 and 1 start out equally likely.
constexpr prob prob_start = 1024;
// Smaller dictionaries are raised to this both in lzma_model and in window_size. The two must
// agree, or an accepted distance could reach outside the window.
constexpr std::uint32_t dict_min = 4096;
// How much decoded data goes by between two looks at the limits.
constexpr std::uint64_t limits_interval = 1 << 20;

// The packed bytes, pulled from the cursor a block at a time. Past the
// bound it hands out zeros and remembers that the data ran out.
class input {
public:
    input(source_cursor& cursor, std::uint64_t bound, builtin_limits const& limits)
        : cursor_(cursor)
        , left_(bound)
        , limits_(limits)
    {
    }

    // Gives 0 once the input has failed, so a caller must look at status before it trusts what it
    // decoded.
    unsigned byte()
    {
        if (at_ < n_)
            return p_[at_++];
        return refill();
    }

    // Every byte handed out so far.
    [[nodiscard]] std::uint64_t used() const
    {
        // The zeros given after a failure are not counted. decode_lzma2 takes the difference of
        // two calls as a chunk's packed size.
        return before_ + at_;
    }
    // True when no byte is left before the bound.
    [[nodiscard]] bool at_end() const
    {
        // Measured against the bound: a cursor that runs dry earlier does not make this true.
        return at_ == n_ && left_ == 0;
    }
    // builtin_status::sound, or why the input failed.
    [[nodiscard]] builtin_status status() const
    {
        return status_;
    }

    // Looks at the limits: a little input can decode to a great deal.
    void check_limits()
    {
        if (status_ == builtin_status::sound)
            status_ = limits_status(limits_);
    }

private:
    unsigned refill()
    {
        // A failure is final; later calls do not touch the cursor again.
        if (status_ != builtin_status::sound)
            return 0;
        std::size_t got = 0;
        if (left_ > 0)
            status_ = cursor_.take_some(left_, p_, got);
        if (status_ == builtin_status::sound && got == 0)
            status_ = builtin_status::damaged;
        if (status_ == builtin_status::sound)
            status_ = limits_status(limits_);
        if (status_ != builtin_status::sound)
            return 0;
        left_ -= got;
        // n_ is still the size of the block just used up, so it must be added before it is
        // replaced.
        before_ += n_;
        n_ = got;
        // The block's first byte is returned right here.
        at_ = 1;
        return p_[0];
    }

    source_cursor& cursor_;
    std::uint64_t left_;
    builtin_limits const& limits_;
    unsigned char const* p_ = nullptr;
    std::size_t n_ = 0;
    std::size_t at_ = 0;
    std::uint64_t before_ = 0; // the bytes of the blocks before this one
    builtin_status status_ = builtin_status::sound;
};

// Each decision splits range_ in two and code_ tells which part holds the data. Between calls
// code_ stays below range_, unless corrupt_ is set.
class range_decoder {
public:
    explicit range_decoder(input& in)
        : in_(in)
    {
    }

    // Reads the five bytes that start a range-coded stream; false when they
    // cannot start one.
    bool start()
    {
        unsigned const first = in_.byte();
        range_ = 0xffffffffu;
        code_ = 0;
        for (int k = 0; k < 4; ++k)
            code_ = code_ << 8 | in_.byte();
        // The first byte must be 0, and a code_ equal to range_ would already lie outside the
        // range.
        return first == 0 && code_ != range_;
    }

    // p is the chance of a 0 in 2048 parts and moves by 1/32 of the distance towards what was
    // seen: from 1024 it goes to 1056 after a 0 and to 992 after a 1. It stays between 31 and
    // 2017, so neither part of the split is ever empty.
    unsigned bit(prob& p)
    {
        std::uint32_t const bound = (range_ >> 11) * p;
        unsigned b;
        if (code_ < bound) {
            range_ = bound;
            p = static_cast<prob>(p + ((2048 - p) >> 5));
            b = 0;
        } else {
            range_ -= bound;
            code_ -= bound;
            p = static_cast<prob>(p - (p >> 5));
            b = 1;
        }
        normalize();
        return b;
    }

    // Reads n bits of even odds, highest first. n must be at least 1, as the loop runs before it
    // tests.
    std::uint32_t direct(unsigned n)
    {
        std::uint32_t value = 0;
        do {
            range_ >>= 1;
            code_ -= range_;
            // If subtracting the half went below zero, t is all ones: the half is added back and
            // the bit is 0. Otherwise t is 0 and the bit is 1.
            std::uint32_t const t = 0u - (code_ >> 31);
            code_ += range_ & t;
            // Halving an odd range drops one value: range 2k + 1 with code 2k leaves both at k,
            // outside the range. It is only noted here, and lzma_model::decode turns it into
            // damage before copying.
            if (code_ == range_)
                corrupt_ = true;
            normalize();
            value = (value << 1) + (t + 1);
        } while (--n);
        return value;
    }

    // Reads bits highest first, each choosing the next node; m starts at 1, so probs[0] is unused.
    // The bits 1, 0, 1 take m through 3, 6 and 13, and 13 - 8 = 5.
    unsigned tree(prob* probs, unsigned bits)
    {
        unsigned m = 1;
        for (unsigned k = 0; k < bits; ++k)
            m = (m << 1) + bit(probs[m]);
        return m - (1u << bits);
    }

    // Walks the same kind of tree, but the first bit is the lowest of the result: 1, 1, 0 gives 3.
    unsigned reverse_tree(prob* probs, unsigned bits)
    {
        unsigned m = 1;
        unsigned symbol = 0;
        for (unsigned k = 0; k < bits; ++k) {
            unsigned const b = bit(probs[m]);
            m = (m << 1) + b;
            symbol |= b << k;
        }
        return symbol;
    }

    // Decodes a literal's eight bits with probs, matched against match when
    // matched (the byte at the last distance, after a match). The range and
    // code are kept in locals here: this is where most of the time goes.
    unsigned literal(prob* probs, unsigned match, bool matched)
    {
        std::uint32_t range = range_;
        std::uint32_t code = code_;
        // Does what the members bit and normalize do, but on the locals; a change to one must be
        // made to the other.
        auto bit = [&](prob& p) {
            std::uint32_t const bound = (range >> 11) * p;
            unsigned b;
            if (code < bound) {
                range = bound;
                p = static_cast<prob>(p + ((2048 - p) >> 5));
                b = 0;
            } else {
                range -= bound;
                code -= bound;
                p = static_cast<prob>(p - (p >> 5));
                b = 1;
            }
            if (range < (1u << 24)) {
                range <<= 8;
                code = code << 8 | in_.byte();
            }
            return b;
        };
        // The leading 1 marks how many bits are in: at 0x100 all eight are.
        unsigned symbol = 1;
        if (matched) {
            do {
                unsigned const match_bit = (match >> 7) & 1;
                match <<= 1;
                // A literal context has three banks of 0x100 probabilities: the plain one, then
                // one for a match bit of 0 and one for 1. After the first bit that differs from
                // the match byte, the rest come from the plain bank.
                unsigned const b = bit(probs[((1 + match_bit) << 8) + symbol]);
                symbol = symbol << 1 | b;
                if (match_bit != b)
                    break;
            } while (symbol < 0x100);
        }
        while (symbol < 0x100)
            symbol = symbol << 1 | bit(probs[symbol]);
        range_ = range;
        code_ = code;
        return symbol - 0x100;
    }

    // The state an encoder's flush leaves: every bit of the code used.
    [[nodiscard]] bool finished() const
    {
        return code_ == 0;
    }
    [[nodiscard]] bool corrupt() const
    {
        return corrupt_;
    }

private:
    void normalize()
    {
        // One byte is always enough: a split leaves at least about 1/67 of the range, and a
        // halving leaves half.
        if (range_ < (1u << 24)) {
            range_ <<= 8;
            code_ = code_ << 8 | in_.byte();
        }
    }

    input& in_;
    std::uint32_t range_ = 0;
    std::uint32_t code_ = 0;
    bool corrupt_ = false;
};

// Decodes a match length less 2: 0 to 7 from low, 8 to 15 from mid, 16 to 271 from high. The
// caller adds the 2.
struct length_decoder {
    prob choice;
    prob choice2;
    prob low[16][8];
    prob mid[16][8];
    prob high[256];

    void reset()
    {
        // Fills the whole struct as one row of prob, so choice must stay first and every member
        // must be made of prob.
        std::fill_n(&choice, sizeof(length_decoder) / sizeof(prob), prob_start);
    }

    unsigned decode(range_decoder& rc, unsigned pos_state)
    {
        if (rc.bit(choice) == 0)
            return rc.tree(low[pos_state], 3);
        if (rc.bit(choice2) == 0)
            return 8 + rc.tree(mid[pos_state], 3);
        return 16 + rc.tree(high, 8);
    }
};

// The decoded data: a window as large as the dictionary (or the data, when
// smaller), handed to the sink each time it fills and at the end. It grows
// to its size as the data comes, so that a header's word alone never costs
// the memory.
class window {
public:
    // size must be at least 1, which window_size sees to, because put writes before it tests for a
    // full buffer. The sink is held by reference and must outlive the window.
    window(std::size_t size, output_sink const& sink)
        : buffer_(std::min<std::size_t>(size, 64 * 1024))
        , size_(size)
        , sink_(sink)
    {
    }

    void put(unsigned char c)
    {
        buffer_[pos_++] = c;
        ++total_;
        ++since_reset_;
        if (pos_ == buffer_.size())
            wrap();
    }

    // The byte dist + 1 back.
    [[nodiscard]] unsigned char back(std::uint32_t dist) const
    {
        // dist must name a byte already written. In a buffer of 65536 with pos_ 10, a dist of 19
        // means 20 back and reads index 65526.
        std::size_t const d = static_cast<std::size_t>(dist) + 1;
        return buffer_[pos_ >= d ? pos_ - d : buffer_.size() + pos_ - d];
    }

    // Repeats length bytes from dist + 1 back, in runs up to the end of the
    // buffer or of the source.
    void copy(std::uint32_t dist, unsigned length)
    {
        std::size_t const d = static_cast<std::size_t>(dist) + 1;
        while (length > 0) {
            // Read again on every turn, since wrap may have enlarged the buffer.
            std::size_t const size = buffer_.size();
            std::size_t const from = pos_ >= d ? pos_ - d : size + pos_ - d;
            std::size_t const n = std::min<std::size_t>({ length, size - pos_, size - from });
            unsigned char* const to = buffer_.data() + pos_;
            unsigned char const* const source = buffer_.data() + from;
            // With d below n the run reads bytes it has just written, so it must go bytewise: d 2
            // after "ab" yields "abab". One repeated byte is the case memset can do.
            if (d == 1)
                std::memset(to, *source, n);
            else if (d >= n)
                std::memcpy(to, source, n);
            else
                for (std::size_t k = 0; k < n; ++k)
                    to[k] = source[k];
            pos_ += n;
            total_ += n;
            since_reset_ += n;
            length -= static_cast<unsigned>(n);
            if (pos_ == size)
                wrap();
        }
    }

    // flushed_ moves on even after the sink has refused, so that wrap can carry on; the refusal
    // stays in status_.
    void flush()
    {
        if (status_ == builtin_status::sound && pos_ > flushed_)
            status_ = sink_.put(sink_.context, buffer_.data() + flushed_, pos_ - flushed_);
        flushed_ = pos_;
    }

    void reset()
    {
        // The old bytes stay in the buffer. The count starts over because positions and distance
        // checks are measured from the reset.
        since_reset_ = 0;
    }

    [[nodiscard]] std::uint64_t total() const
    {
        return total_;
    }
    [[nodiscard]] std::uint64_t since_reset() const
    {
        return since_reset_;
    }
    [[nodiscard]] builtin_status status() const
    {
        return status_;
    }

private:
    void wrap()
    {
        flush();
        if (buffer_.size() < size_) {
            // Nothing has wrapped yet: the data stays where it is.
            buffer_.resize(std::min(size_, buffer_.size() * 2));
            return;
        }
        // At full size the oldest bytes are overwritten next; flush has already handed them on.
        pos_ = 0;
        flushed_ = 0;
    }

    std::vector<unsigned char> buffer_;
    std::size_t size_; // the size it grows to
    output_sink const& sink_;
    std::size_t pos_ = 0;
    std::size_t flushed_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t since_reset_ = 0; // bytes since the dictionary was last reset
    builtin_status status_ = builtin_status::sound;
};

// The probabilities and state of the LZMA decoder.
class lzma_model {
public:
    lzma_model(range_decoder& rc, window& w, std::uint32_t dict)
        : rc_(rc)
        , w_(w)
        , dict_(std::max(dict, dict_min))
    {
    }

    // Sets lc, lp and pb from their byte; false when it is not valid (or,
    // for LZMA2, when lc + lp exceeds 4).
    bool set_properties(unsigned d, bool lzma2)
    {
        // The byte is (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0 and pb 2.
        if (d >= 9 * 5 * 5)
            return false;
        lc_ = d % 9;
        d /= 9;
        lp_ = d % 5;
        pb_ = d / 5;
        if (lzma2 && lc_ + lp_ > 4)
            return false;
        // One set of 0x300 probabilities for each context. Entries kept from before hold old
        // values, so reset must follow.
        literal_.resize(std::size_t { 0x300 } << (lc_ + lp_));
        return true;
    }

    void reset()
    {
        std::fill(literal_.begin(), literal_.end(), prob_start);
        for (prob* p : { is_match_, is_rep0_long_ })
            std::fill_n(p, 12 << 4, prob_start);
        for (prob* p : { is_rep_, is_rep_g0_, is_rep_g1_, is_rep_g2_ })
            std::fill_n(p, 12, prob_start);
        std::fill_n(&pos_slot_[0][0], 4 * 64, prob_start);
        std::fill_n(pos_special_, 115, prob_start);
        std::fill_n(align_, 16, prob_start);
        match_length_.reset();
        rep_length_.reset();
        // Back to the state after literals, with all four distances at one byte back.
        state_ = 0;
        rep0_ = rep1_ = rep2_ = rep3_ = 0;
    }

    // Decodes until the window's total reaches end. With a marker allowed
    // (LZMA), the stream may end there or with an end marker; marker is set
    // when it did. Returns builtin_status::sound or builtin_status::damaged.
    builtin_status decode(std::uint64_t end, bool marker_allowed, bool& marker, input& in)
    {
        unsigned const pb_mask = (1u << pb_) - 1;
        unsigned const lp_mask = (1u << lp_) - 1;
        std::uint64_t check_at = w_.total() + limits_interval;
        for (;;) {
            if (w_.total() >= check_at) {
                in.check_limits();
                check_at = w_.total() + limits_interval;
            }
            if (in.status() != builtin_status::sound)
                return in.status();
            if (w_.status() != builtin_status::sound)
                return w_.status();
            // Past this point full means that the size is reached but the range coder is not
            // finished. Only an end marker may follow then, so every other symbol is damage.
            bool const full = w_.total() == end;
            if (full && (!marker_allowed || rc_.finished()))
                return builtin_status::sound;
            std::uint64_t const pos = w_.since_reset();
            unsigned const pos_state = static_cast<unsigned>(pos) & pb_mask;
            if (rc_.bit(is_match_[state_ << 4 | pos_state]) == 0) {
                if (full)
                    return builtin_status::damaged;
                // The first literal after a dictionary reset has no byte before it and takes 0.
                unsigned const previous = pos > 0 ? w_.back(0) : 0;
                // The context joins the low lp bits of the position and the high lc bits of the
                // previous byte. With lc 3 and lp 0, a previous 0x61 gives 3, so its set starts at
                // 0x900.
                prob* const probs = &literal_[0x300
                    * (((static_cast<unsigned>(pos) & lp_mask) << lc_) + (previous >> (8 - lc_)))];
                bool const matched = state_ >= 7;
                w_.put(static_cast<unsigned char>(rc_.literal(probs, matched ? w_.back(rep0_) : 0, matched)));
                // States from 7 up follow a match or repeat; literals lead back to 0 in steps, for
                // example 7, 4, 1, 0.
                state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
                continue;
            }
            unsigned length = 0;
            if (rc_.bit(is_rep_[state_]) != 0) {
                if (full || pos == 0)
                    return builtin_status::damaged;
                if (rc_.bit(is_rep_g0_[state_]) == 0) {
                    if (rc_.bit(is_rep0_long_[state_ << 4 | pos_state]) == 0) {
                        state_ = state_ < 7 ? 9 : 11;
                        w_.put(w_.back(rep0_));
                        continue;
                    }
                } else {
                    // The chosen distance moves to the front and those it passes move back one:
                    // taking the third of 5, 6, 7, 8 leaves 7, 5, 6, 8.
                    std::uint32_t dist;
                    if (rc_.bit(is_rep_g1_[state_]) == 0) {
                        dist = rep1_;
                    } else {
                        if (rc_.bit(is_rep_g2_[state_]) == 0) {
                            dist = rep2_;
                        } else {
                            dist = rep3_;
                            rep3_ = rep2_;
                        }
                        rep2_ = rep1_;
                    }
                    rep1_ = rep0_;
                    rep0_ = dist;
                }
                if (rep0_ >= pos)
                    return builtin_status::damaged;
                length = rep_length_.decode(rc_, pos_state);
                state_ = state_ < 7 ? 8 : 11;
            } else {
                rep3_ = rep2_;
                rep2_ = rep1_;
                rep1_ = rep0_;
                // The length comes first because it selects the tree for the distance.
                length = match_length_.decode(rc_, pos_state);
                state_ = state_ < 7 ? 7 : 10;
                rep0_ = distance(length);
                if (rep0_ == 0xffffffffu) {
                    // The end marker: allowed only where the range coder ends with it.
                    if (!marker_allowed || !rc_.finished())
                        return builtin_status::damaged;
                    marker = true;
                    return builtin_status::sound;
                }
                // rep0_ is the distance less one, so a value equal to pos would already lie before
                // the first byte since the reset.
                if (full || rep0_ >= dict_ || rep0_ >= pos)
                    return builtin_status::damaged;
            }
            if (rc_.corrupt())
                return builtin_status::damaged;
            length += 2;
            // total never exceeds end, so the subtraction cannot wrap. A match may not run over
            // the end, which for LZMA2 is the chunk's.
            if (end - w_.total() < length)
                return builtin_status::damaged;
            w_.copy(rep0_, length);
        }
    }

private:
    std::uint32_t distance(unsigned length)
    {
        // length is still less 2 here: matches of 2, 3 and 4 bytes have trees of their own, longer
        // ones share the fourth.
        unsigned const slot = rc_.tree(pos_slot_[length < 3 ? length : 3], 6);
        if (slot < 4)
            return slot;
        // The slot gives the top two bits and bits counts the rest. Slot 10 gives 4 bits on top of
        // 32, so 32 to 47.
        unsigned const bits = (slot >> 1) - 1;
        std::uint32_t dist = (2 | (slot & 1)) << bits;
        // Each slot from 4 to 13 has its own stretch of pos_special_. Slot 13 starts at 96 - 13 =
        // 83 and uses up to 83 + 31 = 114, the last entry.
        if (slot < 14)
            return dist + rc_.reverse_tree(pos_special_ + dist - slot, bits);
        // The middle bits are of even odds; only the lowest four have probabilities, shared by all
        // these slots. Slot 63 with every bit set gives 0xffffffff, the end marker.
        dist += rc_.direct(bits - 4) << 4;
        return dist + rc_.reverse_tree(align_, 4);
    }

    range_decoder& rc_;
    window& w_;
    std::uint32_t dict_;
    unsigned lc_ = 0;
    unsigned lp_ = 0;
    unsigned pb_ = 0;
    std::vector<prob> literal_;
    prob is_match_[12 << 4];
    prob is_rep_[12];
    prob is_rep_g0_[12];
    prob is_rep_g1_[12];
    prob is_rep_g2_[12];
    prob is_rep0_long_[12 << 4];
    prob pos_slot_[4][64];
    prob pos_special_[115];
    prob align_[16];
    length_decoder match_length_;
    length_decoder rep_length_;
    unsigned state_ = 0;
    // The last four distances, newest first, each less one.
    std::uint32_t rep0_ = 0;
    std::uint32_t rep1_ = 0;
    std::uint32_t rep2_ = 0;
    std::uint32_t rep3_ = 0;
};

// The dictionary size the properties give; false when they are not valid.
bool dictionary_of(lzma_strict_params const& params, std::uint32_t& dict)
{
    if (params.lzma2) {
        if (params.props_size != 1 || params.props[0] > 40)
            return false;
        unsigned const p = params.props[0];
        // Steps of 2 and 3 times a power of two: 24 gives 2 << 23, or 16 MiB. 40 stands apart
        // because its shift would overflow 32 bits.
        dict = p == 40 ? 0xffffffffu : (2u | (p & 1)) << (p / 2 + 11);
        return true;
    }
    if (params.props_size != 5 || params.props[0] >= 9 * 5 * 5)
        return false;
    dict = get32(params.props + 1);
    return true;
}

// The window needs no more room than the data.
std::size_t window_size(std::uint32_t dict, std::uint64_t size)
{
    // No distance can reach back further than the data is long, so 1000 bytes need a window of
    // 1000 even with a 16 MiB dictionary. Empty data still gets one byte, as window needs.
    return static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(std::max(dict, dict_min), size)));
}

builtin_status decode_lzma1(input& in, lzma_strict_params const& params, std::uint32_t dict, window& w)
{
    range_decoder rc(in);
    lzma_model model(rc, w, dict);
    if (!model.set_properties(params.props[0], false))
        return builtin_status::cannot;
    model.reset();
    // An input failure also makes start fail, so its own status goes before damage.
    if (!rc.start())
        return in.status() != builtin_status::sound ? in.status() : builtin_status::damaged;
    bool marker = false;
    if (builtin_status const status = model.decode(params.size, true, marker, in);
        status != builtin_status::sound)
        return status;
    // An end marker can stop the decoding before the expected size.
    return w.total() == params.size ? builtin_status::sound : builtin_status::damaged;
}

builtin_status decode_lzma2(input& in, lzma_strict_params const& params, std::uint32_t dict, window& w)
{
    range_decoder rc(in);
    lzma_model model(rc, w, dict);
    // The first chunk must reset the dictionary and the first LZMA chunk must bring properties;
    // until then there is nothing valid to build on.
    bool need_dictionary = true;
    bool need_properties = true;
    for (;;) {
        // Data of its full size may end without the end marker.
        if (w.total() == params.size && in.at_end())
            return builtin_status::sound;
        unsigned const control = in.byte();
        if (in.status() != builtin_status::sound)
            return in.status();
        if (control == 0x00)
            return w.total() == params.size ? builtin_status::sound : builtin_status::damaged;
        // A chunk of plain bytes: 1 resets the dictionary first, 2 keeps it. The model's
        // probabilities are left as they were.
        if (control == 0x01 || control == 0x02) {
            if (control == 0x01)
                w.reset();
            else if (need_dictionary)
                return builtin_status::damaged;
            need_dictionary = false;
            // Read in a statement of its own, because the order of two byte calls within one
            // expression is not fixed.
            unsigned const hi = in.byte();
            std::uint64_t const n = (hi << 8 | in.byte()) + 1;
            if (n > params.size - w.total())
                return builtin_status::damaged;
            for (std::uint64_t k = 0; k < n; ++k)
                w.put(static_cast<unsigned char>(in.byte()));
            if (in.status() != builtin_status::sound)
                return in.status();
            continue;
        }
        if (control < 0x80)
            return builtin_status::damaged;
        unsigned const b1 = in.byte();
        unsigned const b2 = in.byte();
        // A 21-bit size less one, its top five bits in control: 0xe0, 0x0f, 0xff means 4096 bytes.
        std::uint64_t const unpacked = (static_cast<std::uint64_t>(control & 0x1f) << 16 | b1 << 8 | b2) + 1;
        unsigned const p1 = in.byte();
        std::uint64_t const packed = (p1 << 8 | in.byte()) + 1;
        // 0 carries everything on, 1 resets the model, 2 also brings new properties, 3 resets the
        // dictionary as well.
        unsigned const mode = (control >> 5) & 3;
        if (mode == 3)
            w.reset();
        else if (need_dictionary)
            return builtin_status::damaged;
        need_dictionary = false;
        if (mode >= 2) {
            // Must come before the model's reset, which fills the literal probabilities that this
            // sizes.
            if (!model.set_properties(in.byte(), true))
                return builtin_status::damaged;
            need_properties = false;
        } else if (need_properties) {
            return builtin_status::damaged;
        }
        if (mode >= 1)
            model.reset();
        if (in.status() != builtin_status::sound)
            return in.status();
        if (unpacked > params.size - w.total())
            return builtin_status::damaged;
        // Taken before the range coder starts, since its five opening bytes belong to the packed
        // size; the properties byte does not.
        std::uint64_t const start = in.used();
        if (!rc.start())
            return in.status() != builtin_status::sound ? in.status() : builtin_status::damaged;
        bool marker = false;
        if (builtin_status const status = model.decode(w.total() + unpacked, false, marker, in);
            status != builtin_status::sound)
            return status;
        // A chunk ends with its range coder flushed, on its last packed byte.
        if (!rc.finished() || rc.corrupt() || in.used() - start != packed)
            return in.status() != builtin_status::sound ? in.status() : builtin_status::damaged;
    }
}

} // namespace

// Must cover what lzma_strict_decode allocates, so both use window_size. lc + lp is at most 4 for
// LZMA2, or 24 KiB of literal probabilities, and 12 for LZMA, or 6 MiB.
builtin_status lzma_strict_memory(lzma_strict_params const& params, std::uint64_t& bytes)
{
    std::uint32_t dict = 0;
    if (!dictionary_of(params, dict))
        return builtin_status::cannot;
    // The window, and the literal coder at its largest.
    bytes = window_size(dict, params.size)
        + (std::uint64_t { 0x300 } << (params.lzma2 ? 4 : 12)) * sizeof(prob) + 64 * 1024;
    return builtin_status::sound;
}

builtin_status lzma_strict_decode(source_cursor& cursor, std::uint64_t bound,
    lzma_strict_params const& params, output_sink const& sink, builtin_limits const& limits)
{
    std::uint32_t dict = 0;
    if (!dictionary_of(params, dict))
        return builtin_status::cannot;
    input in(cursor, bound, limits);
    window w(window_size(dict, params.size), sink);
    builtin_status status
        = params.lzma2 ? decode_lzma2(in, params, dict, w) : decode_lzma1(in, params, dict, w);
    // The decoder may finish on zeros that a failed input made up, so its status has the last
    // word.
    if (status == builtin_status::sound && in.status() != builtin_status::sound)
        status = in.status();
    if (status != builtin_status::sound)
        return status;
    // Hands on the part since the last wrap. Earlier parts have already reached the sink, even
    // when the data then proves damaged.
    w.flush();
    if (w.status() != builtin_status::sound)
        return w.status();
    // Every packed byte is used.
    return in.at_end() ? builtin_status::sound : builtin_status::damaged;
}
