// libbz2's decoder, for every tester that reads bzip2 data: the bzip2
// tester, a zip's bzip2 members and a 7z's BZip2 coder.
#pragma once

#include <bzlib.h>

#include <cstddef>

#include "check/builtin/pump.h"

/// A libbz2 decoder, ended however its stream went.
struct bz_decoder {
    bz_stream stream {};
    bool ready = false;

    bz_decoder() = default;
    bz_decoder(bz_decoder const&) = delete;
    bz_decoder& operator=(bz_decoder const&) = delete;
    /// Makes the decoder ready for a stream; false when libbz2 cannot.
    [[nodiscard]] bool start()
    {
        ready = BZ2_bzDecompressInit(&stream, 0, 0) == BZ_OK;
        return ready;
    }

    /// Decodes from n bytes at in into room bytes at out, as a step of
    /// pump: used and produced say what it took and gave. Returns libbz2's
    /// answer.
    int step(unsigned char const* in, std::size_t n, std::size_t& used, unsigned char* out, std::size_t room,
        std::size_t& produced)
    {
        stream.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
        stream.avail_in = static_cast<unsigned>(n);
        stream.next_out = reinterpret_cast<char*>(out);
        stream.avail_out = static_cast<unsigned>(room);
        int const answer = BZ2_bzDecompress(&stream);
        used = n - stream.avail_in;
        produced = room - stream.avail_out;
        return answer;
    }

    ~bz_decoder()
    {
        if (ready)
            (void)BZ2_bzDecompressEnd(&stream);
    }
};

/// What libbz2's answer says of the data: the one table for every bzip2
/// decoder. An answer not listed as damage is one the tester cannot judge.
[[nodiscard]] step_result bzip2_answer(int answer);
