/*
 * Takes one run from process setup through configuration, scan and summary to its exit status.
 * Options are parsed after the configuration file is read, and both before the screen, log and
 * report are opened from the settings. Once the scan ends, the outputs are finished in turn, and
 * the first failed write ends the process with status 1.
 */
#include "run/driver.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "check/archive.h"
#include "check/builtin/budget.h"
#include "check/commands.h"
#include "check/disposal.h"
#include "check/jobs.h"
#include "check/operands.h"
#include "config/config_file.h"
#include "config/options.h"
#include "report/log.h"
#include "report/report.h"
#include "report/screen.h"
#include "report/summary.h"
#include "run/platform.h"
#include "run/settings.h"
#include "run/spawn.h"
#include "run/version.h"

namespace {

// A failed write of the screen, the log or the report ends the run: nobody
// could be told what happened next.
[[noreturn]] void refuse_failed_output(char const* what, int error)
{
    screen_before_error();
    std::fprintf(stderr, "quillex: %s: %s\n", what, platform_error_text(error));
    platform_exit(1);
}

// The exit status of a run that went to its end, or was interrupted.
int exit_status(jobs_end const& end)
{
    // An interrupt outranks the other outcomes: a value of 2 gives 130.
    if (end.interrupt != 0)
        return 128 + end.interrupt;
    if (end.dir_skipped || end.path_refused)
        return 1;
    if (removal_limit_kept())
        return 3;
    return extra.bad_exit == 1 && settings.bad_files > 0 ? 2 : 0;
}

} // namespace

int run(int argc, char** argv)
{
    // Comes before any open: a closed descriptor 0, 1 or 2 would otherwise be taken by the
    // starting directory.
    platform_prepare_process();
    platform_hold_start_dir();
    if (!platform_native_mode()) {
        std::fputs("This program cannot be run in DOS mode.\n", stderr);
        platform_exit(1);
    }
    set_defaults();
    read_config();
    parse_options(argc, argv);
    // Widened before the shift, so that a limit of 4096 gives 4294967296 bytes instead of
    // overflowing 32 bits.
    budget_set(static_cast<std::uint64_t>(extra.mem_limit) << 20);
    spawn_catch_signals();
    // Must precede report_open, which for "-" uses the descriptor saved here.
    screen_open(extra.report == "-");
    std::printf("\nQuillex Version %s\n\n", program_version);
    // Opened before the report, which is compared with the open log so that it cannot truncate it.
    open_log();
    report_open();
    check_commands();
    disposal_open_place();
    jobs_end const end = scan_run();
    if (output_failure().failed)
        refuse_failed_output(output_failure().what, output_failure().error);
    // The summary writes straight to standard output, so a partial line still held must go out
    // first.
    if (!screen_flush())
        refuse_failed_output("standard output", errno);
    if (char const* failed = print_summary(end.interrupt != 0, disposal_moves()))
        refuse_failed_output(failed, errno);
    if (settings.loglevel > 0) {
        std::fclose(log_file);
        log_file = nullptr;
    }
    // Settled before the report is closed, because its summary line records the status.
    int const status = exit_status(end);
    if (!report_finish(end.interrupt != 0, status))
        refuse_failed_output("report file", errno);
    if (end.interrupt != 0)
        std::fputs("quillex: Interrupted.\n", stderr);
    return status;
}
