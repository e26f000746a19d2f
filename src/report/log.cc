#include "report/log.h"

#include <cstdarg>
#include <cstdio>

#include "run/platform.h"
#include "run/settings.h"

void open_log()
{
    if (settings.append == 1 && settings.overwrite == 1) {
        std::fputs("quillex:  Append (-a) and Overwrite (-o) are incompatible options. Exiting.\n", stdout);
        platform_exit(1);
    }
    // A missing or protected old log is no error: the open below decides.
    // Only a regular file is removed, never a link, a device or a pipe.
    if (settings.overwrite == 1)
        (void)platform_remove_regular(settings.logname);
    if (settings.loglevel > 0) {
        log_file = platform_open_log(settings.logname);
        if (log_file == nullptr) {
            std::fputs("quillex:  Can not open logfile.  Exiting.\n", stdout);
            platform_exit(1);
        }
        std::fputs("*** Begin Testing Run ***\n", log_file);
        std::fflush(log_file);
    }
}

void log_printf(char const* format, ...)
{
    if (log_file == nullptr)
        return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(log_file, format, args);
    va_end(args);
}

void log_flush()
{
    if (log_file != nullptr)
        std::fflush(log_file);
}
