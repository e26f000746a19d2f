// A bzip2 stream checked by its blocks on several threads. The blocks of a
// stream are independent but not byte-aligned: each begins with a 48-bit
// magic at any bit offset. This thread reads the stream, finds the magics
// and hands each block's bytes to the threads lent to the test; each block
// is shifted into a one-block stream of its own (header, the block, the
// end-of-stream magic and, as its combined CRC, the block's own CRC) that
// libbz2 decodes and checks. This thread folds the block CRCs into the
// stream's combined CRC and compares it with the one stored at the end.
//
// The magic can also occur inside compressed data. A split there gives
// pieces that do not decode, or CRCs that do not combine; any such doubt
// hands the stream back to the single-threaded decode, which judges it.
#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "check/builtin/budget.h"
#include "check/builtin/helpers.h"
#include "check/builtin/split.h"

namespace {

constexpr std::uint64_t block_magic = 0x314159265359;
constexpr std::uint64_t end_magic = 0x177245385090;
constexpr std::uint64_t magic_mask = (std::uint64_t { 1 } << 48) - 1;

// The most threads lent to one stream.
constexpr int most_helpers = 64;

std::atomic<std::uint64_t> split_streams { 0 };

// For each byte value: the bit offsets s (bits 0-7: a block magic, 8-15: an
// end magic) at which a magic beginning at bit s of one byte puts that value
// in the next byte, which it always covers whole.
struct magic_table {
    std::uint16_t at[256] {};

    constexpr magic_table()
    {
        for (unsigned s = 0; s < 8; ++s) {
            at[(block_magic >> (32 + s)) & 0xff] |= static_cast<std::uint16_t>(1u << s);
            at[(end_magic >> (32 + s)) & 0xff] |= static_cast<std::uint16_t>(1u << (8 + s));
        }
    }
};
constexpr magic_table magics;

std::uint64_t load_be64(unsigned char const* p)
{
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k)
        v = v << 8 | p[k];
    return v;
}

// n bits (at most 56) of the size bytes at data from bit offset bit, most
// significant first; bits past the end read as 0.
std::uint64_t bits_at(unsigned char const* data, std::size_t size, std::uint64_t bit, unsigned n)
{
    std::uint64_t v = 0;
    for (std::uint64_t k = bit / 8; k < bit / 8 + 8; ++k)
        v = v << 8 | (k < size ? data[k] : 0);
    return v >> (64 - n - bit % 8) & ((std::uint64_t { 1 } << n) - 1);
}

// One block's bytes: its bits begin at bit shift of bytes[0] and run bits.
struct piece {
    std::vector<unsigned char> bytes;
    unsigned shift = 0;
    std::uint64_t bits = 0;
};

// Appends bits to a byte buffer, most significant first.
struct bit_writer {
    std::vector<unsigned char>& out;
    std::uint64_t bit = 0; // the next bit's offset in out

    void put(std::uint64_t value, unsigned n)
    {
        for (unsigned k = n; k-- > 0; ++bit) {
            if (bit % 8 == 0)
                out.push_back(0);
            if (value >> k & 1)
                out.back() |= static_cast<unsigned char>(0x80 >> bit % 8);
        }
    }
};

// Memory for libbz2 kept from one block to the next: a decoder is made for
// every block, and its largest table would otherwise be mapped and faulted
// in each time.
struct bz_memory {
    struct kept {
        void* p;
        std::size_t n;
    };
    std::vector<kept> free_blocks;
    std::vector<kept> used;

    ~bz_memory()
    {
        for (kept const& k : free_blocks)
            std::free(k.p);
    }

    static void* alloc(void* opaque, int items, int size)
    {
        auto& m = *static_cast<bz_memory*>(opaque);
        std::size_t const n = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
        for (std::size_t k = 0; k < m.free_blocks.size(); ++k)
            if (m.free_blocks[k].n == n) {
                void* const p = m.free_blocks[k].p;
                m.free_blocks.erase(m.free_blocks.begin() + static_cast<long>(k));
                m.used.push_back({ p, n });
                return p;
            }
        void* const p = std::malloc(n);
        if (p)
            m.used.push_back({ p, n });
        return p;
    }

    static void release(void* opaque, void* p)
    {
        auto& m = *static_cast<bz_memory*>(opaque);
        for (std::size_t k = 0; k < m.used.size(); ++k)
            if (m.used[k].p == p) {
                m.free_blocks.push_back(m.used[k]);
                m.used.erase(m.used.begin() + static_cast<long>(k));
                return;
            }
        std::free(p);
    }
};

// What the threads of one stream share.
struct split_work {
    char level = '9';
    builtin_limits const* limits = nullptr;
    std::mutex mutex;
    std::condition_variable changed; // a piece queued or taken, or the work ended
    std::deque<piece> queue;
    std::size_t decoding = 0; // pieces taken and not yet decoded
    bool closed = false; // no more pieces come
    std::atomic<bool> failed { false }; // a piece did not decode
    std::atomic<builtin_status> limit_status { builtin_status::sound };
};

// What a thread keeps from one block to the next.
struct decoder_state {
    bz_memory memory;
    std::vector<unsigned char> stream; // the block as a stream of its own
    std::vector<unsigned char> out = std::vector<unsigned char>(256 * 1024); // its data, thrown away
};

// Decodes one block as a stream of its own; false when it does not decode
// cleanly to its end, or the work is to end.
bool decode_piece(split_work& work, piece const& p, decoder_state& state)
{
    bz_memory& memory = state.memory;
    std::vector<unsigned char>& stream = state.stream;
    std::vector<unsigned char>& out = state.out;
    stream.clear();
    stream.reserve(4 + p.bits / 8 + 16);
    stream.insert(stream.end(), { 'B', 'Z', 'h', static_cast<unsigned char>(work.level) });
    std::uint64_t const whole = p.bits / 8;
    unsigned char const* const in = p.bytes.data();
    unsigned const s = p.shift;
    for (std::uint64_t k = 0; k < whole; ++k)
        stream.push_back(static_cast<unsigned char>(s == 0 ? in[k] : in[k] << s | in[k + 1] >> (8 - s)));
    bit_writer writer { stream, whole * 8 + 32 };
    std::uint64_t const rest = p.bits % 8;
    if (rest)
        writer.put(bits_at(in, p.bytes.size(), s + whole * 8, 8) >> (8 - rest), static_cast<unsigned>(rest));
    writer.put(end_magic, 48);
    writer.put(bits_at(in, p.bytes.size(), s + 48, 32), 32);

    bz_stream bz {};
    bz.bzalloc = bz_memory::alloc;
    bz.bzfree = bz_memory::release;
    bz.opaque = &memory;
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return false;
    bz.next_in = reinterpret_cast<char*>(stream.data());
    bz.avail_in = static_cast<unsigned>(stream.size());
    bool sound = false;
    for (;;) {
        bz.next_out = reinterpret_cast<char*>(out.data());
        bz.avail_out = static_cast<unsigned>(out.size());
        int const result = BZ2_bzDecompress(&bz);
        if (result == BZ_STREAM_END) {
            sound = bz.avail_in == 0;
            break;
        }
        if (result != BZ_OK || (bz.avail_in == 0 && bz.avail_out != 0))
            break;
        if (work.failed.load(std::memory_order_relaxed))
            break;
        if (builtin_status const status = limits_status(*work.limits); status != builtin_status::sound) {
            work.limit_status.store(status, std::memory_order_relaxed);
            break;
        }
    }
    (void)BZ2_bzDecompressEnd(&bz);
    return sound;
}

// Takes queued pieces and decodes them until none is left and none comes,
// the work fails, or (a lent thread, once tests crowd the run's threads)
// the thread is wanted back. Called by the test's own thread too.
void decode_pieces(split_work& work, decoder_state& state, bool lent, bool wait)
{
    std::unique_lock<std::mutex> lock(work.mutex);
    for (;;) {
        if (work.failed.load(std::memory_order_relaxed) || (lent && helpers_crowded()))
            return;
        if (work.queue.empty()) {
            if (work.closed || !wait)
                return;
            work.changed.wait(lock);
            continue;
        }
        piece p = std::move(work.queue.front());
        work.queue.pop_front();
        ++work.decoding;
        lock.unlock();
        work.changed.notify_all();
        bool const sound = decode_piece(work, p, state);
        p = piece {};
        lock.lock();
        --work.decoding;
        if (!sound)
            work.failed.store(true, std::memory_order_relaxed);
        work.changed.notify_all();
        if (!wait)
            return;
    }
}

// The threads lent to one stream, each with the memory of its decoder.
class helper_threads {
public:
    helper_threads(split_work& work, std::uint64_t each)
        : work_(work)
        , each_(each)
    {
    }
    helper_threads(helper_threads const&) = delete;
    helper_threads& operator=(helper_threads const&) = delete;

    ~helper_threads()
    {
        {
            std::lock_guard<std::mutex> lock(work_.mutex);
            work_.closed = true;
        }
        work_.changed.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    // Takes one more idle thread, if there is one and memory for it.
    bool add()
    {
        if (threads_.size() >= most_helpers || !helpers_borrow())
            return false;
        auto claim = std::make_unique<budget_claim>();
        if (!budget_try_acquire(each_, *claim)) {
            helpers_return();
            return false;
        }
        running_.fetch_add(1, std::memory_order_relaxed);
        try {
            threads_.emplace_back([this, c = claim.get()] {
                {
                    decoder_state state;
                    decode_pieces(work_, state, true, true);
                }
                c->release();
                running_.fetch_sub(1, std::memory_order_relaxed);
                helpers_return();
            });
        } catch (std::system_error const&) {
            running_.fetch_sub(1, std::memory_order_relaxed);
            helpers_return();
            return false;
        }
        claims_.push_back(std::move(claim));
        return true;
    }

    // The lent threads still decoding: those given back have ended.
    [[nodiscard]] std::size_t count() const
    {
        return static_cast<std::size_t>(running_.load(std::memory_order_relaxed));
    }

private:
    split_work& work_;
    std::uint64_t each_;
    std::vector<std::unique_ptr<budget_claim>> claims_;
    std::vector<std::thread> threads_;
    std::atomic<int> running_ { 0 };
};

// How many blocks may wait for a thread, for each thread decoding.
constexpr std::size_t queued_each = 2;

} // namespace

std::uint64_t bzip2_split_streams()
{
    return split_streams.load(std::memory_order_relaxed);
}

builtin_status bzip2_split_check(source const& src, source_cursor& cursor, builtin_limits const& limits)
{
    std::uint64_t const start = cursor.offset();
    if (cursor.left() < bzip2_split_least)
        return split_declined;
    std::vector<unsigned char> scratch;
    unsigned char const* head = nullptr;
    if (builtin_status const status = source_bytes(src, start, 10, scratch, head);
        status != builtin_status::sound)
        return status == builtin_status::io_error ? status : split_declined;
    if (std::memcmp(head, "BZh", 3) != 0 || head[3] < '1' || head[3] > '9'
        || bits_at(head + 4, 6, 0, 48) != block_magic)
        return split_declined;

    split_work work;
    work.level = static_cast<char>(head[3]);
    work.limits = &limits;
    std::uint64_t const block_most = static_cast<std::uint64_t>(head[3] - '0') * 100000;
    // A block that bzip2 writes is hardly larger than its data; a larger one
    // is left to the single-threaded decode.
    std::uint64_t const piece_most = block_most * 5 / 2 + 4096;
    // A thread's decoder (libbz2's tables of four bytes a block byte) and
    // the pieces it holds and waits for. This thread decodes too: without
    // memory for its own decoder, the split waits for none and leaves the
    // stream to the single-threaded decode, which does.
    std::uint64_t const each = block_most * 4 + piece_most * (2 + queued_each) + 512 * 1024;
    budget_claim own_memory;
    if (!budget_try_acquire(each, own_memory))
        return split_declined;
    helper_threads helpers(work, each);
    // A stream this large may be the test the run ends waiting for: it is
    // split also when no thread is idle yet, so that those idle later help.
    if (!helpers.add() && (cursor.left() < bzip2_split_alone_least || !helpers_may_lend()))
        return split_declined;

    thread_local std::vector<unsigned char> buffer;
    source_cursor reader(src, start + 4, buffer);
    piece current;
    current.bytes.reserve(static_cast<std::size_t>(block_most + 65536));
    std::uint64_t origin = start + 4; // the file offset of current.bytes[0]
    std::size_t scan = 0; // the next byte of current where a magic may begin
    std::uint32_t combined = 0;
    std::uint64_t end = 0; // the file offset after the stream, once its end is found
    std::uint32_t stored = 0;
    builtin_status status = builtin_status::sound;

    // Queues the current piece, ending at bit bit of current, and starts the
    // next one there. The test's own thread decodes a piece when too many wait.
    decoder_state own;
    auto ship = [&](std::uint64_t bit) {
        combined = (combined << 1 | combined >> 31)
            ^ static_cast<std::uint32_t>(
                bits_at(current.bytes.data(), current.bytes.size(), current.shift + 48, 32));
        std::size_t const first = static_cast<std::size_t>(bit / 8);
        piece next;
        next.bytes.reserve(current.bytes.capacity());
        next.bytes.assign(current.bytes.begin() + static_cast<long>(first), current.bytes.end());
        next.shift = static_cast<unsigned>(bit % 8);
        current.bits = bit - current.shift;
        current.bytes.resize(static_cast<std::size_t>((bit + 7) / 8));
        origin += first;
        std::unique_lock<std::mutex> lock(work.mutex);
        work.queue.push_back(std::move(current));
        std::size_t const waiting = work.queue.size();
        lock.unlock();
        work.changed.notify_one();
        current = std::move(next);
        // Started alone, the split takes a thread as soon as one is idle.
        if (waiting > 1 || helpers.count() == 0)
            (void)helpers.add();
        if (waiting > queued_each * helpers.count())
            decode_pieces(work, own, false, false);
    };

    while (end == 0) {
        if (work.failed.load(std::memory_order_relaxed))
            break;
        if (status = limits_status(limits); status != builtin_status::sound)
            break;
        if (current.bytes.size() > piece_most) {
            work.failed = true;
            break;
        }
        unsigned char const* in = nullptr;
        std::size_t n = 0;
        if (status = reader.take_some(source_block, in, n); status != builtin_status::sound)
            break;
        if (n == 0) {
            // The file ends before the stream's end.
            work.failed = true;
            break;
        }
        current.bytes.insert(current.bytes.end(), in, in + n);
        // A magic is 48 bits, then 32 of a CRC: 10 bytes from its first,
        // or 11 when it does not begin a byte.
        bool more = false; // an end magic waits for the rest of its CRC
        while (end == 0 && !more && scan + 10 <= current.bytes.size()) {
            unsigned char const* const bytes = current.bytes.data();
            std::uint16_t const candidates = magics.at[bytes[scan + 1]];
            bool found = false;
            if (candidates != 0) {
                std::uint64_t const word = load_be64(bytes + scan);
                for (unsigned s = 0; s < 8 && !found && !more; ++s) {
                    std::uint64_t const bits = word >> (16 - s) & magic_mask;
                    std::uint64_t const bit = scan * 8 + s;
                    // The current block's own magic and CRC come first.
                    if (bit < current.shift + 80)
                        continue;
                    if ((candidates >> s & 1) && bits == block_magic) {
                        ship(bit);
                        found = true;
                    } else if ((candidates >> (8 + s) & 1) && bits == end_magic) {
                        if ((bit + 80 + 7) / 8 > current.bytes.size()) {
                            more = true;
                            break;
                        }
                        stored
                            = static_cast<std::uint32_t>(bits_at(bytes, current.bytes.size(), bit + 48, 32));
                        end = origin + (bit + 80 + 7) / 8;
                        ship(bit);
                        found = true;
                    }
                }
            }
            // A block is more than its magic and CRC: the next one's magic
            // begins 10 bytes into its piece at the soonest.
            if (!more)
                scan = found ? 10 : scan + 1;
        }
    }
    // This thread helps with what is left, then the lent threads end.
    {
        std::unique_lock<std::mutex> lock(work.mutex);
        work.closed = true;
    }
    work.changed.notify_all();
    if (status == builtin_status::sound && end != 0 && !work.failed.load(std::memory_order_relaxed)) {
        decode_pieces(work, own, false, true);
        std::unique_lock<std::mutex> lock(work.mutex);
        work.changed.wait(
            lock, [&] { return work.decoding == 0 || work.failed.load(std::memory_order_relaxed); });
    } else {
        work.failed = true;
    }
    if (status == builtin_status::sound)
        status = work.limit_status.load(std::memory_order_relaxed);
    if (status != builtin_status::sound)
        return status;
    if (work.failed.load(std::memory_order_relaxed) || combined != stored)
        return split_declined;
    cursor.seek(end);
    split_streams.fetch_add(1, std::memory_order_relaxed);
    return builtin_status::sound;
}
