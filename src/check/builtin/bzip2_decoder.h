// libbz2's decoder, for every tester that reads bzip2 data: the bzip2
// tester, a zip's bzip2 members and a 7z's BZip2 coder.
#pragma once

#include <bzlib.h>

#include "check/builtin/pump.h"

/// A libbz2 decoder, ended however its stream went.
struct bz_decoder {
    bz_stream stream {};
    bool ready = false;

    bz_decoder() = default;
    bz_decoder(bz_decoder const&) = delete;
    bz_decoder& operator=(bz_decoder const&) = delete;
    ~bz_decoder()
    {
        if (ready)
            (void)BZ2_bzDecompressEnd(&stream);
    }
};

/// What libbz2's answer says of the data: the one table for every bzip2
/// decoder. An answer not listed as damage is one the tester cannot judge.
[[nodiscard]] step_result bzip2_answer(int answer);
