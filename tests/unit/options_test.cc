/*
 * Runs the option scanner and the parser built around it over tables of argument vectors, and
 * compares what they return, print, and leave in the global settings. The code under test keeps
 * its state in globals, so each row starts from a reset, builds its own argument vector and only
 * then scans or parses. Lower-level tests call next_option step by step and read option_scan after
 * it; the others call parse_options once and look at settings and extra. Arguments that must end
 * the process are run as death tests, where the exit status and the whole of standard error are
 * matched.
 */
#include "config/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "later_values.h"
#include "run/settings.h"

namespace {

// An argument vector that owns its texts; argument zero is "qx", so the
// messages show that the name is taken as given.
struct arguments {
    // The order in the body matters: every text must be in place before a pointer to it is taken,
    // because inserting moves the strings, and a short string may keep its characters inside the
    // object itself. For the same reason text must not change afterwards, and a copy of the object
    // would still point into the texts of the first one.
    explicit arguments(std::vector<std::string> args)
        : text(std::move(args))
    {
        text.insert(text.begin(), "qx");
        for (std::string& t : text)
            pointers.push_back(t.data());
        // As in a real argv, a null pointer follows the last argument; argc() leaves it out
        // because it counts text and not pointers.
        pointers.push_back(nullptr);
    }
    // Counts argument zero too: { "-D" } gives 2, and an empty list gives 1.
    int argc() const
    {
        return static_cast<int>(text.size());
    }
    char** argv()
    {
        return pointers.data();
    }
    // Owns the characters that pointers refers to, so both must live as long as the scan does.
    std::vector<std::string> text;
    std::vector<char*> pointers;
};

// Gives each test the settings and the scanner as they stand before any argument is read.
// GoogleTest makes a new fixture object per test, but the state lives in globals and would
// otherwise carry over.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
    }
    // Also called by the tests themselves before each row of a table, since SetUp runs only once
    // per test. The records are emptied first and set_defaults() comes after, so the defaults are
    // laid over cleared fields; the other way round they would be wiped. Whatever a row wants to
    // prepare must come after this call.
    static void reset()
    {
        settings = settings_record {};
        extra = extra_settings {};
        log_file = nullptr;
        set_defaults();
        option_scanner_reset();
    }
};

// One result of next_option: the letter and, for a letter with a value, the value.
struct step {
    // An int, as next_option returns it. The end mark is not stored as a step: the loop that
    // collects steps stops on it.
    int letter;
    // Null for a letter that takes no value, which differs from an empty value: "-D" gives null,
    // while "-c" followed by "" gives "".
    char const* value;
};

struct scan_case {
    char const* name;
    std::vector<std::string> args;
    std::vector<step> steps; // every result before the end mark
    std::string err; // everything written to standard error
    // An index into argv, where the name has index 0. With no arguments it is therefore 1, and
    // when the scan ran through everything it equals argc.
    int arg_index; // where the scan stopped
};

// Two rows traced: "-Dl2" "-R" gives D, then l takes the rest of its argument, "2", as its value,
// then R, and the index ends at 3. The end marks differ in what they consume: "-D" "--" "-R" stops
// at 3, past the double switch, while a lone "-" is left in place and the index stays at 1, so it
// can serve as an operand.
scan_case const scan_cases[] = {
    { "GroupLeftToRight", { "-DRe", "-a" },
        { { 'D', nullptr }, { 'R', nullptr }, { 'e', nullptr }, { 'a', nullptr } }, "", 3 },
    { "ValueRestOfArgument", { "-l2" }, { { 'l', "2" } }, "", 2 },
    { "ValueRestOfGroup", { "-Dl2", "-R" }, { { 'D', nullptr }, { 'l', "2" }, { 'R', nullptr } }, "", 3 },
    { "ValueNextArgument", { "-l", "2", "-R" }, { { 'l', "2" }, { 'R', nullptr } }, "", 4 },
    { "ValueNextArgumentAfterGroup", { "-Rt", "x" }, { { 'R', nullptr }, { 't', "x" } }, "", 3 },
    { "ValueBeginsWithSwitch", { "-t", "-R" }, { { 't', "-R" } }, "", 3 },
    { "ValueDoubleSwitch", { "-f", "--", "-D" }, { { 'f', "--" }, { 'D', nullptr } }, "", 4 },
    { "ValueEmptyArgument", { "-c", "", "-D" }, { { 'c', "" }, { 'D', nullptr } }, "", 4 },
    { "QuestionMarkIsALetter", { "-?" }, { { '?', nullptr } }, "", 2 },
    { "NoArgumentAlone", { "-R", "-l" }, { { 'R', nullptr }, { '?', nullptr } },
        "qx: no argument for `-l' option\n", 3 },
    { "NoArgumentEndOfGroup", { "-Rf" }, { { 'R', nullptr }, { '?', nullptr } },
        "qx: no argument for `-f' option\n", 2 },
    { "InvalidLetter", { "-yD" }, { { '?', nullptr }, { 'D', nullptr } }, "qx: invalid option `-y'\n", 2 },
    { "LettersOfTheLaterOptions", { "-j8", "-T", "5", "-xm", "q", "-Jr" },
        { { 'j', "8" }, { 'T', "5" }, { 'x', nullptr }, { 'm', "q" }, { 'J', "r" } }, "", 7 },
    { "ColonIsNoLetter", { "-:" }, { { '?', nullptr } }, "qx: invalid option `-:'\n", 2 },
    { "SwitchInGroup", { "-D-R" }, { { 'D', nullptr }, { '?', nullptr }, { 'R', nullptr } },
        "qx: invalid option `--'\n", 2 },
    { "LongHelp", { "--help", "-D" }, { { 'h', nullptr }, { 'D', nullptr } }, "", 3 },
    { "LongVersion", { "--version" }, { { 'v', nullptr } }, "", 2 },
    // Any other long form is one undefined option, taken whole: its letters are never options.
    { "OtherLongFormRefusedWhole", { "--delete", "-R" }, { { '?', nullptr }, { 'R', nullptr } },
        "qx: invalid option `--'\n", 3 },
    { "LongFormCaseMatters", { "--HELP" }, { { '?', nullptr } }, "qx: invalid option `--'\n", 2 },
    { "LongFormWithValueRefused", { "--help=all" }, { { '?', nullptr } }, "qx: invalid option `--'\n", 2 },
    { "LettersOfTheListQuietAndLimit", { "-qF", "list", "-M5" },
        { { 'q', nullptr }, { 'F', "list" }, { 'M', "5" } }, "", 4 },
    { "NoArgumentForList", { "-F" }, { { '?', nullptr } }, "qx: no argument for `-F' option\n", 2 },
    { "BlankIsPrintable", { "- " }, { { '?', nullptr } }, "qx: invalid option `- '\n", 2 },
    { "TildeIsPrintable", { "-~" }, { { '?', nullptr } }, "qx: invalid option `-~'\n", 2 },
    { "DeleteByteInHex", { "-\x7f" }, { { '?', nullptr } }, "qx: invalid option; character code=0x7f\n", 2 },
    { "ControlByteInHex", { "-\x01" }, { { '?', nullptr } }, "qx: invalid option; character code=0x01\n", 2 },
    { "HighByteUnsigned", { "-\xe4" }, { { '?', nullptr } }, "qx: invalid option; character code=0xe4\n", 2 },
    { "NoArguments", {}, {}, "", 1 },
    { "EndAtOperand", { "foo", "-R" }, {}, "", 1 },
    { "EndAtOperandAfterOptions", { "-D", "foo", "-R" }, { { 'D', nullptr } }, "", 2 },
    { "EndAtLoneSwitch", { "-", "-R" }, {}, "", 1 },
    { "EndAtEmptyArgument", { "", "-R" }, {}, "", 1 },
    { "EndAfterDoubleSwitch", { "-D", "--", "-R" }, { { 'D', nullptr } }, "", 3 },
    { "SlashIsNoSwitch", { "/R", "-D" }, {}, "", 1 },
};

TEST_F(OptionsTest, NextOptionScansArguments)
{
    for (scan_case const& c : scan_cases) {
        SCOPED_TRACE(c.name);
        // Without it the finished mark of the previous row would end this scan at once.
        reset();
        // Declared inside the loop so that it outlives the comparisons below; the steps keep bare
        // pointers and no copies of the values.
        arguments args(c.args);
        testing::internal::CaptureStderr();
        std::vector<step> got;
        int letter;
        while ((letter = next_option(args.argc(), args.argv(), option_letters)) != option_end) {
            // The value is read right after the call that produced it, because option_scan is
            // shared and the next call works on the same record.
            got.push_back({ letter, option_scan.option_value });
            // One step too many is enough to fail the row, so the loop gives up there; a scanner
            // that never reported its end would otherwise hang the test.
            if (got.size() > c.steps.size())
                break;
        }
        std::string const err = testing::internal::GetCapturedStderr();
        // Has to be fatal: the loop below indexes c.steps by the size of got. A mismatch leaves
        // the whole test, so the rows after it are not run.
        ASSERT_EQ(got.size(), c.steps.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].letter, c.steps[i].letter);
            // Separates "no value" from "empty value", so a flag letter that came with "" would
            // fail here.
            if (c.steps[i].value == nullptr)
                EXPECT_EQ(got[i].value, nullptr);
            else
                EXPECT_STREQ(got[i].value, c.steps[i].value);
        }
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(option_scan.arg_index, c.arg_index);
        EXPECT_TRUE(option_scan.finished);
        // Once over, the scan stays over, whatever follows.
        EXPECT_EQ(next_option(args.argc(), args.argv(), option_letters), option_end);
        // The extra call must not advance the index either, as the operands are taken from where
        // the scan stopped.
        EXPECT_EQ(option_scan.arg_index, c.arg_index);
    }
}

// Only an undefined letter or a missing value is a failure: "-?" asks for the help.
TEST_F(OptionsTest, FailedMarksOnlyUsageErrors)
{
    // The letter alone cannot tell the cases apart: '?' comes back both when the help is asked for
    // and when an option is wrong. Only the failed mark separates them, and the exit status
    // depends on that difference.
    struct {
        char const* name;
        std::vector<std::string> args;
        int letter;
        bool failed;
    } const cases[] = {
        { "QuestionMark", { "-?" }, '?', false },
        { "UndefinedLetter", { "-y" }, '?', true },
        { "MissingValue", { "-M" }, '?', true },
        { "OtherLongForm", { "--quiet" }, '?', true },
        { "LongHelp", { "--help" }, 'h', false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        arguments args(c.args);
        testing::internal::CaptureStderr();
        EXPECT_EQ(next_option(args.argc(), args.argv(), option_letters), c.letter);
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(option_scan.failed, c.failed);
    }
    // The mark is the last result's only.
    reset();
    // In "-yD" the letter y is undefined and sets the mark, then D, from the same argument, is
    // valid and must clear it again.
    arguments args({ "-yD" });
    testing::internal::CaptureStderr();
    EXPECT_EQ(next_option(args.argc(), args.argv(), option_letters), '?');
    EXPECT_EQ(next_option(args.argc(), args.argv(), option_letters), 'D');
    (void)testing::internal::GetCapturedStderr();
    EXPECT_FALSE(option_scan.failed);
}

TEST_F(OptionsTest, ResetStartsAnotherPass)
{
    // The first pass stops at index 3, past the double switch, without reading "-R". After the
    // reset the same vector yields D again from index 1, so nothing of the first pass is left in
    // the scanner.
    arguments args({ "-D", "--", "-R" });
    EXPECT_EQ(next_option(args.argc(), args.argv(), option_letters), 'D');
    EXPECT_EQ(next_option(args.argc(), args.argv(), option_letters), option_end);
    option_scanner_reset();
    EXPECT_EQ(option_scan.arg_index, 1);
    EXPECT_FALSE(option_scan.finished);
    EXPECT_EQ(next_option(args.argc(), args.argv(), option_letters), 'D');
}

// Three types beside the built-in one: two share the letter a, one has none,
// and an entry past the end of the table in use holds a letter of its own.
void four_types()
{
    // Indexes 0 to 3 are in use, so index 4 below lies just outside. Must run after reset(), which
    // would clear the table.
    settings.archiver_count = 4;
    copy_field(settings.archivers[1].name, "Arj");
    settings.archivers[1].option = 'a';
    copy_field(settings.archivers[2].name, "Arc");
    settings.archivers[2].option = 'a';
    copy_field(settings.archivers[3].name, "Bare");
    // Filled in like a real entry, so that a search running past archiver_count would find the
    // letter q and be noticed.
    copy_field(settings.archivers[4].name, "Unused");
    settings.archivers[4].option = 'q';
}

// Exactly as many characters as settings.dir holds before its terminating null at index 100. With
// substr(1) it is 99 long, which leaves room for one added slash.
std::string const hundred(100, 'd');

struct parse_case {
    char const* name;
    std::vector<std::string> args;
    // Applied to a copy of the settings, so a row names only what differs and every other compared
    // field must keep its value.
    std::function<void(settings_record&)> expect; // the changes from the defaults
    // Prepares the global settings, after the reset and before the copy is taken, so its changes
    // count as part of the starting point. AppendSettlesBoth uses it to set overwrite to 1, which
    // "-a" then has to bring back to 0.
    std::function<void()> before = [] {};
};

// A directory gets a closing slash only when there is room: 99 characters become 100 with the
// slash, 100 stay as they are, and 99 plus a backslash fill the field once the backslash is turned
// round. For the type letter, "a" belongs to indexes 1 and 2 and gives 2, while an empty value
// matches index 3, the entry without a letter.
parse_case const parse_cases[] = {
    { "Group", { "-DRe" }, [](settings_record& s) { s.delete_bad = 1, s.recursive = 1, s.test_all = 0; } },
    { "LaterLetterUndoes", { "-DRe", "-drE" }, [](settings_record&) {} },
    { "OverwriteLast", { "-a", "-o" }, [](settings_record& s) { s.append = 0, s.overwrite = 1; } },
    { "AppendLast", { "-o", "-a" }, [](settings_record& s) { s.append = 1, s.overwrite = 0; } },
    { "AppendSettlesBoth", { "-a" }, [](settings_record& s) { s.append = 1, s.overwrite = 0; },
        [] { settings.overwrite = 1; } },
    { "LevelInGroup", { "-Rl2" }, [](settings_record& s) { s.recursive = 1, s.loglevel = 2; } },
    { "LevelNextArgument", { "-l", "0" }, [](settings_record& s) { s.loglevel = 0; } },
    { "LevelFirstCharacterOnly", { "-l", "20" }, [](settings_record& s) { s.loglevel = 2; } },
    { "LogNameAsGiven", { "-f", "Logs\\Run.LOG" },
        [](settings_record& s) { copy_field(s.logname, "Logs\\Run.LOG"); } },
    { "LogNameFull", { "-f", std::string(25, 'n') },
        [](settings_record& s) { copy_field(s.logname, std::string(25, 'n')); } },
    { "LogNameEmpty", { "-f", "" }, [](settings_record& s) { s.logname[0] = '\0'; } },
    { "DirSlashes", { "-t", "C:\\ARC\\ZIPS" },
        [](settings_record& s) { copy_field(s.dir, "C:/ARC/ZIPS/"); } },
    { "DirEndsInSlash", { "-t", "C:/ARC/" }, [](settings_record& s) { copy_field(s.dir, "C:/ARC/"); } },
    { "DirLoneBackslash", { "-t", "\\" }, [](settings_record& s) { copy_field(s.dir, "/"); } },
    { "DirFromSwitchValue", { "-t", "-R" }, [](settings_record& s) { copy_field(s.dir, "-R/"); } },
    { "DirRestOfGroup", { "-tR" }, [](settings_record& s) { copy_field(s.dir, "R/"); } },
    { "DirFullKeepsNoSlash", { "-t", hundred }, [](settings_record& s) { copy_field(s.dir, hundred); } },
    { "DirFullEndingInBackslash", { "-t", hundred.substr(1) + "\\" },
        [](settings_record& s) { copy_field(s.dir, hundred.substr(1) + "/"); } },
    { "DirOneShortGetsSlash", { "-t", hundred.substr(1) },
        [](settings_record& s) { copy_field(s.dir, hundred.substr(1) + "/"); } },
    { "TypeHighestIndexWins", { "-c", "a" }, [](settings_record& s) { s.default_archiver = 2; }, four_types },
    { "TypeEachValueAlone", { "-c", "a", "-c", "z" }, [](settings_record& s) { s.default_archiver = 0; },
        four_types },
    { "TypeEmptyValueIsNoLetter", { "-c", "" }, [](settings_record& s) { s.default_archiver = 3; },
        four_types },
    { "TypeLeavesTestAll", { "-e", "-ca" },
        [](settings_record& s) { s.test_all = 0, s.default_archiver = 2; }, four_types },
    { "OperandEndsOptions", { "-D", "foo", "-R" }, [](settings_record& s) { s.delete_bad = 1; } },
    { "DoubleSwitchEndsOptions", { "-D", "--", "-R" }, [](settings_record& s) { s.delete_bad = 1; } },
};

// The arguments after the options are the operands, in order, whatever they look like.
TEST_F(OptionsTest, ArgumentsAfterTheOptionsAreOperands)
{
    // Once the first operand is met, nothing after it is read as an option: in "-D" "a" "-R" "b"
    // the "-R" lands among the operands. A double switch is dropped only where it ends the
    // options; the second one in AfterDoubleSwitch is kept as an operand.
    struct {
        char const* name;
        std::vector<std::string> args;
        std::vector<std::string> operands;
    } const cases[] = {
        { "None", { "-D" }, {} },
        { "AfterOptions", { "-D", "a", "-R", "b" }, { "a", "-R", "b" } },
        { "AfterValue", { "-t", "dir", "x.zip" }, { "x.zip" } },
        { "AfterDoubleSwitch", { "-R", "--", "-x", "--" }, { "-x", "--" } },
        { "LoneSwitch", { "-", "a" }, { "-", "a" } },
        { "EmptyArgument", { "", "a" }, { "", "a" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        arguments args(c.args);
        parse_options(args.argc(), args.argv());
        // Compares the full list, so a missing, extra or reordered operand fails the row.
        EXPECT_EQ(extra.operands, c.operands);
    }
}

TEST_F(OptionsTest, ParseOptionsSetsSettings)
{
    for (parse_case const& c : parse_cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.before();
        // Taken after before() and ahead of parse_options; copied any later, it would already hold
        // the results it is meant to check.
        settings_record expected = settings;
        c.expect(expected);
        arguments args(c.args);
        parse_options(args.argc(), args.argv());
        EXPECT_EQ(settings.delete_bad, expected.delete_bad);
        EXPECT_EQ(settings.test_all, expected.test_all);
        EXPECT_EQ(settings.recursive, expected.recursive);
        EXPECT_EQ(settings.append, expected.append);
        EXPECT_EQ(settings.overwrite, expected.overwrite);
        EXPECT_EQ(settings.loglevel, expected.loglevel);
        EXPECT_EQ(settings.default_archiver, expected.default_archiver);
        EXPECT_STREQ(settings.logname, expected.logname);
        EXPECT_STREQ(settings.dir, expected.dir);
        // The string comparison above stops at the first null; this looks at the last byte of the
        // field, which must stay null even when 100 characters fill it.
        EXPECT_EQ(settings.dir[100], '\0');
    }
}

// Far beyond what a 64-bit integer holds, so a conversion that overflows must still end in a
// refusal.
std::string const digits_30(30, '9');
// The longest name accepted; the refusal tests append one character to reach 4096.
std::string const name_4095(4095, 'q');

struct later_case {
    char const* name;
    std::vector<std::string> args;
    // Fields a row does not name keep the defaults of later_values and are compared as well, so an
    // option that touches a setting it should leave alone is caught.
    later_values want;
};

// Order decides between -m and -d: "-m q -d" keeps the quarantine name but ends with delete_bad at
// 0, while "-dmq" ends with 1 because m comes last and switches it on. The named initializers have
// to follow the order in which later_values declares its fields, or the table does not compile.
later_case const later_cases[] = {
    { .name = "JobsZero", .args = { "-j", "0" }, .want = { .jobs = 0 } },
    { .name = "JobsHighest", .args = { "-j256" }, .want = { .jobs = 256 } },
    { .name = "JobsLeadingZeros", .args = { "-j", "007" }, .want = { .jobs = 7 } },
    { .name = "JobsLastWins", .args = { "-j8", "-j", "2" }, .want = { .jobs = 2 } },
    { .name = "LimitZero", .args = { "-T0" }, .want = { .time_limit = 0 } },
    { .name = "LimitHighest", .args = { "-T", "86400" }, .want = { .time_limit = 86400 } },
    { .name = "LimitLeadingZeros", .args = { "-T", "007" }, .want = { .time_limit = 7 } },
    { .name = "QuarantineTurnsRemovalOn",
        .args = { "-m", "Bad Files/" },
        .want = { .quarantine = "Bad Files/", .delete_bad = 1 } },
    { .name = "QuarantineThenNoRemoval", .args = { "-m", "q", "-d" }, .want = { .quarantine = "q" } },
    { .name = "NoRemovalThenQuarantine", .args = { "-dmq" }, .want = { .quarantine = "q", .delete_bad = 1 } },
    { .name = "QuarantineOfLongestLength",
        .args = { "-m", name_4095 },
        .want = { .quarantine = name_4095, .delete_bad = 1 } },
    { .name = "QuarantineFromSwitchValue",
        .args = { "-m", "-x" },
        .want = { .quarantine = "-x", .delete_bad = 1 } },
    { .name = "ReportLeavesRemovalOff", .args = { "-J", "run.jsonl" }, .want = { .report = "run.jsonl" } },
    { .name = "ReportOfLongestLength", .args = { "-J", name_4095 }, .want = { .report = name_4095 } },
    { .name = "BadExit", .args = { "-x" }, .want = { .bad_exit = 1 } },
    { .name = "AllInOneGroup", .args = { "-xDj3" }, .want = { .jobs = 3, .bad_exit = 1, .delete_bad = 1 } },
    { .name = "ListStandardInput", .args = { "-F", "-" }, .want = { .file_list = "-" } },
    { .name = "ListFromSwitchValue", .args = { "-F", "-D" }, .want = { .file_list = "-D" } },
    { .name = "ListOfLongestLength", .args = { "-F", name_4095 }, .want = { .file_list = name_4095 } },
    { .name = "ListLastWins", .args = { "-Fa", "-F", "b" }, .want = { .file_list = "b" } },
    { .name = "Quiet", .args = { "-q" }, .want = { .quiet = 1 } },
    { .name = "RemoveLimitZero", .args = { "-M", "0" }, .want = { .max_remove = 0 } },
    { .name = "RemoveLimitHighest", .args = { "-M999999999" }, .want = { .max_remove = 999999999 } },
    { .name = "RemoveLimitLeadingZeros", .args = { "-M", "0005" }, .want = { .max_remove = 5 } },
    { .name = "QuietListAndLimitInOneGroup", .args = { "-qM2" }, .want = { .quiet = 1, .max_remove = 2 } },
};

TEST_F(OptionsTest, LaterOptionsSetTheirValues)
{
    for (later_case const& c : later_cases) {
        // Puts the name of the row into failures reported from inside expect_later_values, whose
        // own lines are the same for every row.
        SCOPED_TRACE(c.name);
        reset();
        arguments args(c.args);
        parse_options(args.argc(), args.argv());
        expect_later_values(c.want);
    }
}

using OptionsDeathTest = OptionsTest;

// Each refused value ends the process at once with its own message.
TEST_F(OptionsDeathTest, LaterOptionsRefuseBadValues)
{
    // Each numeric option is tried just past its upper end (257, 86401, 1000000000) and with
    // signs, blanks or an empty text. RemoveLimitPastInt uses 4294967296, which is 2 to the power
    // 32: cut to 32 bits it would become 0, a value that -M accepts, so the range has to be
    // checked before any narrowing.
    struct {
        char const* name;
        std::vector<std::string> args;
        // A regular expression, searched for anywhere in standard error; the anchors make it cover
        // the whole output, so further text such as a second message fails the row. These messages
        // begin with a fixed name, whereas those of the scanner begin with argument zero, "qx".
        char const* message;
    } const cases[] = {
        { "JobsAboveRange", { "-j", "257" }, "^quillex: Illegal argument for the '-j' option\\.\n\n$" },
        { "JobsEmpty", { "-j", "" }, "^quillex: Illegal argument for the '-j' option\\.\n\n$" },
        { "JobsPlus", { "-j", "+1" }, "^quillex: Illegal argument for the '-j' option\\.\n\n$" },
        { "JobsMinus", { "-j-1" }, "^quillex: Illegal argument for the '-j' option\\.\n\n$" },
        { "JobsBlank", { "-j", " 1" }, "^quillex: Illegal argument for the '-j' option\\.\n\n$" },
        { "JobsTrailingLetter", { "-j", "1a" }, "^quillex: Illegal argument for the '-j' option\\.\n\n$" },
        { "JobsTrailingBlank", { "-j", "1 " }, "^quillex: Illegal argument for the '-j' option\\.\n\n$" },
        { "JobsThirtyDigits", { "-j", digits_30 }, "^quillex: Illegal argument for the '-j' option\\.\n\n$" },
        { "LimitAboveRange", { "-T", "86401" }, "^quillex: Illegal argument for the '-T' option\\.\n\n$" },
        { "LimitEmpty", { "-T", "" }, "^quillex: Illegal argument for the '-T' option\\.\n\n$" },
        { "LimitPlus", { "-T+1" }, "^quillex: Illegal argument for the '-T' option\\.\n\n$" },
        { "LimitMinus", { "-T", "-1" }, "^quillex: Illegal argument for the '-T' option\\.\n\n$" },
        { "LimitBlank", { "-T", " 1" }, "^quillex: Illegal argument for the '-T' option\\.\n\n$" },
        { "LimitTrailingLetter", { "-T", "1a" }, "^quillex: Illegal argument for the '-T' option\\.\n\n$" },
        { "LimitThirtyDigits", { "-T", digits_30 },
            "^quillex: Illegal argument for the '-T' option\\.\n\n$" },
        { "QuarantineEmpty", { "-m", "" }, "^quillex: Illegal argument for the '-m' option\\.\n\n$" },
        { "QuarantineTooLong", { "-m", name_4095 + "q" },
            "^quillex: Argument for the '-m' option is too long\\.\n\n$" },
        { "ReportEmpty", { "-J", "" }, "^quillex: Illegal argument for the '-J' option\\.\n\n$" },
        { "ReportTooLong", { "-J", name_4095 + "r" },
            "^quillex: Argument for the '-J' option is too long\\.\n\n$" },
        { "ListEmpty", { "-F", "" }, "^quillex: Illegal argument for the '-F' option\\.\n\n$" },
        { "ListTooLong", { "-F", name_4095 + "f" },
            "^quillex: Argument for the '-F' option is too long\\.\n\n$" },
        { "RemoveLimitAboveRange", { "-M", "1000000000" },
            "^quillex: Illegal argument for the '-M' option\\.\n\n$" },
        { "RemoveLimitPastInt", { "-M", "4294967296" },
            "^quillex: Illegal argument for the '-M' option\\.\n\n$" },
        { "RemoveLimitEmpty", { "-M", "" }, "^quillex: Illegal argument for the '-M' option\\.\n\n$" },
        { "RemoveLimitMinus", { "-M-1" }, "^quillex: Illegal argument for the '-M' option\\.\n\n$" },
        { "RemoveLimitPlus", { "-M", "+1" }, "^quillex: Illegal argument for the '-M' option\\.\n\n$" },
        { "RemoveLimitBlank", { "-M", "1 " }, "^quillex: Illegal argument for the '-M' option\\.\n\n$" },
        // A refused value stops the options there: the screen after it never shows.
        { "RefusedBeforeHelp", { "-j", "x", "-h" },
            "^quillex: Illegal argument for the '-j' option\\.\n\n$" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        arguments args(c.args);
        // The call runs in a child process, so its exit does not end the test program and its
        // changes to the settings do not reach the next row. Returning normally from parse_options
        // also counts as a failure.
        EXPECT_EXIT(parse_options(args.argc(), args.argv()), testing::ExitedWithCode(1), c.message);
    }
}

// A usage error shows the help as the help screen does, but fails; asking
// for the help, in any form, succeeds.
TEST_F(OptionsDeathTest, UsageErrorsFailAndAskedHelpSucceeds)
{
    // Options are handled as they are met: in "--help" "-y" the help ends the process with status
    // 0 before the undefined letter is reached, so nothing is written to standard error.
    struct {
        char const* name;
        std::vector<std::string> args;
        int status;
        // "^$" demands an empty standard error. Standard output is not matched, so the text of the
        // help screen is not checked here.
        char const* err;
    } const cases[] = {
        { "UndefinedLetter", { "-y" }, 1, "^qx: invalid option `-y'\n$" },
        { "MissingValue", { "-D", "-j" }, 1, "^qx: no argument for `-j' option\n$" },
        { "OtherLongForm", { "--verbose" }, 1, "^qx: invalid option `--'\n$" },
        { "QuestionMark", { "-?" }, 0, "^$" },
        { "Letter", { "-h" }, 0, "^$" },
        { "LongForm", { "--help", "-y" }, 0, "^$" },
        { "VersionLongForm", { "--version" }, 0, "^$" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        arguments args(c.args);
        EXPECT_EXIT(parse_options(args.argc(), args.argv()), testing::ExitedWithCode(c.status), c.err);
    }
}

// An entry past the table in use never matches, not even by its letter.
TEST_F(OptionsDeathTest, TypeOutsideTableRefused)
{
    // Gives index 4 the letter q while only four entries are in use. The refusal below shows that
    // the search is bounded by archiver_count and not by the size of the array.
    four_types();
    arguments args({ "-c", "q" });
    EXPECT_EXIT(parse_options(args.argc(), args.argv()), testing::ExitedWithCode(1),
        "^quillex: Illegal argument for the '-c' option\\.\n\n$");
}

} // namespace
