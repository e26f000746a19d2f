// The command line as the user meets it: the screens, the scanner's and the
// options' messages, and the order in which options act.
#include "cli_support.h"

#include <regex>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The line of the one type the program knows without a configuration file. It is the default type
// list of help() and also opens five_lines, because configured types are listed after this one.
std::string const zip_line = "-c z\t  Test files compressed using Zip.\n";

// The defaults describe a plain run, so a case passes only what its options change. The arguments
// are positional, though: to expect "-M 25", a case must restate the five before it, as in
// help(".", "quillex.log", zip_line, "1", "0", "25"). The numbers are strings because they are
// only spliced into the text.
std::string help(std::string const& dir = ".", std::string const& logname = "quillex.log",
    std::string const& type_lines = zip_line, std::string const& jobs = "1", std::string const& limit = "0",
    std::string const& remove_limit = "0")
{
    // Adjacent literals join at compile time, so a + is needed only where a value goes in. The
    // text after each value starts with the ")\n" that closes its "(Default: ". Tabs and spaces
    // count, since the screen is compared byte for byte.
    return "\nQuillex Version 1.14 Help:\n\n"
           "-? or -h  Display this help text.\n"
           "-v\t  Display version information.\n"
           "-p\t  Print quillex's configuration to screen.\n"
           "-D\t  Delete any bad zip files.\n"
           "-d\t  Do Not delete bad files.\n"
           "-E\t  Test all defined archive types.\n"
           "-e\t  Test only archive type specified by -c.\n"
           "-R\t  Recursively check directories.\n"
           "-r\t  Do not recursively check directories.\n"
           "-t dir\t  Test all zip files in 'dir' (Default: "
        + dir + ")\n-f name   Use 'name' as the log file. (Default: " + logname
        + ")\n"
          "-o\t  Overwrite the log file if it already exists.\n"
          "-a\t  Append to the log file if it already exists.\n"
          "-l 0\t  Log Level 0:  No logging.\n"
          "-l 1\t  Log Level 1:  Only bad files logged.\n"
          "-l 2\t  Log Level 2:  All files logged.\n"
          "-j n\t  Run up to n tests at once, 0: one per processor. (Default: "
        + jobs + ")\n-T sec\t  Stop a test after 'sec' seconds, 0: never. (Default: " + limit
        + ")\n"
          "-m dir\t  Move bad files to 'dir' instead of deleting them.\n"
          "-J file\t  Write a JSON Lines report of the run to 'file'.\n"
          "-x\t  Exit with status 2 when a bad file was found.\n"
          "-F file\t  Test the NUL-separated paths listed in 'file', - for standard input.\n"
          "-q\t  Show only bad files and the summary on the screen.\n"
          "-M n\t  Remove at most n bad files in a run, 0: no limit. (Default: "
        + remove_limit
        + ")\n"
          "path ...  Test these directories and files instead of 'dir'.\n"
        + type_lines + "\n";
}

// The report's settings, as the defaults leave them unless a case says otherwise.
struct report_head {
    // Expected to be 1 after -D and also after -m alone, since moving a file counts as removing
    // it. The cases set these members with designated initializers, which C++ accepts only in
    // declaration order, so moving a member can stop the table from compiling.
    int delete_bad = 0;
    // A group such as "-DRe" clears it through its last letter, while D and R set delete_bad and
    // recursive.
    int test_all = 1;
    int recursive = 0;
    // Changes together with append: after -o the report is expected to show overwrite 1 and append
    // 0, so a case must set both.
    int overwrite = 0;
    int append = 1;
    int loglevel = 1;
    // Holds the NAME of the chosen type, not the letter given to -c. With five_types, "-c a"
    // matches both Arj and Arc and the later one, Arc, is expected; an empty value picks Bare,
    // which has no letter. Without a configuration file an empty value is refused.
    std::string default_name = "Zip";
    // Includes the built-in Zip, so the four ARCHIVER blocks of five_types give 5 and the nine of
    // ten_types give 10. Nothing derives it from the entries; a case must keep the two in step.
    int count = 1;
    // Written as the program shows it, not as typed. The default stays a bare ".", but a value
    // from -t gets a closing slash, so "-R" becomes "-R/", and backslashes turn round, so "C:\ARC"
    // becomes "C:/ARC/".
    std::string dir = ".";
    // May be empty, since -f accepts an empty value where -t, -m, -J and -F refuse one. A control
    // byte is shown as a question mark, so "l\r" is expected as "l?".
    std::string logname = "quillex.log";
    // The number as given, without leading zeros: "007" is expected as 7. A 0 stays 0 in the
    // report and is not replaced by the count of processors.
    int jobs = 1;
    int time_limit = 0;
    // Kept when -d follows -m: "-m q -d" leaves delete_bad at 0 but still reports "q" here.
    std::string quarantine = "";
    std::string report = "";
    int bad_exit = 0;
    int quiet = 0;
    // Set by -M or by the MAXREMOVE key of the configuration file, where "0012" reads as 12.
    int remove_limit = 0;
    // The cases reach this one through the MEMLIMIT key of the configuration file, not through an
    // option.
    int memory_limit = 0;
};

// Has no newline at its end; the one that opens each entry ends the prompt's line. The prompt is
// expected in the output even when standard input is the null device.
std::string const pause = "\nPress Enter to continue...";

// The letter is a char so that '\0' is appended as a real NUL byte. That is what the report is
// expected to print for a type without a letter, not an empty field.
std::string entry(
    std::string const& name, std::string const& extension, std::string const& command, char option)
{
    return "\nname = " + name + "\nextension = " + extension + "\ncommand = " + command
        + "\noption = " + option + "\n";
}

// Extensions are expected in upper case. The same holds for configured types, where ".arj" in the
// file becomes ".ARJ" in the report.
std::string const zip_entry = entry("Zip", ".ZIP", "unzip -t", 'z');

// The default entries fit a run without configured types. A case with a configuration file that
// adds types must pass the matching list, pauses included, and set count in the head to agree with
// it.
std::string report(report_head const& h, std::string const& entries = pause + zip_entry)
{
    return "Quillex 1.14 Configuration\n\n(1 = True  0 = False)\n"
           "delete = "
        + std::to_string(h.delete_bad) + "\ntest all = " + std::to_string(h.test_all)
        + "\nrecursive checking = " + std::to_string(h.recursive)
        + "\noverwrite = " + std::to_string(h.overwrite) + "\nappend = " + std::to_string(h.append)
        + "\n\nloglevel = " + std::to_string(h.loglevel) + "\ndefault archiver = " + h.default_name
        + "\nnumber of archivers = " + std::to_string(h.count) + "\ndir = " + h.dir
        + "\nlogname = " + h.logname + "\njobs = " + std::to_string(h.jobs)
        + "\ntime limit = " + std::to_string(h.time_limit) + "\nquarantine = " + h.quarantine
        + "\nreport = " + h.report + "\nbad exit = " + std::to_string(h.bad_exit)
        + "\nquiet = " + std::to_string(h.quiet) + "\nremove limit = " + std::to_string(h.remove_limit)
        + "\nmemory limit = " + std::to_string(h.memory_limit) + "\n" + entries;
}

// Five types: two share the letter a and one has no letter.
char const five_types[] = "ARCHIVER\n"
                          "NAME Arj\n"
                          "EXTENSION .arj\n"
                          "TESTCOMMAND arj t\n"
                          "OPTION a\n"
                          "ARCHIVER\n"
                          "NAME Arc\n"
                          "EXTENSION .arc\n"
                          "TESTCOMMAND arc t\n"
                          "OPTION a\n"
                          "ARCHIVER\n"
                          "NAME Bare\n"
                          "EXTENSION .bar\n"
                          "TESTCOMMAND bare\n"
                          "ARCHIVER\n"
                          "NAME Rar\n"
                          "EXTENSION .rar\n"
                          "TESTCOMMAND unrar t\n"
                          "OPTION r\n";

// The report pauses before the first entry and again after every fourth. Zip, Arj, Arc and Bare
// fill the first page, so the second prompt stands before Rar.
std::string const five_entries = pause + zip_entry + entry("Arj", ".ARJ", "arj t", 'a')
    + entry("Arc", ".ARC", "arc t", 'a') + entry("Bare", ".BAR", "bare", '\0') + pause
    + entry("Rar", ".RAR", "unrar t", 'r');

// The s suffix on Bare's line is essential: its letter is a NUL byte, and a plain literal would be
// cut there, leaving just "-c ". With the suffix the string keeps its full length.
std::string const five_lines = zip_line + "-c a\t  Test files compressed using Arj.\n"
    + "-c a\t  Test files compressed using Arc.\n" + "-c \0\t  Test files compressed using Bare.\n"s
    + "-c r\t  Test files compressed using Rar.\n";

// Ten types, nine of them with only a name.
char const ten_types[] = "ARCHIVER\nNAME T1\nARCHIVER\nNAME T2\nARCHIVER\nNAME T3\n"
                         "ARCHIVER\nNAME T4\nARCHIVER\nNAME T5\nARCHIVER\nNAME T6\n"
                         "ARCHIVER\nNAME T7\nARCHIVER\nNAME T8\nARCHIVER\nNAME T9\n";

// Ten entries make pages of four, four and two: Zip to T3, T4 to T7, then T8 and T9, hence three
// prompts. A type with only a name has empty fields and a NUL letter.
std::string const ten_entries = pause + zip_entry + entry("T1", "", "", '\0') + entry("T2", "", "", '\0')
    + entry("T3", "", "", '\0') + pause + entry("T4", "", "", '\0') + entry("T5", "", "", '\0')
    + entry("T6", "", "", '\0') + entry("T7", "", "", '\0') + pause + entry("T8", "", "", '\0')
    + entry("T9", "", "", '\0');

std::string const level_refused = "quillex: Illegal argument for the '-l' option.\n\n";
std::string const type_refused = "quillex: Illegal argument for the '-c' option.\n\n";
std::string const jobs_refused = "quillex: Illegal argument for the '-j' option.\n\n";
std::string const limit_refused = "quillex: Illegal argument for the '-T' option.\n\n";
// Serves both as the log before a run and as the expected log after it, so any write, truncation
// or removal by the program shows up as a difference.
std::string const old_log = "an earlier run\n";
// The standard output of a run without a configuration file that gets past its options. Cases that
// do supply one leave out no_config, as the notice is then not expected.
std::string const run_start = std::string(no_config) + banner;
// The whole log of a run that stops at a missing operand: the log has been opened and started, but
// nothing follows. With -l0 not even this is expected, and there is no file.
std::string const begin_banner = "*** Begin Testing Run ***\n";

// Rows are filled by position, and the members after status may be left out. To set a later one, a
// row must also give those before it, which is why some rows pass two null pointers ahead of true
// and old_log.
struct option_case {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters,
    // digits and underscores, as GoogleTest requires.
    char const* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    char const* cfg = nullptr; // work/quillex.cfg, when the case has one
    char const* input = nullptr; // standard input; none: the null device
    bool has_old_log = false; // work/quillex.log holds old_log before the run
    // Because empty stands for absence, a log that exists but holds nothing cannot be expected
    // here; the check would fail on the file's presence.
    std::string log = ""; // work/quillex.log afterwards; empty: there is none
};

// The rows copy the strings defined above, and objects in one source file are initialized in order
// of definition, so those strings must stay ahead of the table. Limits are tested from both sides
// where possible: -j takes 256 and refuses 257, -T takes 86400 and refuses 86401, -M takes
// 999999999 and refuses 1000000000. Where two rows hold the same options in reverse order, such as
// "-R -p" and "-p -R", the difference in output is the point.
option_case const option_cases[] = {
    // The screens, and what the options before them have set.
    { "QuestionMarkShowsHelp", { "-?" }, no_config + help(), "", 0 },
    { "HelpShowsEarlierValues", { "-f", "x.log", "-t", "C:\\ARC", "-h" },
        no_config + help("C:/ARC/", "x.log"), "", 0 },
    { "ReportDefaults", { "-p" }, no_config + report({}), "", 0 },
    { "ReportAfterGroup", { "-DRe", "-p" },
        no_config + report({ .delete_bad = 1, .test_all = 0, .recursive = 1 }), "", 0 },
    { "ReportValueBeginsWithSwitch", { "-t", "-R", "-p" }, no_config + report({ .dir = "-R/" }), "", 0 },
    { "ReportValueInGroup", { "-Rl2", "-f", "", "-p" },
        no_config + report({ .recursive = 1, .loglevel = 2, .logname = "" }), "", 0 },
    { "ScreenRemovesNoLog", { "-o", "-p" }, no_config + report({ .overwrite = 1, .append = 0 }), "", 0,
        nullptr, nullptr, true, old_log },
    { "ScreenCreatesNoLog", { "-l2", "-h" }, no_config + help(), "", 0 },

    // The scanner's messages, each followed by the help screen: a usage error, status 1.
    { "InvalidLetter", { "-D", "-y", "-p" }, no_config + help(), "quillex: invalid option `-y'\n", 1 },
    { "InvalidLongForm", { "--verbose", "-p" }, no_config + help(), "quillex: invalid option `--'\n", 1 },
    { "InvalidLongFormWithValue", { "--help=all" }, no_config + help(), "quillex: invalid option `--'\n", 1 },
    { "InvalidColon", { "-:" }, no_config + help(), "quillex: invalid option `-:'\n", 1 },
    { "InvalidHighByte", { "-\xe4" }, no_config + help(), "quillex: invalid option; character code=0xe4\n",
        1 },
    { "InvalidControlByte", { "-\t" }, no_config + help(), "quillex: invalid option; character code=0x09\n",
        1 },
    { "NoArgument", { "-R", "-l" }, no_config + help(), "quillex: no argument for `-l' option\n", 1 },
    { "NoArgumentInGroup", { "-Rt" }, no_config + help(), "quillex: no argument for `-t' option\n", 1 },
    { "NoArgumentForList", { "-F" }, no_config + help(), "quillex: no argument for `-F' option\n", 1 },
    { "NoArgumentForRemoveLimit", { "-qM" }, no_config + help(), "quillex: no argument for `-M' option\n",
        1 },
    { "InvalidAfterValues", { "-j", "4", "-M3", "-y" },
        no_config + help(".", "quillex.log", zip_line, "4", "0", "3"), "quillex: invalid option `-y'\n", 1 },

    // The long forms of the screens.
    { "LongHelp", { "--help" }, no_config + help(), "", 0 },
    { "LongHelpAfterOptions", { "-j2", "--help", "-y" }, no_config + help(".", "quillex.log", zip_line, "2"),
        "", 0 },

    // Refused values: the message alone, status 1.
    { "LevelOutOfRange", { "-l", "7" }, no_config, level_refused, 1 },
    { "LevelNotADigit", { "-lx" }, no_config, level_refused, 1 },
    { "LevelEmpty", { "-l", "" }, no_config, level_refused, 1 },
    { "TypeWrongCase", { "-c", "Z" }, no_config, type_refused, 1 },
    { "TypeEachValueJudged", { "-c", "z", "-c", "y" }, no_config, type_refused, 1 },
    { "TypeEmptyMatchesNoUnusedEntry", { "-c", "" }, no_config, type_refused, 1 },
    { "DirEmpty", { "-t", "" }, no_config, "quillex: Illegal argument for the '-t' option.\n\n", 1 },
    { "DirTooLong", { "-t", std::string(101, 'd') }, no_config,
        "quillex: Argument for the '-t' option is too long.\n\n", 1 },
    { "LogNameTooLong", { "-f", std::string(26, 'n') }, no_config,
        "quillex: Argument for the '-f' option is too long.\n\n", 1 },
    { "RefusalRemovesNoLog", { "-o", "-c", "x" }, no_config, type_refused, 1, nullptr, nullptr, true,
        old_log },

    // The later options: their values in the report and the help screen.
    { "ReportLaterOptions", { "-j", "0", "-T86400", "-m", "Bad Files", "-J", "run.jsonl", "-x", "-p" },
        no_config
            + report({ .delete_bad = 1,
                .jobs = 0,
                .time_limit = 86400,
                .quarantine = "Bad Files",
                .report = "run.jsonl",
                .bad_exit = 1 }),
        "", 0 },
    { "ReportNumbersWithLeadingZeros", { "-j", "007", "-T", "0010", "-p" },
        no_config + report({ .jobs = 7, .time_limit = 10 }), "", 0 },
    { "ReportQuarantineWithoutRemoval", { "-m", "q", "-d", "-p" }, no_config + report({ .quarantine = "q" }),
        "", 0 },
    { "ReportShowsControlBytesAsQuestionMarks", { "-m", "a\nb", "-J", "\x1b[2J", "-f", "l\r", "-p" },
        no_config + report({ .delete_bad = 1, .logname = "l?", .quarantine = "a?b", .report = "?[2J" }), "",
        0 },
    { "HelpShowsJobsAndLimit", { "-j256", "-T", "30", "-h" },
        no_config + help(".", "quillex.log", zip_line, "256", "30"), "", 0 },
    { "JobsAboveRange", { "-j", "257" }, no_config, jobs_refused, 1 },
    { "JobsThirtyDigits", { "-j", std::string(30, '9') }, no_config, jobs_refused, 1 },
    { "JobsSign", { "-j+1" }, no_config, jobs_refused, 1 },
    { "LimitAboveRange", { "-T", "86401" }, no_config, limit_refused, 1 },
    { "LimitBlank", { "-T", " 1" }, no_config, limit_refused, 1 },
    { "LimitEmpty", { "-T", "" }, no_config, limit_refused, 1 },
    { "QuarantineEmpty", { "-m", "" }, no_config, "quillex: Illegal argument for the '-m' option.\n\n", 1 },
    { "ReportEmpty", { "-J", "" }, no_config, "quillex: Illegal argument for the '-J' option.\n\n", 1 },
    { "QuarantineTooLong", { "-m", std::string(4096, 'q') }, no_config,
        "quillex: Argument for the '-m' option is too long.\n\n", 1 },
    { "ReportTooLong", { "-J", std::string(4096, 'r') }, no_config,
        "quillex: Argument for the '-J' option is too long.\n\n", 1 },
    { "ReportQuietAndLimits", { "-q", "-M", "999999999", "-F", "list", "-p" },
        report({ .quiet = 1, .remove_limit = 999999999, .memory_limit = 1048576 }), "", 0,
        "MEMLIMIT 1048576\n" },
    { "ReportLimitsFromKeys", { "-p" }, report({ .quiet = 1, .remove_limit = 12, .memory_limit = 0 }), "", 0,
        "QUIET yes\nMAXREMOVE 0012\nMEMLIMIT 0\n" },
    { "HelpShowsRemoveLimit", { "-M", "25", "-h" },
        no_config + help(".", "quillex.log", zip_line, "1", "0", "25"), "", 0 },
    { "RemoveLimitAboveRange", { "-M", "1000000000" }, no_config,
        "quillex: Illegal argument for the '-M' option.\n\n", 1 },
    { "RemoveLimitLetter", { "-M", "5x" }, no_config, "quillex: Illegal argument for the '-M' option.\n\n",
        1 },
    { "ListEmpty", { "-F", "" }, no_config, "quillex: Illegal argument for the '-F' option.\n\n", 1 },
    { "ListTooLong", { "-F", std::string(4096, 'f') }, no_config,
        "quillex: Argument for the '-F' option is too long.\n\n", 1 },

    // Options act one by one, in the order given.
    { "HelpBeforeBadLevel", { "-h", "-l", "9" }, no_config + help(), "", 0 },
    { "BadLevelBeforeHelp", { "-l", "9", "-h" }, no_config, level_refused, 1 },
    { "RecursiveBeforeReport", { "-R", "-p" }, no_config + report({ .recursive = 1 }), "", 0 },
    { "RecursiveAfterReport", { "-p", "-R" }, no_config + report({}), "", 0 },
    { "LogNameBeforeHelp", { "-f", "x.log", "-h" }, no_config + help(".", "x.log"), "", 0 },

    // The options end; the rest of the line is operands, whatever they look
    // like, and each is checked before anything is tested.
    { "EndAtOperand", { "foo", "-h" }, run_start, "foo: No such file or directory\n", 1, nullptr, nullptr,
        false, begin_banner },
    { "EndAtLoneSwitch", { "-", "-h" }, run_start, "-: No such file or directory\n", 1, nullptr, nullptr,
        false, begin_banner },
    { "EndAtSlash", { "/h" }, run_start, "/h: No such file or directory\n", 1, nullptr, nullptr, false,
        begin_banner },
    { "EndAfterDoubleSwitch", { "-l0", "--", "-h" }, run_start, "-h: No such file or directory\n", 1 },

    // With a configuration file: several types, letters shared or missing, and the pauses.
    { "HelpListsEveryType", { "-h" }, help(".", "quillex.log", five_lines), "", 0, five_types },
    { "TypeSharedLetterHighestWins", { "-c", "a", "-p" },
        report({ .default_name = "Arc", .count = 5 }, five_entries), "", 0, five_types },
    { "TypeEmptyValueMatchesNoLetter", { "-c", "", "-p" },
        report({ .default_name = "Bare", .count = 5 }, five_entries), "", 0, five_types },
    { "TypeLaterValueWins", { "-c", "a", "-c", "r", "-p" },
        report({ .default_name = "Rar", .count = 5 }, five_entries), "", 0, five_types },
    { "ConfigErrorBeforeOptions", { "-y", "-h" }, "Config Error: Unrecognized option: FOO", "", 1,
        "FOO 1\n" },
    { "PauseOnce", { "-p" }, no_config + report({}), "", 0, nullptr, "\n" },
    { "PauseTwice", { "-p" }, report({ .count = 5 }, five_entries), "", 0, five_types, "\n\n" },
    { "PauseThrice", { "-p" }, report({ .count = 10 }, ten_entries), "", 0, ten_types, "ab\n" },
};

// Names a case by its name alone in failure reports.
void PrintTo(option_case const& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the shared fixture with GoogleTest's parameter interface, so that the test body has both
// the helpers for files and runs and GetParam().
class OptionsCliTest : public cli_test, public ::testing::WithParamInterface<option_case> { };

// Each row becomes a test of its own. The files are laid out first, the program runs once, and the
// checks are EXPECTs, so one failing case reports its output, errors, status and log together.
TEST_P(OptionsCliTest, Run)
{
    option_case const& c = GetParam();
    if (c.cfg != nullptr)
        put_file("quillex.cfg", c.cfg);
    if (c.has_old_log)
        put_file("quillex.log", old_log);
    // Building a string from a null pointer is undefined, hence the substitute "". The string
    // needs a name because its address is passed to run() below and must stay valid during the
    // call.
    std::string const input = c.input != nullptr ? c.input : "";
    // The pointer tells "no input" from "empty input": it is null unless the row has text, so the
    // substitute above never reaches the program.
    run_result const r = run(c.args, {}, c.input != nullptr ? &input : nullptr);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    if (c.log.empty())
        EXPECT_FALSE(exists("quillex.log"));
    else
        EXPECT_EQ(read_file("quillex.log"), c.log);
}

// The last argument names each test after its row instead of its index, giving names like
// Table/OptionsCliTest.Run/PauseOnce that can be used in a filter and do not shift when rows are
// added.
INSTANTIATE_TEST_SUITE_P(Table, OptionsCliTest, ::testing::ValuesIn(option_cases),
    [](::testing::TestParamInfo<option_case> const& info) { return std::string(info.param.name); });

using OptionsVersionTest = cli_test;

// The build's date and time are matched by their form; every other byte exactly.
TEST_F(OptionsVersionTest, VersionScreen)
{
    // The day allows a leading space because the compiler's __DATE__ pads days below 10 that way,
    // as in "Jan  5 2026". Full stops are escaped so that they match only themselves.
    std::regex const screen(std::string(no_config)
        + "\nQuillex Version 1\\.14\n"
          "Compiled on (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4} "
          "at [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.\n\n"
          "Quillex by the Quillex developers, 2026\\.\n"
          "Archive test rules by the Quillex developers, 2026\\.\n\n");
    // The second line shows that -v ends the run at once: the invalid -y after it is never
    // reached, so the status stays 0 and there is no error text.
    std::vector<std::string> const lines[] = { { "-v" }, { "-D", "-v", "-y" } };
    for (std::vector<std::string> const& args : lines) {
        // The number of arguments, 1 or 3, is enough to tell in a failure report which of the two
        // lines was running.
        SCOPED_TRACE(args.size());
        run_result const r = run(args);
        // regex_match must cover the whole output, so extra text before or after the screen fails
        // the test, which regex_search would let pass.
        EXPECT_TRUE(std::regex_match(r.out, screen)) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(exists("quillex.log"));
    }
}

} // namespace
