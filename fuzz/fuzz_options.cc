// Feeds arbitrary argument vectors to the option scanner and parse_options:
// the input's bytes split at each NUL byte are the arguments after "quillex".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config/options.h"
#include "invariants.h"
#include "run/platform.h"
#include "run/settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The configuration report pauses for input; the screens only print.
    (void)std::freopen("/dev/null", "r", stdin);
    (void)std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::vector<std::string> words = { "quillex" };
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size > 0)
        words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    settings = settings_record {};
    extra = extra_settings {};
    log_file = nullptr;
    set_defaults();
    option_scanner_reset();
    try {
        parse_options(static_cast<int>(words.size()), argv.data());
    } catch (platform_exit_request const&) {
    }
    check_settings();
    return 0;
}
