// Feeds arbitrary bytes to the 7z tester as the contents of an archive.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "check/builtin/budget.h"
#include "check/builtin/builtin.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A dictionary or window beyond this is refused (81) before anything
    // is set up for it, as a run with a small MEMLIMIT refuses it.
    budget_set(std::uint64_t { 64 } << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    int const fd = ::memfd_create("fuzz.7z", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    for (std::size_t done = 0; done < size;) {
        ssize_t const n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        done += static_cast<std::size_t>(n);
    }
    builtin_limits const limits;
    int const status = builtin_check(builtin_format::sevenz, fd, limits);
    ::close(fd);
    if (status != builtin_sound && status != builtin_damaged && status != builtin_cannot)
        std::abort();
    return 0;
}
