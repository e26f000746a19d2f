// The configuration file as the user meets it: where it is looked for, what
// it sets, and the errors that end the run before the command line is read.
#include "cli_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs the built program with configuration files in its lookup places and compares the exact
// output and exit status. The lookup tests use files with an unknown key, whose error message
// tells which file was read; others print the settings with -p or the help with -h to show what a
// valid file changed. Cases that place files call fresh() first, because root, work and home
// belong to the current temporary directory and the paths passed to the program are built from
// them. Configuration errors are expected on standard output with status 1, and standard error is
// expected to stay empty.
class ConfigCliTest : public cli_test {
protected:
    // Names and variable values may start with "@/", which stands for the test's root.
    std::string at_root(std::string const& text) const
    {
        // Only a leading "@/" counts, and substr(1) keeps its slash, so "@/q" gives root + "/q".
        // Other values, such as the "\x01" that unsets a variable, pass through unchanged. The
        // result holds only for the current root, so call this after fresh().
        return text.rfind("@/", 0) == 0 ? root + text.substr(1) : text;
    }
};

// One directory name of 150 characters, used to show that a long HOME or QUILLEX value is taken
// whole and not cut short.
std::string const long_dir = std::string(150, 'q');

struct lookup_case {
    char const* name;
    std::vector<std::pair<std::string, std::string>> files; // path from the root, contents
    std::vector<std::string> dirs; // made before the files
    bool fifo_here; // work/quillex.cfg is a named pipe
    std::map<std::string, std::string> env;
    // The whole of standard output, not a part of it. The unknown-key message shows the key in
    // capitals and ends without a newline, so "Here\n" in a file gives a text ending in "HERE".
    char const* out;
};

// Each candidate file holds one unknown key that names it, so the message
// shows which file was read; -h shows that the command line is never reached.
TEST_F(ConfigCliTest, LookupOrderCurrentDirectoryThenHomeThenQuillex)
{
    // HOME points to the test's home/ unless a case changes it, so a case without a HOME entry
    // still has that directory searched. QUILLEX has to be set by the case itself.
    lookup_case const cases[] = {
        { "CurrentDirectoryFirst",
            { { "work/quillex.cfg", "Here\n" }, { "home/quillex.cfg", "Home\n" },
                { "q/quillex.cfg", "Quillex\n" } },
            { "q" }, false, { { "QUILLEX", "@/q" } }, "Config Error: Unrecognized option: HERE" },
        { "HomeSecond", { { "home/quillex.cfg", "Home\n" }, { "q/quillex.cfg", "Quillex\n" } }, { "q" },
            false, { { "QUILLEX", "@/q" } }, "Config Error: Unrecognized option: HOME" },
        { "QuillexThird", { { "q/quillex.cfg", "Quillex\n" } }, { "q" }, false, { { "QUILLEX", "@/q" } },
            "Config Error: Unrecognized option: QUILLEX" },
        { "UnsetHomeSkipped", { { "q/quillex.cfg", "Quillex\n" } }, { "q" }, false,
            { { "HOME", "\x01" }, { "QUILLEX", "@/q" } }, "Config Error: Unrecognized option: QUILLEX" },
        { "DirectoryCalledQuillexCfgPassedOver", { { "home/quillex.cfg", "Home\n" } }, { "work/quillex.cfg" },
            false, {}, "Config Error: Unrecognized option: HOME" },
        { "NamedPipeCalledQuillexCfgPassedOver", { { "home/quillex.cfg", "Home\n" } }, {}, true, {},
            "Config Error: Unrecognized option: HOME" },
        { "WholeLongValueWithItsOwnSlash", { { "q/" + long_dir + "/quillex.cfg", "Long\n" } },
            { "q/" + long_dir }, false, { { "QUILLEX", "@/q/" + long_dir + "/" } },
            "Config Error: Unrecognized option: LONG" },
        { "LongHome", { { "q/" + long_dir + "/quillex.cfg", "Long\n" } }, { "q/" + long_dir }, false,
            { { "HOME", "@/q/" + long_dir } }, "Config Error: Unrecognized option: LONG" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        for (std::string const& d : c.dirs)
            put_dir(root + "/" + d);
        for (auto const& [name, bytes] : c.files)
            put_file(root + "/" + name, bytes);
        if (c.fifo_here) {
            // Nothing ever opens the other end of this pipe, so a plain blocking open for reading
            // would wait without end. The expected output comes from home/quillex.cfg, which shows
            // that the pipe is passed over.
            ASSERT_EQ(::mkfifo(path("quillex.cfg").c_str(), 0644), 0);
        }
        std::map<std::string, std::string> env;
        // The variables are expanded here and not in the table, because the table is built once
        // while root changes with each case.
        for (auto const& [k, v] : c.env)
            env[k] = at_root(v);
        run_result const r = run({ "-h" }, env);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

// A candidate that another user owns, or that anyone may write, is refused
// and not passed over. The open file is judged, not the name: a link to
// such a file is refused, a link to a sound one read.
TEST_F(ConfigCliTest, PlantedFileIsRefused)
{
    // The mode cases turn on the write bit for others: 0666 and 0646 have it and are refused,
    // while 0664 gives write access to the group only and is read. The cases with another owner
    // use 0644, so the owner alone is the reason for refusal.
    struct {
        char const* name;
        std::string file; // the candidate, from the root
        ::mode_t mode;
        bool other_owner; // owned by uid 65534
        bool through_link; // work/quillex.cfg is a link to file
        bool refused;
    } const cases[] = {
        { "HereOwnedByAnother", "work/quillex.cfg", 0644, true, false, true },
        { "HereWritableByOthers", "work/quillex.cfg", 0666, false, false, true },
        { "HereGroupWritableIsRead", "work/quillex.cfg", 0664, false, false, false },
        { "HomeOwnedByAnother", "home/quillex.cfg", 0644, true, false, true },
        { "HomeOwnedByMeIsRead", "home/quillex.cfg", 0644, false, false, false },
        { "QuillexWritableByOthers", "q/quillex.cfg", 0646, false, false, true },
        { "LinkToAnothersFile", "elsewhere/planted.cfg", 0644, true, true, true },
        { "LinkToWritableFile", "elsewhere/planted.cfg", 0666, false, true, true },
        { "LinkToSoundFileIsRead", "elsewhere/planted.cfg", 0644, false, true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Without root these cases are passed over silently, so a passing run by an ordinary user
        // says nothing about files owned by others.
        if (c.other_owner && !running_as_root())
            continue; // only root can give a file away
        fresh();
        put_dir(root + "/q");
        put_dir(root + "/elsewhere");
        std::string const file = root + "/" + c.file;
        put_file(file, "Planted\n");
        // The mode is set explicitly because the one a new file gets depends on the umask, which
        // could clear the very bit under test. A failed ASSERT leaves the test body, so the later
        // cases would not run either.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (c.other_owner) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        if (c.through_link)
            put_symlink("quillex.cfg", file);
        // True when the candidate met first is work/quillex.cfg, either as the file itself or as a
        // link to one in elsewhere/. For home/ and q/ files it is false, and work/ then holds no
        // candidate.
        bool const here = c.file.rfind("work/", 0) == 0 || c.through_link;
        // A sound later candidate: a refused one must not fall through to it.
        if (here)
            put_file(home + "/quillex.cfg", "Home\n");
        // The message names the current directory's candidate by its bare name, even when it is a
        // link, and never shows the link's target. Candidates from HOME and QUILLEX appear with
        // their full path.
        std::string const shown = here ? "quillex.cfg" : file;
        run_result const r = run({ "-h" }, { { "QUILLEX", root + "/q" } });
        // Falling through to the later candidate would print "HOME" here, so both wrong outcomes
        // differ from the expected text: reading a refused file and skipping it. A file that is
        // accepted still ends the run, through its unknown key.
        EXPECT_EQ(r.out,
            c.refused ? "Config Error: " + shown + " is owned by another user or writable by others.\n"
                      : std::string("Config Error: Unrecognized option: PLANTED"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(ConfigCliTest, RefusedPathShowsControlBytesAsQuestionMarks)
{
    // The name holds two control bytes, an escape and a newline. Each becomes one question mark
    // and the printable "[2J" between them stays, which gives "q?[2J?". The "[" also ends the
    // hexadecimal escape; a hex digit in its place would be taken into it.
    std::string const dir = root + "/q\x1b[2J\n";
    put_dir(dir);
    put_file(dir + "/quillex.cfg", "DELETE yes\n");
    // Write permission for others is what gets the file refused, and so gets its path printed; its
    // DELETE line is never applied.
    ASSERT_EQ(::chmod((dir + "/quillex.cfg").c_str(), 0666), 0);
    run_result const r = run({ "-h" }, { { "QUILLEX", dir } });
    EXPECT_EQ(r.out,
        "Config Error: " + root + "/q?[2J?/quillex.cfg is owned by another user or writable by others.\n");
    EXPECT_EQ(r.status, 1);
}

// What -p prints when no file is found: the general settings, then a block for each archive type.
// A new setting or a changed default has to be entered here, and a new setting also in the report
// of the CR LF test below.
std::string const default_report = "Quillex 1.14 Configuration\n\n(1 = True  0 = False)\n"
                                   "delete = 0\n"
                                   "test all = 1\n"
                                   "recursive checking = 0\n"
                                   "overwrite = 0\n"
                                   "append = 1\n\n"
                                   "loglevel = 1\n"
                                   "default archiver = Zip\n"
                                   "number of archivers = 1\n"
                                   "dir = .\n"
                                   "logname = quillex.log\n"
                                   "jobs = 1\n"
                                   "time limit = 0\n"
                                   "quarantine = \n"
                                   "report = \n"
                                   "bad exit = 0\n"
                                   "quiet = 0\n"
                                   "remove limit = 0\n"
                                   "memory limit = 0\n"
                                   "\nPress Enter to continue..."
                                   "\nname = Zip\n"
                                   "extension = .ZIP\n"
                                   "command = unzip -t\n"
                                   "option = z\n";

TEST_F(ConfigCliTest, NoFileFoundKeepsTheDefaults)
{
    struct {
        char const* name;
        std::map<std::string, std::string> env;
    } const cases[] = {
        { "OnlyAnEmptyHome", {} },
        { "NoVariables", { { "HOME", "\x01" } } },
        { "QuillexDirectoryWithoutTheFile", { { "QUILLEX", "@/work" } } },
    };
    // The cases differ only in their variables and place no files, so they can share one
    // directory.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> env;
        for (auto const& [k, v] : c.env)
            env[k] = at_root(v);
        // Standard input is /dev/null, so the "Press Enter" prompt in the report meets end of
        // input at once and the run does not wait for a key.
        run_result const r = run({ "-p" }, env);
        EXPECT_EQ(r.out, std::string(no_config) + default_report);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(ConfigCliTest, CrLfFileSetsEverythingAndTheCommandLineOverrides)
{
    // The lines cover how values are read. Keys work in any case and after leading blanks, and "#"
    // starts a comment. APPEND appears twice and the later "no" holds. The first NAME comes before
    // any ARCHIVER and so renames the built-in type, which keeps its other values.
    put_file("quillex.cfg",
        "# Quillex settings\r\n"
        "\r\n"
        "DELETE yes\r\n"
        "dir C:\\Arc\r\n"
        "LOGNAME runs.log   # the log\r\n"
        "LOGLEVEL 0\r\n"
        "  APPEND yes\r\n"
        "\tOVERWRITE Yes\r\n"
        "APPEND no\r\n"
        "DOALL NO\r\n"
        "RECURSIVE yes\r\n"
        "NAME ZipFile\r\n"
        "ARCHIVER\r\n"
        "NAME Arj\r\n"
        "EXTENSION .arj\r\n"
        "TESTCOMMAND arj t\r\n"
        "OPTION a\r\n"
        "ARCHIVER\r\n"
        "name Rar\r\n"
        "extension .rar\r\n"
        "testcommand unrar t -idq  # quiet\r\n"
        "option R\r\n"
        "default yes\r\n"
        "JOBS 12\r\n"
        "TimeLimit 0600 # ten minutes\r\n"
        "QUARANTINE /srv/Bad\r\n"
        "report run.jsonl\r\n"
        "BADEXIT Yes\r\n"
        "Quiet YES\r\n"
        "MAXREMOVE 25\r\n"
        "MEMLIMIT 0512 # half a GiB\r\n");
    run_result const r = run({ "-l", "2", "-p" });
    // Some values come back changed: "C:\Arc" gets forward slashes and a final one, extensions are
    // put in capitals, and 0600 and 0512 are read as decimal 600 and 512, not as octal. QUARANTINE
    // keeps its case. The unrar command keeps one of the two blanks before its comment, so the
    // space at the end of that line is intended.
    EXPECT_EQ(r.out,
        "Quillex 1.14 Configuration\n\n(1 = True  0 = False)\n"
        "delete = 1\n"
        "test all = 0\n"
        "recursive checking = 1\n"
        "overwrite = 1\n"
        "append = 0\n\n"
        "loglevel = 2\n"
        "default archiver = Rar\n"
        "number of archivers = 3\n"
        "dir = C:/Arc/\n"
        "logname = runs.log\n"
        "jobs = 12\n"
        "time limit = 600\n"
        "quarantine = /srv/Bad\n"
        "report = run.jsonl\n"
        "bad exit = 1\n"
        "quiet = 1\n"
        "remove limit = 25\n"
        "memory limit = 512\n"
        "\nPress Enter to continue..."
        "\nname = ZipFile\n"
        "extension = .ZIP\n"
        "command = unzip -t\n"
        "option = z\n"
        "\nname = Arj\n"
        "extension = .ARJ\n"
        "command = arj t\n"
        "option = a\n"
        "\nname = Rar\n"
        "extension = .RAR\n"
        "command = unrar t -idq \n"
        "option = R\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(ConfigCliTest, NineArchiverLinesGiveTenTypes)
{
    std::string text = "DIR sub\nLOGNAME ten.log\nJOBS 4\nTIMELIMIT 90\nMAXREMOVE 3\n";
    // Nine ARCHIVER lines and the built-in Zip make ten types, the most allowed; the
    // EleventhArchiver case below adds one more line and fails. The single digit from i serves as
    // each type's option letter.
    for (int i = 1; i <= 9; ++i)
        text += "ARCHIVER\nNAME T" + std::to_string(i) + "\nOPTION " + std::to_string(i) + "\n";
    put_file("quillex.cfg", text);
    run_result const r = run({ "-h" });
    // The defaults shown in the help come from the file just read, not from fixed text: DIR sub
    // appears as "sub/", JOBS 4 as 4 and TIMELIMIT 90 as 90. The -c lines follow the order in
    // which the types were defined.
    EXPECT_EQ(r.out,
        "\nQuillex Version 1.14 Help:\n\n"
        "-? or -h  Display this help text.\n"
        "-v\t  Display version information.\n"
        "-p\t  Print quillex's configuration to screen.\n"
        "-D\t  Delete any bad zip files.\n"
        "-d\t  Do Not delete bad files.\n"
        "-E\t  Test all defined archive types.\n"
        "-e\t  Test only archive type specified by -c.\n"
        "-R\t  Recursively check directories.\n"
        "-r\t  Do not recursively check directories.\n"
        "-t dir\t  Test all zip files in 'dir' (Default: sub/)\n"
        "-f name   Use 'name' as the log file. (Default: ten.log)\n"
        "-o\t  Overwrite the log file if it already exists.\n"
        "-a\t  Append to the log file if it already exists.\n"
        "-l 0\t  Log Level 0:  No logging.\n"
        "-l 1\t  Log Level 1:  Only bad files logged.\n"
        "-l 2\t  Log Level 2:  All files logged.\n"
        "-j n\t  Run up to n tests at once, 0: one per processor. (Default: 4)\n"
        "-T sec\t  Stop a test after 'sec' seconds, 0: never. (Default: 90)\n"
        "-m dir\t  Move bad files to 'dir' instead of deleting them.\n"
        "-J file\t  Write a JSON Lines report of the run to 'file'.\n"
        "-x\t  Exit with status 2 when a bad file was found.\n"
        "-F file\t  Test the NUL-separated paths listed in 'file', - for standard input.\n"
        "-q\t  Show only bad files and the summary on the screen.\n"
        "-M n\t  Remove at most n bad files in a run, 0: no limit. (Default: 3)\n"
        "path ...  Test these directories and files instead of 'dir'.\n"
        "-c z\t  Test files compressed using Zip.\n"
        "-c 1\t  Test files compressed using T1.\n"
        "-c 2\t  Test files compressed using T2.\n"
        "-c 3\t  Test files compressed using T3.\n"
        "-c 4\t  Test files compressed using T4.\n"
        "-c 5\t  Test files compressed using T5.\n"
        "-c 6\t  Test files compressed using T6.\n"
        "-c 7\t  Test files compressed using T7.\n"
        "-c 8\t  Test files compressed using T8.\n"
        "-c 9\t  Test files compressed using T9.\n"
        "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Each doubled backslash is one character, so the length is 3 + 97 + 1 = 101. The error message
// repeats the value with its backslashes, unlike the report of -p.
std::string const dir_101 = "C:\\" + std::string(97, 'd') + "\\";
// "unzip -t " has 9 characters, which with 42 more makes 51.
std::string const command_51 = "unzip -t " + std::string(42, 'c');

// A bad file ends the run before the command line is looked at: no screen,
// no scanner message, no banner, no log, nothing tested.
TEST_F(ConfigCliTest, ErrorEndsTheRunBeforeTheCommandLine)
{
    // Several cases hinge on a detail. In FirstBadLineAfterGoodOnes the third line is reported and
    // the unknown key on the fourth is never reached. EleventhArchiver has ten ARCHIVER lines, the
    // last split over two literals, on top of the built-in type. In KeyFarRightOfComment, FOO
    // starts after 2 + 122 = 124 characters and must still count as comment, so BAR is the key
    // reported.
    struct {
        char const* name;
        std::string cfg;
        std::vector<std::string> args;
        // Compared exactly, including the two spaces after "Config Error:" in the DEFAULT and
        // archiver messages and the missing newline after an unknown key.
        std::string out;
    } const cases[] = {
        { "UnknownKeyBeforeHelp", "FOO 1\n", { "-h" }, "Config Error: Unrecognized option: FOO" },
        { "BadValueBeforeVersion", "DELETE maybe\n", { "-v" },
            "Config Error: MAYBE is not a valid value for option DELETE.\n" },
        { "BadValueBeforeBadOption", "LOGLEVEL 3\n", { "-y" },
            "Config Error: 3 is not a valid value for option LOGLEVEL.\n" },
        { "FirstBadLineAfterGoodOnes", "DELETE yes\nLOGLEVEL 2\nDEFAULT maybe\nFOO\n", {},
            "Config Error:  MAYBE is not a valid value for option DEFAULT.\n" },
        { "EmptyAppendWithCrLf", "APPEND\r\n", { "-p" },
            "Config Error: '' is not a valid value for option APPEND.\n" },
        { "DeleteWithoutValue", "DELETE # yes\r\n", { "-p" }, "Config Error: DELETE requires a value.\n" },
        { "EleventhArchiver",
            "ARCHIVER\nARCHIVER\nARCHIVER\nARCHIVER\nARCHIVER\nARCHIVER\nARCHIVER\nARCHIVER\nARCHIVER\nARCHIV"
            "ER\n",
            {}, "Config Error:  Can not set more than 10 archivers.\n" },
        { "DirTooLong", "DIR " + dir_101 + "\n", { "-D" },
            "Config Error: " + dir_101 + " is too long for option DIR.\n" },
        { "LognameTooLong", "logname abcdefghijklmnopqrstuvwxyz\n", {},
            "Config Error: abcdefghijklmnopqrstuvwxyz is too long for option LOGNAME.\n" },
        { "CommandTooLong", "TESTCOMMAND " + command_51 + "\n", { "-p" },
            "Config Error: " + command_51 + " is too long for option TESTCOMMAND.\n" },
        { "JobsAboveRange", "JOBS 257\n", { "-j", "2" },
            "Config Error: 257 is not a valid value for option JOBS.\n" },
        { "LimitWithSign", "TIMELIMIT +5\n", {},
            "Config Error: +5 is not a valid value for option TIMELIMIT.\n" },
        { "QuarantineWithoutValue", "QUARANTINE # none\n", { "-m", "q" },
            "Config Error: QUARANTINE requires a value.\n" },
        { "BadExitMaybe", "BADEXIT maybe\n", { "-x" },
            "Config Error: MAYBE is not a valid value for option BADEXIT.\n" },
        { "KeyCannotForgeALine", "\x1b[1mDELETE\x01\n", {},
            "Config Error: Unrecognized option: ?[1MDELETE?" },
        { "KeyFarRightOfCommentNeverRead", "# " + std::string(122, ' ') + "FOO\nBAR\n", { "-p" },
            "Config Error: Unrecognized option: BAR" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        put_file("quillex.cfg", c.cfg);
        // A run that went on despite the error could test this archive, and delete it in the cases
        // that ask for deletion through -D or a DELETE line.
        put_bad_zip("bad.zip");
        run_result const r = run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        // Exactly these two names may remain, so a log or report file would fail the test just as
        // a removed archive would. The parentheses around the set keep the preprocessor from
        // taking the comma inside the braces as a separator of macro arguments.
        EXPECT_EQ(snapshot(), (std::set<std::string> { "bad.zip", "quillex.cfg" }));
    }
}

} // namespace
