// What every decoder of the family shares: the CRC-32 and the thread's
// buffer for decoded data.
#include <libdeflate.h>

#include <vector>

#include "check/builtin/codecs.h"

std::uint32_t crc32_of(std::uint32_t crc, unsigned char const* data, std::size_t n)
{
    return libdeflate_crc32(crc, data, n);
}

unsigned char* output_buffer()
{
    thread_local std::vector<unsigned char> buffer(source_block);
    return buffer.data();
}
