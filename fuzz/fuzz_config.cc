// Feeds arbitrary bytes to the configuration reader as the contents of quillex.cfg.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "config/config_file.h"
#include "invariants.h"
#include "run/platform.h"
#include "run/settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    settings = settings_record {};
    extra = extra_settings {};
    log_file = nullptr;
    set_defaults();
    std::vector<char> bytes(data, data + size);
    bytes.push_back('\0'); // fmemopen needs a buffer even for an empty input
    std::FILE* stream = ::fmemopen(bytes.data(), size, "r");
    if (stream == nullptr)
        return 0;
    try {
        read_config_stream(stream);
    } catch (platform_exit_request const&) {
    }
    std::fclose(stream);
    check_settings();
    return 0;
}
