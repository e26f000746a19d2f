// The 7z tester: the archive's own headers are read here, and every folder
// is decoded to its end (LZMA and LZMA2 by the strict decoder of
// lzma_strict.h, which checks the range coder's last bytes as 7-Zip does;
// the branch filters and Delta by liblzma; libbz2; ISA-L and the Deflate64
// decoder of the zip tester; libzstd), every CRC the archive records is
// checked, and every packed stream must end exactly where the header says.
//
// A folder is decoded as a chain: its innermost coder reads the packed
// stream from the file and pushes what it decodes outward through the
// filters that wrap it, to the end, which checks sizes and CRCs. liblzma
// runs its filters only in front of LZMA or LZMA2, so the data reaches a
// filter stage wrapped in LZMA2's uncompressed chunks, which liblzma passes
// through unchanged to the filters in front of them.
//
// The verdicts follow one rule: 2 only with proof of damage (a CRC that
// fails, data that does not decode, a stream that ends early or runs past
// its size, a size past the end of the file, a header that contradicts
// itself or its checksum); what the tester does not know (PPMd, BCJ2, AES,
// a filter liblzma lacks, an unknown record, a volume of a split set) is 81.
#include <lzma.h>
#define ZSTD_STATIC_LINKING_ONLY // for ZSTD_estimateDStreamSize and the frame header
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check/builtin/budget.h"
#include "check/builtin/bzip2_decoder.h"
#include "check/builtin/codecs.h"
#include "check/builtin/internal.h"
#include "check/builtin/lzma_strict.h"
#include "check/builtin/pump.h"
#include "run/platform.h"

namespace {

constexpr unsigned char signature[] = { '7', 'z', 0xbc, 0xaf, 0x27, 0x1c };
constexpr std::size_t start_header_size = 32;

// Headers larger than this are not read: far beyond what millions of
// members take.
constexpr std::uint64_t header_limit = std::uint64_t { 1 } << 30;

// The limits 7-Zip itself puts on a folder.
constexpr std::uint64_t max_coders = 64;
constexpr std::uint64_t max_coder_streams = 64;

// The record identifiers of the header.
enum : std::uint64_t {
    id_end = 0,
    id_header = 1,
    id_archive_properties = 2,
    id_additional_streams = 3,
    id_main_streams = 4,
    id_files = 5,
    id_pack_info = 6,
    id_unpack_info = 7,
    id_substreams = 8,
    id_size = 9,
    id_crc = 10,
    id_folder = 11,
    id_unpack_size = 12,
    id_unpack_streams = 13,
    id_empty_stream = 14,
    id_encoded_header = 23,
};

// What a header parse found wrong: damage, or something not known here.
struct header_error {
    builtin_status status;
};

// Reads the numbers and records of a header held in memory. A read past its
// end is damage: the header says it is larger than it is.
class header_reader {
public:
    header_reader(unsigned char const* data, std::size_t size)
        : p_(data)
        , end_(data + size)
    {
    }

    [[nodiscard]] std::size_t left() const
    {
        return static_cast<std::size_t>(end_ - p_);
    }

    unsigned byte()
    {
        if (p_ == end_)
            throw header_error { builtin_status::damaged };
        return *p_++;
    }

    // A number of one to nine bytes: the first byte's leading 1 bits count
    // the bytes that follow, its other bits are the number's high bits.
    std::uint64_t number()
    {
        unsigned const first = byte();
        std::uint64_t value = 0;
        for (unsigned k = 0, mask = 0x80; k < 8; ++k, mask >>= 1) {
            if ((first & mask) == 0)
                return value | static_cast<std::uint64_t>(first & (mask - 1)) << (8 * k);
            value |= static_cast<std::uint64_t>(byte()) << (8 * k);
        }
        return value;
    }

    // A count of things that each take at least one byte of the header.
    std::uint64_t count()
    {
        std::uint64_t const n = number();
        if (n > left())
            throw header_error { builtin_status::damaged };
        return n;
    }

    std::uint32_t u32()
    {
        if (left() < 4)
            throw header_error { builtin_status::damaged };
        std::uint32_t const v = get32(p_);
        p_ += 4;
        return v;
    }

    unsigned char const* bytes(std::uint64_t n)
    {
        if (n > left())
            throw header_error { builtin_status::damaged };
        unsigned char const* const at = p_;
        p_ += n;
        return at;
    }

    void skip(std::uint64_t n)
    {
        (void)bytes(n);
    }

    // A record's data that this tester does not need: its size, then its bytes.
    void skip_data()
    {
        skip(number());
    }

    // n flags, one bit each from the high bit of each byte.
    std::vector<bool> bits(std::uint64_t n)
    {
        if (n > left() * 8)
            throw header_error { builtin_status::damaged };
        std::vector<bool> flags(static_cast<std::size_t>(n));
        unsigned b = 0;
        for (std::size_t k = 0; k < flags.size(); ++k) {
            if (k % 8 == 0)
                b = byte();
            flags[k] = (b & (0x80u >> (k % 8))) != 0;
        }
        return flags;
    }

    // n flags, all set when the byte before them says so.
    std::vector<bool> defined(std::uint64_t n)
    {
        if (byte() != 0)
            return std::vector<bool>(static_cast<std::size_t>(std::min<std::uint64_t>(n, left() + 1)), true);
        return bits(n);
    }

private:
    unsigned char const* p_;
    unsigned char const* end_;
};

void expect(bool holds)
{
    if (!holds)
        throw header_error { builtin_status::damaged };
}

// A CRC the archive records, or none.
struct digest {
    bool defined = false;
    std::uint32_t crc = 0;
};

// n CRCs, some of them perhaps not recorded.
std::vector<digest> read_digests(header_reader& r, std::uint64_t n)
{
    std::vector<bool> const has = r.defined(n);
    expect(has.size() == n);
    std::vector<digest> out(has.size());
    for (std::size_t k = 0; k < out.size(); ++k)
        if (has[k])
            out[k] = { true, r.u32() };
    return out;
}

struct coder {
    std::uint64_t id = 0;
    std::uint64_t ins = 1;
    std::uint64_t outs = 1;
    std::vector<unsigned char> props; // copied: the header they come from is gone when the folder is decoded
};

struct folder {
    std::vector<coder> coders;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> binds; // (in stream, out stream)
    std::vector<std::uint64_t> packed; // the in streams read from packed streams
    std::vector<std::uint64_t> unpack_sizes; // one per out stream
    digest crc;
    std::uint64_t substreams = 1;
    std::uint64_t first_pack = 0; // its first packed stream
    std::uint64_t main_out = 0; // the out stream not bound to an in stream

    [[nodiscard]] std::uint64_t size() const
    {
        return unpack_sizes.empty() ? 0 : unpack_sizes[main_out];
    }
};

// What a streams record describes: the packed streams, the folders that
// decode them and the members' streams inside the folders.
struct streams {
    std::uint64_t pack_pos = 0;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<folder> folders;
    std::vector<std::uint64_t> sub_sizes; // each folder's substreams in turn
    std::vector<digest> sub_crcs;
};

void read_pack_info(header_reader& r, streams& s)
{
    s.pack_pos = r.number();
    std::uint64_t const n = r.count();
    for (std::uint64_t type = r.number(); type != id_end; type = r.number()) {
        if (type == id_size) {
            s.pack_sizes.clear();
            for (std::uint64_t k = 0; k < n; ++k)
                s.pack_sizes.push_back(r.number());
        } else if (type == id_crc) {
            (void)read_digests(r, n);
        } else {
            r.skip_data();
        }
    }
    expect(s.pack_sizes.size() == n);
}

void read_folder(header_reader& r, folder& f)
{
    std::uint64_t const n = r.number();
    if (n == 0 || n > max_coders)
        throw header_error { n == 0 ? builtin_status::damaged : builtin_status::cannot };
    std::uint64_t ins = 0;
    std::uint64_t outs = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        unsigned const flags = r.byte();
        // Alternative methods were never written by any 7-Zip.
        if (flags & 0xc0)
            throw header_error { builtin_status::cannot };
        coder c;
        unsigned char const* const id = r.bytes(flags & 0x0f);
        if ((flags & 0x0f) > 8)
            throw header_error { builtin_status::cannot };
        for (unsigned b = 0; b < (flags & 0x0f); ++b)
            c.id = c.id << 8 | id[b];
        if (flags & 0x10) {
            c.ins = r.number();
            c.outs = r.number();
            if (c.ins > max_coder_streams || c.outs > max_coder_streams)
                throw header_error { builtin_status::cannot };
        }
        if (flags & 0x20) {
            std::size_t const size = static_cast<std::size_t>(r.count());
            unsigned char const* const props = r.bytes(size);
            c.props.assign(props, props + size);
        }
        ins += c.ins;
        outs += c.outs;
        f.coders.push_back(c);
    }
    expect(outs > 0 && ins > 0);
    std::vector<bool> in_bound(static_cast<std::size_t>(ins));
    std::vector<bool> out_bound(static_cast<std::size_t>(outs));
    for (std::uint64_t k = 0; k + 1 < outs; ++k) {
        std::uint64_t const in = r.number();
        std::uint64_t const out = r.number();
        expect(in < ins && out < outs && !in_bound[in] && !out_bound[out]);
        in_bound[in] = true;
        out_bound[out] = true;
        f.binds.emplace_back(in, out);
    }
    expect(ins > outs - 1);
    std::uint64_t const packed = ins - (outs - 1);
    if (packed == 1) {
        for (std::uint64_t k = 0; k < ins; ++k)
            if (!in_bound[k])
                f.packed.push_back(k);
    } else {
        for (std::uint64_t k = 0; k < packed; ++k) {
            std::uint64_t const in = r.number();
            expect(in < ins && !in_bound[in]);
            in_bound[in] = true;
            f.packed.push_back(in);
        }
    }
    expect(f.packed.size() == packed);
    for (std::uint64_t k = 0; k < outs; ++k)
        if (!out_bound[k])
            f.main_out = k;
}

void read_unpack_info(header_reader& r, streams& s)
{
    expect(r.number() == id_folder);
    std::uint64_t const n = r.count();
    if (r.byte() != 0)
        throw header_error { builtin_status::cannot }; // folders kept in another stream
    std::uint64_t pack = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        folder& f = s.folders.emplace_back();
        read_folder(r, f);
        f.first_pack = pack;
        pack += f.packed.size();
    }
    expect(pack == s.pack_sizes.size());
    expect(r.number() == id_unpack_size);
    for (folder& f : s.folders) {
        std::uint64_t outs = 0;
        for (coder const& c : f.coders)
            outs += c.outs;
        for (std::uint64_t k = 0; k < outs; ++k)
            f.unpack_sizes.push_back(r.number());
    }
    for (std::uint64_t type = r.number(); type != id_end; type = r.number()) {
        if (type == id_crc) {
            std::vector<digest> const crcs = read_digests(r, n);
            for (std::size_t k = 0; k < s.folders.size(); ++k)
                s.folders[k].crc = crcs[k];
        } else {
            r.skip_data();
        }
    }
}

void read_substreams(header_reader& r, streams& s)
{
    std::uint64_t type = r.number();
    if (type == id_unpack_streams) {
        for (folder& f : s.folders)
            f.substreams = r.number();
        type = r.number();
    }
    bool const sizes = type == id_size;
    for (folder const& f : s.folders) {
        if (f.substreams == 0)
            continue;
        // Without sizes, a folder holds one stream.
        expect(sizes || f.substreams == 1);
        std::uint64_t sum = 0;
        for (std::uint64_t k = 1; k < f.substreams; ++k) {
            std::uint64_t const size = r.number();
            sum += size;
            expect(sum >= size && sum <= f.size());
            s.sub_sizes.push_back(size);
        }
        s.sub_sizes.push_back(f.size() - sum);
    }
    if (sizes)
        type = r.number();
    // The CRCs recorded here are those of the streams whose folder does not
    // already hold one as its only stream.
    std::uint64_t wanted = 0;
    for (folder const& f : s.folders)
        if (f.substreams != 1 || !f.crc.defined)
            wanted += f.substreams;
    std::vector<digest> listed;
    for (; type != id_end; type = r.number()) {
        if (type == id_crc)
            listed = read_digests(r, wanted);
        else
            r.skip_data();
    }
    std::size_t next = 0;
    for (folder const& f : s.folders) {
        if (f.substreams == 1 && f.crc.defined) {
            s.sub_crcs.push_back(f.crc);
            continue;
        }
        for (std::uint64_t k = 0; k < f.substreams; ++k)
            s.sub_crcs.push_back(next < listed.size() ? listed[next++] : digest {});
    }
}

void read_streams(header_reader& r, streams& s)
{
    bool pack = false;
    bool unpack = false;
    bool sub = false;
    for (std::uint64_t type = r.number(); type != id_end; type = r.number()) {
        if (type == id_pack_info && !pack && !unpack) {
            read_pack_info(r, s);
            pack = true;
        } else if (type == id_unpack_info && !unpack) {
            read_unpack_info(r, s);
            unpack = true;
        } else if (type == id_substreams && unpack && !sub) {
            read_substreams(r, s);
            sub = true;
        } else {
            // Substreams with no folders, records twice or out of order.
            throw header_error { builtin_status::damaged };
        }
    }
    // Without a substreams record each folder is one stream, which 7-Zip
    // takes to have no CRC.
    if (!sub) {
        for (folder const& f : s.folders) {
            s.sub_sizes.push_back(f.size());
            s.sub_crcs.push_back(digest {});
        }
    }
}

// The members with data of their own: the files less those with an empty stream.
std::uint64_t read_files(header_reader& r)
{
    std::uint64_t const files = r.number();
    std::uint64_t empty = 0;
    for (std::uint64_t type = r.number(); type != id_end; type = r.number()) {
        std::uint64_t const size = r.number();
        if (type == id_empty_stream) {
            header_reader flags(r.bytes(size), static_cast<std::size_t>(size));
            empty = 0;
            for (bool const e : flags.bits(files))
                empty += e;
        } else {
            r.skip(size);
        }
    }
    return files - empty;
}

// What the header says of the archive.
struct archive {
    std::uint64_t base = 0; // where the signature header starts
    streams main;
};

// Parses a plain header; true when it holds a streams record.
void read_header(header_reader& r, archive& a)
{
    std::uint64_t type = r.number();
    if (type == id_archive_properties) {
        for (std::uint64_t property = r.number(); property != 0; property = r.number())
            r.skip_data();
        type = r.number();
    }
    if (type == id_additional_streams)
        throw header_error { builtin_status::cannot };
    bool has_streams = false;
    if (type == id_main_streams) {
        read_streams(r, a.main);
        has_streams = true;
        type = r.number();
    }
    std::uint64_t with_data = 0;
    if (type == id_files) {
        with_data = read_files(r);
        type = r.number();
    }
    expect(type == id_end);
    std::uint64_t streams_count = 0;
    if (has_streams)
        for (folder const& f : a.main.folders)
            streams_count += f.substreams;
    expect(streams_count == with_data);
}

// ---------------------------------------------------------------------------
// Decoding.

// Where decoded data goes: the next coder outward, or the end that checks it.
class sink {
public:
    virtual ~sink() = default;
    // Returns builtin_status::sound, or the status that ends the folder.
    virtual builtin_status put(unsigned char const* data, std::size_t n) = 0;
    // The data has ended.
    virtual builtin_status finish() = 0;
};

// The end of a folder: the folder's size, each stream's CRC and the folder's.
class folder_end : public sink {
public:
    folder_end(folder const& f, std::uint64_t const* sizes, digest const* crcs, std::size_t count,
        std::vector<unsigned char>* keep)
        : size_(f.size())
        , sizes_(sizes)
        , crcs_(crcs)
        , count_(count)
        , keep_(keep)
    {
        // The folder's own CRC is checked where 7-Zip checks it: for an
        // encoded header (kept). A member's folder is checked by its streams'
        // CRCs, and a folder of one stream has its CRC as that stream's.
        folder_crc_ = keep && f.crc.defined;
        expected_ = f.crc.crc;
    }

    builtin_status put(unsigned char const* data, std::size_t n) override
    {
        if (n > size_ - total_)
            return builtin_status::damaged;
        total_ += n;
        if (folder_crc_)
            all_ = crc32_of(all_, data, n);
        if (keep_)
            keep_->insert(keep_->end(), data, data + n);
        while (n > 0) {
            if (builtin_status const status = close_full(); status != builtin_status::sound)
                return status;
            if (index_ == count_)
                return builtin_status::damaged;
            std::size_t const take
                = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizes_[index_] - done_));
            if (crcs_[index_].defined)
                crc_ = crc32_of(crc_, data, take);
            done_ += take;
            data += take;
            n -= take;
        }
        return builtin_status::sound;
    }

    builtin_status finish() override
    {
        if (total_ != size_)
            return builtin_status::damaged;
        if (builtin_status const status = close_full(); status != builtin_status::sound)
            return status;
        if (index_ != count_)
            return builtin_status::damaged;
        if (folder_crc_ && all_ != expected_)
            return builtin_status::damaged;
        return builtin_status::sound;
    }

private:
    // Checks the streams that are complete.
    builtin_status close_full()
    {
        while (index_ < count_ && done_ == sizes_[index_]) {
            if (crcs_[index_].defined && crc_ != crcs_[index_].crc)
                return builtin_status::damaged;
            ++index_;
            done_ = 0;
            crc_ = 0;
        }
        return builtin_status::sound;
    }

    std::uint64_t size_;
    std::uint64_t const* sizes_;
    digest const* crcs_;
    std::size_t count_;
    std::vector<unsigned char>* keep_;
    bool folder_crc_ = false;
    std::uint32_t expected_ = 0;
    std::uint64_t total_ = 0;
    std::uint32_t all_ = 0;
    std::size_t index_ = 0;
    std::uint64_t done_ = 0;
    std::uint32_t crc_ = 0;
};

// The coders this tester knows.
enum class method {
    copy,
    lzma,
    lzma2,
    filter, // a branch filter or Delta, run by liblzma
    bzip2,
    deflate,
    deflate64,
    zstd,
    unknown,
};

struct method_info {
    method kind;
    lzma_vli filter; // liblzma's identifier, for the liblzma methods
};

method_info method_of(std::uint64_t id)
{
    switch (id) {
    case 0x00:
        return { method::copy, 0 };
    case 0x030101:
        return { method::lzma, 0 };
    case 0x21:
        return { method::lzma2, 0 };
    case 0x03:
        return { method::filter, LZMA_FILTER_DELTA };
    case 0x03030103:
    case 0x04:
        return { method::filter, LZMA_FILTER_X86 };
    case 0x03030205:
    case 0x05:
        return { method::filter, LZMA_FILTER_POWERPC };
    case 0x03030401:
    case 0x06:
        return { method::filter, LZMA_FILTER_IA64 };
    case 0x03030501:
    case 0x07:
        return { method::filter, LZMA_FILTER_ARM };
    case 0x03030701:
    case 0x08:
        return { method::filter, LZMA_FILTER_ARMTHUMB };
    case 0x03030805:
    case 0x09:
        return { method::filter, LZMA_FILTER_SPARC };
    case 0x0a:
        return { method::filter, LZMA_FILTER_ARM64 };
    case 0x040202:
        return { method::bzip2, 0 };
    case 0x040108:
        return { method::deflate, 0 };
    case 0x040109:
        return { method::deflate64, 0 };
    case 0x04f71101:
        return { method::zstd, 0 };
    default:
        // PPMd, BCJ2, AES, RISC-V, Swap and whatever else.
        return { method::unknown, 0 };
    }
}

// A liblzma filter chain, its options freed with it.
struct filter_chain {
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    std::size_t n = 0;

    filter_chain()
    {
        filters[0].id = LZMA_VLI_UNKNOWN;
    }
    filter_chain(filter_chain const&) = delete;
    filter_chain& operator=(filter_chain const&) = delete;
    ~filter_chain()
    {
        for (std::size_t k = 0; k < n; ++k)
            std::free(filters[k].options);
    }

    // Adds the coder's filter with its properties; builtin_status::cannot for
    // properties liblzma refuses.
    builtin_status add(lzma_vli id, coder const& c)
    {
        lzma_filter& f = filters[n];
        f.id = id;
        f.options = nullptr;
        if (lzma_properties_decode(&f, nullptr, c.props.data(), c.props.size()) != LZMA_OK)
            return builtin_status::cannot;
        filters[++n].id = LZMA_VLI_UNKNOWN;
        return builtin_status::sound;
    }

    // Adds LZMA2 with the smallest dictionary, for data in uncompressed chunks.
    builtin_status add_chunks()
    {
        auto* const options = static_cast<lzma_options_lzma*>(std::calloc(1, sizeof(lzma_options_lzma)));
        if (!options)
            return builtin_status::cannot;
        (void)lzma_lzma_preset(options, 0);
        options->dict_size = LZMA_DICT_SIZE_MIN;
        filters[n].id = LZMA_FILTER_LZMA2;
        filters[n].options = options;
        filters[++n].id = LZMA_VLI_UNKNOWN;
        return builtin_status::sound;
    }
};

// Ends a liblzma decoder however the folder went.
struct lzma_decoder {
    lzma_stream stream = LZMA_STREAM_INIT;
    ~lzma_decoder()
    {
        lzma_end(&stream);
    }
};

// Filters over data that is not LZMA: the data goes to liblzma in LZMA2
// uncompressed chunks, with the filters in front of them.
class filter_stage : public sink {
public:
    filter_stage(sink& next)
        : next_(next)
    {
    }

    builtin_status start(filter_chain& chain)
    {
        if (builtin_status const status = chain.add_chunks(); status != builtin_status::sound)
            return status;
        lzma_ret const ready = lzma_raw_decoder(&decoder_.stream, chain.filters);
        return ready == LZMA_OK       ? builtin_status::sound
            : ready == LZMA_MEM_ERROR ? builtin_status::cannot
                                      : builtin_status::damaged;
    }

    builtin_status put(unsigned char const* data, std::size_t n) override
    {
        while (n > 0) {
            std::size_t const take = std::min<std::size_t>(n, 0x10000);
            unsigned char const head[3] = { static_cast<unsigned char>(first_ ? 0x01 : 0x02),
                static_cast<unsigned char>((take - 1) >> 8), static_cast<unsigned char>((take - 1) & 0xff) };
            first_ = false;
            if (builtin_status const status = feed(head, sizeof head, LZMA_RUN);
                status != builtin_status::sound)
                return status;
            if (builtin_status const status = feed(data, take, LZMA_RUN); status != builtin_status::sound)
                return status;
            data += take;
            n -= take;
        }
        return builtin_status::sound;
    }

    builtin_status finish() override
    {
        unsigned char const end = 0x00;
        if (builtin_status const status = feed(&end, 1, LZMA_FINISH); status != builtin_status::sound)
            return status;
        return ended_ ? next_.finish() : builtin_status::damaged;
    }

private:
    builtin_status feed(unsigned char const* data, std::size_t n, lzma_action action)
    {
        lzma_stream& s = decoder_.stream;
        unsigned char* const out = scratch_.data();
        s.next_in = data;
        s.avail_in = n;
        for (;;) {
            s.next_out = out;
            s.avail_out = scratch_.size();
            lzma_ret const result = lzma_code(&s, action);
            std::size_t const produced = scratch_.size() - s.avail_out;
            if (produced > 0)
                if (builtin_status const status = next_.put(out, produced); status != builtin_status::sound)
                    return status;
            if (result == LZMA_STREAM_END) {
                ended_ = true;
                return s.avail_in == 0 ? builtin_status::sound : builtin_status::damaged;
            }
            if (result != LZMA_OK)
                return builtin_status::damaged;
            if (s.avail_in == 0 && (action == LZMA_RUN || produced == 0) && s.avail_out > 0)
                return action == LZMA_RUN ? builtin_status::sound : builtin_status::damaged;
        }
    }

    sink& next_;
    lzma_decoder decoder_;
    std::vector<unsigned char> scratch_ = std::vector<unsigned char>(16 * 1024);
    bool first_ = true;
    bool ended_ = false;
};

// Hands the data on unchanged: Copy between two coders.
class copy_stage : public sink {
public:
    copy_stage(sink& next)
        : next_(next)
    {
    }
    builtin_status put(unsigned char const* data, std::size_t n) override
    {
        return next_.put(data, n);
    }
    builtin_status finish() override
    {
        return next_.finish();
    }

private:
    sink& next_;
};

// The decoder of a folder's innermost coder, reading its packed stream.
struct inner_decoder {
    method kind = method::unknown;
    lzma_strict_params params; // for LZMA and LZMA2
    std::uint64_t memory = 0;
};

// bzip2's decoder memory for a stream of the given block size (1 to 9).
std::uint64_t bzip2_memory(unsigned level)
{
    return std::uint64_t { level } * 400000 + 64 * 1024;
}

// One folder, ready to decode: the chain from the packed stream outward.
struct folder_plan {
    inner_decoder inner;
    std::vector<std::unique_ptr<filter_chain>> outer_chains; // for the filter stages, innermost first
    std::vector<bool> outer_copy; // true: a copy stage in place of a chain
    std::uint64_t memory = 0;
};

// Works out how the folder is decoded, and what its decoders need.
builtin_status plan_folder(folder const& f, std::uint64_t pack_size, folder_plan& plan)
{
    // A chain of coders of one input and one output each; BCJ2 and other
    // coders of several streams are not known here.
    for (coder const& c : f.coders)
        if (c.ins != 1 || c.outs != 1)
            return builtin_status::cannot;
    if (f.packed.size() != 1)
        return builtin_status::cannot;
    // The coders from the outermost (whose output is the folder's) inward.
    std::vector<std::size_t> order;
    std::uint64_t at = f.main_out;
    for (;;) {
        order.push_back(static_cast<std::size_t>(at));
        if (order.size() > f.coders.size())
            return builtin_status::damaged;
        if (f.packed[0] == at)
            break;
        auto const bind
            = std::find_if(f.binds.begin(), f.binds.end(), [&](auto const& b) { return b.first == at; });
        if (bind == f.binds.end())
            return builtin_status::damaged;
        at = bind->second;
    }
    if (order.size() != f.coders.size())
        return builtin_status::damaged;
    std::vector<method_info> methods;
    for (std::size_t k : order) {
        methods.push_back(method_of(f.coders[k].id));
        if (methods.back().kind == method::unknown)
            return builtin_status::cannot;
    }
    // A filter or Copy keeps the size of its data.
    for (std::size_t k = 0; k < order.size(); ++k) {
        method const m = methods[k].kind;
        if (m != method::filter && m != method::copy)
            continue;
        std::uint64_t const in = k + 1 < order.size() ? f.unpack_sizes[order[k + 1]] : pack_size;
        if (f.unpack_sizes[order[k]] != in)
            return builtin_status::damaged;
    }
    std::size_t inner = order.size() - 1;
    method const kind = methods[inner].kind;
    plan.inner.kind = kind;
    if (kind == method::lzma || kind == method::lzma2) {
        coder const& c = f.coders[order[inner]];
        plan.inner.params
            = { kind == method::lzma2, c.props.data(), c.props.size(), f.unpack_sizes[order[inner]] };
        if (builtin_status const status = lzma_strict_memory(plan.inner.params, plan.inner.memory);
            status != builtin_status::sound)
            return status;
    } else if (kind == method::filter) {
        // Filters over the packed data itself: Copy is the innermost decoder.
        plan.inner.kind = method::copy;
        ++inner;
    }
    // The rest, outward: runs of filters, and Copy.
    for (std::size_t k = inner; k-- > 0;) {
        if (methods[k].kind == method::copy) {
            plan.outer_chains.emplace_back();
            plan.outer_copy.push_back(true);
            continue;
        }
        if (methods[k].kind != method::filter)
            return builtin_status::cannot; // a compressor over another coder's output
        auto chain = std::make_unique<filter_chain>();
        std::size_t last = k;
        // The chain lists the outermost filter first.
        std::size_t first = k;
        while (
            first > 0 && methods[first - 1].kind == method::filter && last - first + 1 < LZMA_FILTERS_MAX - 1)
            --first;
        for (std::size_t j = first; j <= last; ++j)
            if (builtin_status const status = chain->add(methods[j].filter, f.coders[order[j]]);
                status != builtin_status::sound)
                return status;
        std::uint64_t const memory = lzma_raw_decoder_memusage(chain->filters);
        plan.memory += memory == UINT64_MAX ? 0 : memory + 64 * 1024;
        plan.outer_chains.push_back(std::move(chain));
        plan.outer_copy.push_back(false);
        k = first;
    }
    plan.memory += plan.inner.memory;
    return builtin_status::sound;
}

// The step of a library's decoder through the pump, handing what it decodes
// to the sink; status keeps what the sink said when it ended the folder.
struct sink_status {
    builtin_status status = builtin_status::sound;

    step_result put(sink& s, unsigned char const* out, std::size_t produced)
    {
        if (produced == 0)
            return step_result::more;
        status = s.put(out, produced);
        if (status == builtin_status::sound)
            return step_result::more;
        return status == builtin_status::cannot ? step_result::cannot : step_result::damaged;
    }
};

// Hands the decoded data to a sink of this file's kind.
builtin_status to_sink(void* context, unsigned char const* data, std::size_t n)
{
    return static_cast<sink*>(context)->put(data, n);
}

builtin_status decode_lzma(source_cursor& cursor, std::uint64_t bound, lzma_strict_params const& params,
    sink& out, builtin_limits const& limits)
{
    output_sink const to { &to_sink, &out };
    return lzma_strict_decode(cursor, bound, params, to, limits);
}

builtin_status decode_bzip2(source_cursor& cursor, std::uint64_t end, sink& out, builtin_limits const& limits)
{
    // Several streams one after another, as a multithreaded encoder may write.
    while (cursor.offset() < end) {
        bz_decoder decoder;
        if (!decoder.start())
            return builtin_status::cannot;
        sink_status kept;
        builtin_status const status = pump(cursor, end - cursor.offset(), nullptr, limits,
            [&](unsigned char const* in, std::size_t n, std::size_t& used, unsigned char* buffer,
                std::size_t room, std::size_t& produced, bool) {
                int const result = decoder.step(in, n, used, buffer, room, produced);
                step_result const put = kept.put(out, buffer, produced);
                if (put != step_result::more)
                    return put;
                return bzip2_answer(result);
            });
        if (kept.status != builtin_status::sound)
            return kept.status;
        if (status != builtin_status::sound)
            return status;
    }
    return builtin_status::sound;
}

builtin_status decode_deflate(
    source_cursor& cursor, std::uint64_t end, sink& out, builtin_limits const& limits)
{
    std::uint64_t size = 0;
    output_sink const to { &to_sink, &out };
    return inflate_raw(cursor, end - cursor.offset(), nullptr, size, limits, &to);
}

builtin_status decode_deflate64(
    source_cursor& cursor, std::uint64_t end, sink& out, builtin_limits const& limits)
{
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    output_sink const to { &to_sink, &out };
    return inflate64_raw(cursor, end - cursor.offset(), crc, size, limits, &to);
}

// zstd frames one after another, as 7-Zip's zstd coder writes them.
builtin_status decode_zstd(
    source_cursor& cursor, std::uint64_t end, std::uint64_t window, sink& out, builtin_limits const& limits)
{
    struct context {
        ZSTD_DCtx* dctx = ZSTD_createDCtx();
        ~context()
        {
            ZSTD_freeDCtx(dctx);
        }
    };
    thread_local context state;
    if (!state.dctx)
        return builtin_status::cannot;
    (void)ZSTD_DCtx_reset(state.dctx, ZSTD_reset_session_and_parameters);
    int log = ZSTD_WINDOWLOG_MIN;
    while (log < ZSTD_WINDOWLOG_MAX && (std::uint64_t { 1 } << log) < window)
        ++log;
    (void)ZSTD_DCtx_setParameter(state.dctx, ZSTD_d_windowLogMax, log);
    sink_status kept;
    std::size_t pending = 1; // 0 at the end of a frame
    builtin_status const status = pump(cursor, end - cursor.offset(), nullptr, limits,
        [&](unsigned char const* in, std::size_t n, std::size_t& used, unsigned char* buffer,
            std::size_t room, std::size_t& produced, bool last) {
            if (last)
                return pending == 0 ? step_result::end : step_result::damaged;
            ZSTD_inBuffer input { in, n, 0 };
            ZSTD_outBuffer output { buffer, room, 0 };
            pending = ZSTD_decompressStream(state.dctx, &output, &input);
            used = input.pos;
            produced = output.pos;
            step_result const put = kept.put(out, buffer, produced);
            if (put != step_result::more)
                return put;
            if (ZSTD_isError(pending)) {
                ZSTD_ErrorCode const code = ZSTD_getErrorCode(pending);
                if (code == ZSTD_error_frameParameter_windowTooLarge || code == ZSTD_error_memory_allocation
                    || code == ZSTD_error_frameParameter_unsupported)
                    return step_result::cannot;
                return step_result::damaged;
            }
            return step_result::more;
        });
    return kept.status != builtin_status::sound ? kept.status : status;
}

// Copy as the innermost coder: the packed bytes are the data.
builtin_status decode_copy(source_cursor& cursor, std::uint64_t end, sink& out, builtin_limits const& limits)
{
    while (cursor.offset() < end) {
        unsigned char const* in = nullptr;
        std::size_t n = 0;
        std::uint64_t const left = end - cursor.offset();
        if (builtin_status const status = cursor.take_some(left, in, n); status != builtin_status::sound)
            return status;
        if (n == 0)
            return builtin_status::damaged;
        if (builtin_status const status = out.put(in, n); status != builtin_status::sound)
            return status;
        if (builtin_status const status = limits_status(limits); status != builtin_status::sound)
            return status;
    }
    return builtin_status::sound;
}

// The memory of the decoder of a bzip2 or zstd stream, from its first bytes.
builtin_status stream_memory(source const& src, std::uint64_t at, std::uint64_t size, method kind,
    std::uint64_t& memory, std::uint64_t& window)
{
    thread_local std::vector<unsigned char> scratch;
    unsigned char const* p = nullptr;
    if (kind == method::bzip2) {
        if (size < 4)
            return builtin_status::damaged;
        if (builtin_status const status = source_bytes(src, at, 4, scratch, p);
            status != builtin_status::sound)
            return status;
        if (p[0] != 'B' || p[1] != 'Z' || p[2] != 'h' || p[3] < '1' || p[3] > '9')
            return builtin_status::damaged;
        memory = bzip2_memory(static_cast<unsigned>(p[3] - '0'));
        return builtin_status::sound;
    }
    if (kind == method::zstd) {
        std::size_t const n
            = static_cast<std::size_t>(std::min<std::uint64_t>(size, ZSTD_FRAMEHEADERSIZE_MAX));
        if (builtin_status const status = source_bytes(src, at, n, scratch, p);
            status != builtin_status::sound)
            return status;
        ZSTD_frameHeader header {};
        std::size_t const got = ZSTD_getFrameHeader(&header, p, n);
        if (ZSTD_isError(got))
            return builtin_status::damaged;
        if (got != 0)
            return builtin_status::damaged; // too short for its own header
        window = header.frameType == ZSTD_skippableFrame ? 0 : header.windowSize;
        memory = ZSTD_estimateDStreamSize(
            static_cast<std::size_t>(std::min<std::uint64_t>(window, SIZE_MAX / 2)));
        return builtin_status::sound;
    }
    memory = kind == method::deflate || kind == method::deflate64 ? 256 * 1024 : 0;
    return builtin_status::sound;
}

// Decodes one folder into out; its packed stream starts at at.
builtin_status decode_folder(source const& src, folder const& f, std::uint64_t at, std::uint64_t pack_size,
    sink& out, budget_claim& claim, builtin_limits const& limits)
{
    folder_plan plan;
    if (builtin_status const status = plan_folder(f, pack_size, plan); status != builtin_status::sound)
        return status;
    std::uint64_t extra = 0;
    std::uint64_t window = 0;
    if (builtin_status const status = stream_memory(src, at, pack_size, plan.inner.kind, extra, window);
        status != builtin_status::sound)
        return status;
    if (builtin_status const status = budget_acquire(plan.memory + extra, limits, claim);
        status != builtin_status::sound)
        return status;

    // The stages, built from the end inward.
    std::vector<std::unique_ptr<sink>> stages;
    sink* next = &out;
    for (std::size_t k = plan.outer_chains.size(); k-- > 0;) {
        if (plan.outer_copy[k]) {
            stages.push_back(std::make_unique<copy_stage>(*next));
        } else {
            auto stage = std::make_unique<filter_stage>(*next);
            if (builtin_status const status = stage->start(*plan.outer_chains[k]);
                status != builtin_status::sound)
                return status;
            stages.push_back(std::move(stage));
        }
        next = stages.back().get();
    }

    thread_local std::vector<unsigned char> buffer;
    source_cursor cursor(src, at, buffer);
    std::uint64_t const end = at + pack_size;
    builtin_status status = builtin_status::cannot;
    switch (plan.inner.kind) {
    case method::copy:
        status = decode_copy(cursor, end, *next, limits);
        break;
    case method::lzma:
    case method::lzma2:
        status = decode_lzma(cursor, pack_size, plan.inner.params, *next, limits);
        break;
    case method::bzip2:
        status = decode_bzip2(cursor, end, *next, limits);
        break;
    case method::deflate:
        status = decode_deflate(cursor, end, *next, limits);
        break;
    case method::deflate64:
        status = decode_deflate64(cursor, end, *next, limits);
        break;
    case method::zstd:
        status = decode_zstd(cursor, end, window, *next, limits);
        break;
    case method::filter:
    case method::unknown:
        break;
    }
    if (status != builtin_status::sound)
        return status;
    // The packed stream must end exactly where its decoder ended.
    if (cursor.offset() != end)
        return builtin_status::damaged;
    return next->finish();
}

// The start of each packed stream, checked to lie inside the file.
builtin_status pack_offsets(
    source const& src, archive const& a, streams const& s, std::vector<std::uint64_t>& at)
{
    if (s.pack_pos > src.size)
        return builtin_status::damaged;
    std::uint64_t offset = a.base + start_header_size + s.pack_pos;
    for (std::uint64_t size : s.pack_sizes) {
        at.push_back(offset);
        if (size > src.size || offset > src.size - size)
            return builtin_status::damaged;
        offset += size;
    }
    return builtin_status::sound;
}

// Decodes every folder of s, checking its streams; with keep, the data of
// the first folder is kept there (an encoded header).
builtin_status decode_streams(source const& src, archive const& a, streams const& s,
    std::vector<unsigned char>* keep, budget_claim& claim, builtin_limits const& limits)
{
    std::vector<std::uint64_t> at;
    if (builtin_status const status = pack_offsets(src, a, s, at); status != builtin_status::sound)
        return status;
    std::size_t sub = 0;
    builtin_status verdict = builtin_status::sound;
    for (folder const& f : s.folders) {
        std::size_t const count = static_cast<std::size_t>(f.substreams);
        if (sub + count > s.sub_sizes.size() || sub + count > s.sub_crcs.size())
            return builtin_status::damaged;
        folder_end end(f, s.sub_sizes.data() + sub, s.sub_crcs.data() + sub, count, keep);
        sub += count;
        // A folder of no streams is still decoded: its data must be sound.
        builtin_status const status
            = decode_folder(src, f, at[f.first_pack], s.pack_sizes[f.first_pack], end, claim, limits);
        // A folder that cannot be judged does not hide damage in the others.
        if (status == builtin_status::cannot) {
            verdict = builtin_status::cannot;
            continue;
        }
        if (status != builtin_status::sound)
            return status;
    }
    return verdict;
}

// ---------------------------------------------------------------------------
// Finding the archive.

// Formats that 7-Zip also reads: not damaged 7z archives, but not judged here.
bool other_archive(unsigned char const* p, std::size_t n)
{
    struct mark {
        std::size_t at;
        char const* bytes;
        std::size_t size;
    };
    static mark const marks[] = {
        // The formats of the other built-in testers, which judge them first.
        { 0, "PK\3\4", 4 },
        { 0, "PK\5\6", 4 },
        { 0, "PK\7\x08", 4 },
        { 0, "\x1f\x8b", 2 },
        { 0, "BZh", 3 },
        { 0,
            "\xfd"
            "7zXZ",
            6 },
        { 0, "\x28\xb5\x2f\xfd", 4 },
        { 0, "LZIP", 4 },
        { 0, "\x5d\0\0", 3 },
        // Others that 7-Zip reads.
        { 0, "Rar!\x1a\x07", 6 },
        { 0, "MSCF\0\0\0\0", 8 },
        { 257, "ustar", 5 },
        { 0, "!<arch>\n", 8 },
        { 0, "xar!", 4 },
        { 0, "MSWIM\0\0\0", 8 },
        { 0, "\xed\xab\xee\xdb", 4 },
        { 0, "070707", 6 },
        { 0, "07070", 5 },
        { 0x8001, "CD001", 5 },
        { 0, "\x60\xea", 2 },
        { 0, "ITSF", 4 },
    };
    for (mark const& m : marks)
        if (n >= m.at + m.size && std::memcmp(p + m.at, m.bytes, m.size) == 0)
            return true;
    return false;
}

// True when the start header at p (32 bytes) holds by its CRC.
bool start_header_holds(unsigned char const* p)
{
    return std::equal(signature, signature + sizeof signature, p) && get32(p + 8) == crc32_of(0, p + 12, 20);
}

// How far into a file a self-extracting stub's archive is looked for.
constexpr std::uint64_t stub_search_limit = std::uint64_t { 16 } << 20;

// Looks for a 7z after an executable stub, as 7-Zip does: a signature whose
// start header's CRC holds and whose next header lies inside the file.
builtin_status find_after_stub(source const& src, std::uint64_t& base)
{
    thread_local std::vector<unsigned char> buffer;
    std::uint64_t const limit = std::min(src.size, stub_search_limit);
    std::vector<unsigned char> scratch;
    for (std::uint64_t at = 1; at + start_header_size <= src.size && at < limit;) {
        std::size_t const n = static_cast<std::size_t>(std::min<std::uint64_t>(src.size - at, source_block));
        unsigned char const* p = nullptr;
        if (builtin_status const status = source_bytes(src, at, n, buffer, p);
            status != builtin_status::sound)
            return status;
        for (std::size_t k = 0; k + sizeof signature <= n; ++k) {
            if (p[k] != '7' || std::memcmp(p + k, signature, sizeof signature) != 0)
                continue;
            unsigned char const* h = nullptr;
            if (source_bytes(src, at + k, start_header_size, scratch, h) != builtin_status::sound)
                continue;
            if (!start_header_holds(h))
                continue;
            std::uint64_t const offset = get64(h + 12);
            std::uint64_t const size = get64(h + 20);
            std::uint64_t const start = at + k + start_header_size;
            if (offset <= src.size && size <= src.size && start + offset + size <= src.size) {
                base = at + k;
                return builtin_status::sound;
            }
        }
        // The next block starts where a signature cut by this one would.
        at += n > sizeof signature ? n - sizeof signature + 1 : n;
    }
    return builtin_status::cannot;
}

// The number of the volume of a split set the file open on fd is, from its
// name ("archive.7z.001" is 1), or 0 when its name has no number. The name
// is what the descriptor was opened as.
unsigned volume_number(int fd)
{
    std::string path;
    if (!platform_fd_name(fd, path) || path.size() < 4)
        return 0;
    std::size_t const dot = path.rfind('.');
    if (dot == std::string::npos || path.size() - dot - 1 < 3 || path.size() - dot - 1 > 6)
        return 0;
    unsigned number = 0;
    for (std::size_t k = dot + 1; k < path.size(); ++k) {
        if (path[k] < '0' || path[k] > '9')
            return 0;
        number = number * 10 + static_cast<unsigned>(path[k] - '0');
    }
    return number;
}

// Reads the next header, decoding it when it is encoded, and parses it.
builtin_status read_archive(
    source const& src, int fd, archive& a, budget_claim& claim, builtin_limits const& limits)
{
    thread_local std::vector<unsigned char> scratch;
    unsigned char const* p = nullptr;
    if (builtin_status const status = source_bytes(src, a.base, start_header_size, scratch, p);
        status != builtin_status::sound)
        return status;
    if (p[6] != 0)
        return builtin_status::cannot; // a major version 7-Zip does not know
    // A start header never written (the archive was not finished): 7-Zip
    // can look for the end header itself; this tester does not.
    if (std::all_of(p + 8, p + start_header_size, [](unsigned char c) { return c == 0; }))
        return builtin_status::cannot;
    if (get32(p + 8) != crc32_of(0, p + 12, 20))
        return builtin_status::damaged;
    std::uint64_t const offset = get64(p + 12);
    std::uint64_t const size = get64(p + 20);
    std::uint32_t const crc = get32(p + 28);
    std::uint64_t const start = a.base + start_header_size;
    if (size == 0)
        return offset == 0 ? builtin_status::sound : builtin_status::damaged;
    if (offset > src.size || size > src.size || start + offset + size > src.size)
        return volume_number(fd) == 1 ? builtin_status::cannot : builtin_status::damaged;
    if (size > header_limit)
        return builtin_status::cannot;
    if (builtin_status const status = budget_acquire(size, limits, claim); status != builtin_status::sound)
        return status;
    // Read into its own buffer, which goes when the header has been parsed.
    std::vector<unsigned char> header;
    {
        unsigned char const* h = nullptr;
        if (builtin_status const status
            = source_bytes(src, start + offset, static_cast<std::size_t>(size), header, h);
            status != builtin_status::sound)
            return status;
        if (h != header.data())
            header.assign(h, h + size);
    }
    if (crc32_of(0, header.data(), header.size()) != crc)
        return builtin_status::damaged;
    try {
        header_reader r(header.data(), header.size());
        std::uint64_t const type = r.number();
        if (type == id_encoded_header) {
            streams packed;
            read_streams(r, packed);
            expect(packed.folders.size() == 1);
            folder const& f = packed.folders[0];
            if (f.size() > header_limit)
                return builtin_status::cannot;
            std::vector<unsigned char> decoded;
            builtin_status const status = decode_streams(src, a, packed, &decoded, claim, limits);
            if (status != builtin_status::sound)
                return status;
            header_reader plain(decoded.data(), decoded.size());
            expect(plain.number() == id_header);
            read_header(plain, a);
        } else {
            expect(type == id_header);
            read_header(r, a);
        }
    } catch (header_error const& e) {
        return e.status;
    }
    return builtin_status::sound;
}

} // namespace

builtin_status check_sevenz(source const& src, builtin_limits const& limits)
{
    thread_local std::vector<unsigned char> scratch;
    archive a;
    unsigned char const* p = nullptr;
    std::size_t const head = static_cast<std::size_t>(std::min<std::uint64_t>(src.size, 0x8010));
    if (builtin_status const status = source_bytes(src, 0, head, scratch, p); status != builtin_status::sound)
        return status;
    if (head < sizeof signature || std::memcmp(p, signature, sizeof signature) != 0) {
        // Another format, or a later volume of a split set.
        if (other_archive(p, head) || volume_number(src.fd) > 1)
            return builtin_status::cannot;
        bool const executable = (head >= 4
                                    && std::memcmp(p,
                                           "\x7f"
                                           "ELF",
                                           4)
                                        == 0)
            || (head >= 2 && p[0] == 'M' && p[1] == 'Z');
        if (!executable)
            return builtin_status::damaged;
        // A self-extracting archive, or a program that is no archive at all.
        if (builtin_status const status = find_after_stub(src, a.base); status != builtin_status::sound)
            return status;
    }
    if (src.size < a.base + start_header_size)
        return builtin_status::damaged;
    budget_claim claim;
    if (builtin_status const status = read_archive(src, src.fd, a, claim, limits);
        status != builtin_status::sound)
        return status;
    return decode_streams(src, a, a.main, nullptr, claim, limits);
}
