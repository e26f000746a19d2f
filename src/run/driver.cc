#include "run/driver.h"

#include <cstdio>

#include "check/archive.h"
#include "check/commands.h"
#include "check/tree.h"
#include "config/config_file.h"
#include "config/options.h"
#include "report/log.h"
#include "report/summary.h"
#include "run/platform.h"
#include "run/settings.h"
#include "run/version.h"

int run(int argc, char** argv)
{
    platform_prepare_process();
    platform_hold_start_dir();
    if (!platform_native_mode()) {
        std::fputs("This program cannot be run in DOS mode.\n", stderr);
        platform_exit(1);
    }
    set_defaults();
    read_config();
    parse_options(argc, argv);
    std::printf("\nQuillex Version %s\n\n", program_version);
    open_log();
    check_commands();
    if (settings.recursive != 0)
        scan_tree();
    else
        scan_flat();
    print_summary();
    if (settings.loglevel > 0) {
        std::fclose(log_file);
        log_file = nullptr;
    }
    return 0;
}
