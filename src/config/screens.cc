/*
 * Prints the three information screens from the current contents of settings and extra, and
 * changes neither. parse_options calls them in the middle of its scan and ends the run afterwards,
 * so they show the configuration file's values as altered by the options to their left, not by
 * those to their right. Only the configuration report reads input, to pause between groups of
 * archive types.
 */
#include "config/screens.h"

#include <cstdio>

#include "report/text.h"
#include "run/platform.h"
#include "run/settings.h"
#include "run/version.h"

void print_help()
{
    std::printf("\nQuillex Version %s Help:\n\n", program_version);
    // These lines are written out by hand, not derived from option_letters, so a new letter needs
    // its own line here.
    std::fputs("-? or -h  Display this help text.\n", stdout);
    std::fputs("-v\t  Display version information.\n", stdout);
    std::fputs("-p\t  Print quillex's configuration to screen.\n", stdout);
    std::fputs("-D\t  Delete any bad zip files.\n", stdout);
    std::fputs("-d\t  Do Not delete bad files.\n", stdout);
    std::fputs("-E\t  Test all defined archive types.\n", stdout);
    std::fputs("-e\t  Test only archive type specified by -c.\n", stdout);
    std::fputs("-R\t  Recursively check directories.\n", stdout);
    std::fputs("-r\t  Do not recursively check directories.\n", stdout);
    // "Default" is the value in force now: with "-j 4 -h" the help gives 4 as the default for -j.
    // The string from shown_name is a temporary that lives until printf returns, so its c_str()
    // must not be kept beyond the call.
    std::printf("-t dir\t  Test all zip files in 'dir' (Default: %s)\n", shown_name(settings.dir).c_str());
    std::printf(
        "-f name   Use 'name' as the log file. (Default: %s)\n", shown_name(settings.logname).c_str());
    std::fputs("-o\t  Overwrite the log file if it already exists.\n", stdout);
    std::fputs("-a\t  Append to the log file if it already exists.\n", stdout);
    std::fputs("-l 0\t  Log Level 0:  No logging.\n", stdout);
    std::fputs("-l 1\t  Log Level 1:  Only bad files logged.\n", stdout);
    std::fputs("-l 2\t  Log Level 2:  All files logged.\n", stdout);
    std::printf("-j n\t  Run up to n tests at once, 0: one per processor. (Default: %d)\n", extra.jobs);
    std::printf("-T sec\t  Stop a test after 'sec' seconds, 0: never. (Default: %d)\n", extra.time_limit);
    std::fputs("-m dir\t  Move bad files to 'dir' instead of deleting them.\n", stdout);
    std::fputs("-J file\t  Write a JSON Lines report of the run to 'file'.\n", stdout);
    std::fputs("-x\t  Exit with status 2 when a bad file was found.\n", stdout);
    std::fputs("-F file\t  Test the NUL-separated paths listed in 'file', - for standard input.\n", stdout);
    std::fputs("-q\t  Show only bad files and the summary on the screen.\n", stdout);
    std::printf(
        "-M n\t  Remove at most n bad files in a run, 0: no limit. (Default: %d)\n", extra.max_remove);
    std::fputs("path ...  Test these directories and files instead of 'dir'.\n", stdout);
    // These lines follow the configured types, so with no archiver counted the list is empty.
    for (int i = 0; i < settings.archiver_count; ++i) {
        archiver const& a = settings.archivers[i];
        // A type without a letter prints the NUL byte in its place.
        std::printf("-c %c\t  Test files compressed using %s.\n", a.option, a.name);
    }
    std::fputs("\n", stdout);
}

void print_version()
{
    std::printf("\nQuillex Version %s\n", program_version);
    // Both macros give the time this source file was compiled; a build that recompiles only other
    // files leaves them unchanged.
    std::printf("Compiled on %s at %s.\n\n", __DATE__, __TIME__);
    std::fputs("Quillex by the Quillex developers, 2026.\n", stdout);
    std::fputs("Archive test rules by the Quillex developers, 2026.\n\n", stdout);
}

void print_config()
{
    // The legend fits the on and off fields only; loglevel, jobs and the limits below are plain
    // numbers.
    std::printf("Quillex %s Configuration\n\n(1 = True  0 = False)\n", program_version);
    std::printf("delete = %d\n", settings.delete_bad);
    std::printf("test all = %d\n", settings.test_all);
    std::printf("recursive checking = %d\n", settings.recursive);
    std::printf("overwrite = %d\n", settings.overwrite);
    std::printf("append = %d\n\n", settings.append);
    std::printf("loglevel = %d\n", settings.loglevel);
    // default_archiver is an index into archivers; the report shows the name of that entry instead
    // of the number.
    std::printf("default archiver = %s\n", settings.archivers[settings.default_archiver].name);
    std::printf("number of archivers = %d\n", settings.archiver_count);
    std::printf("dir = %s\n", shown_name(settings.dir).c_str());
    std::printf("logname = %s\n", shown_name(settings.logname).c_str());
    std::printf("jobs = %d\n", extra.jobs);
    std::printf("time limit = %d\n", extra.time_limit);
    std::printf("quarantine = %s\n", shown_name(extra.quarantine).c_str());
    std::printf("report = %s\n", shown_name(extra.report).c_str());
    std::printf("bad exit = %d\n", extra.bad_exit);
    std::printf("quiet = %d\n", extra.quiet);
    std::printf("remove limit = %d\n", extra.max_remove);
    std::printf("memory limit = %d\n", extra.mem_limit);
    for (int i = 0; i < settings.archiver_count; ++i) {
        // With six types it stops at i = 0 and i = 4; with none it never stops. Each stop takes a
        // single character, so typing a letter and then Enter answers two stops.
        if (i % 4 == 0) {
            std::fputs("\nPress Enter to continue...", stdout);
            (void)platform_getchar(); // the key only lets the report go on
        }
        archiver const& a = settings.archivers[i];
        std::printf("\nname = %s\n", a.name);
        std::printf("extension = %s\n", a.extension);
        std::printf("command = %s\n", a.command);
        std::printf("option = %c\n", a.option);
    }
}
