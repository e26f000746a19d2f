/*
 * Feeds small configuration texts to the real reader, read_config_stream, and checks what they
 * leave in the program's global settings or which message they end it with. Three tables hold most
 * of the cases: texts that change the original settings, texts for the later keys, and texts that
 * must be refused. Accepted texts pass through a temporary file into the globals, which are then
 * compared with values spelled out here. Refused texts run in a child process, since the reader
 * ends the program on them. The globals are shared by all tests, so they must be reset before each
 * text is read.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "later_values.h"
#include "run/settings.h"

using namespace std::string_literals;

namespace {

// Base of the suites below. It resets the globals the reader writes to and offers read_text, so a
// test needs only a text and its expected outcome.
class ConfigFileTest : public ::testing::Test {
protected:
    // Clears the records first and then applies set_defaults, so nothing set by an earlier test in
    // the same process survives. LaterKeysSetTheirValues also calls it by hand between its rows.
    void SetUp() override
    {
        settings = settings_record {};
        extra = extra_settings {};
        log_file = nullptr;
        set_defaults();
    }

    // Reads text as the configuration file, through a real file stream.
    static void read_text(std::string const& text)
    {
        // The reader takes a stdio stream, so the text goes through a real file. This keeps NUL
        // bytes and a missing last line end exactly as the case wrote them. The system removes the
        // file once it is closed.
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        // Written by size and not as a C string, because some cases hold a NUL byte in the middle.
        // A failed ASSERT leaves only read_text; the calling test goes on and compares unchanged
        // settings.
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), stream), text.size());
        // Moves back to the start, without which the reader would meet the end of the file at
        // once. C also requires a repositioning or a flush between writing a stream and reading
        // it.
        std::rewind(stream);
        read_config_stream(stream);
        std::fclose(stream);
    }
};

// Every field of the record, so that a line that changes more than it should is caught.
void expect_same_settings(settings_record const& want)
{
    // EXPECT and not ASSERT throughout, so that one run lists every field that differs.
    EXPECT_EQ(settings.delete_bad, want.delete_bad);
    EXPECT_STREQ(settings.dir, want.dir);
    EXPECT_STREQ(settings.logname, want.logname);
    EXPECT_EQ(settings.loglevel, want.loglevel);
    EXPECT_EQ(settings.overwrite, want.overwrite);
    EXPECT_EQ(settings.append, want.append);
    EXPECT_EQ(settings.default_archiver, want.default_archiver);
    EXPECT_EQ(settings.archiver_count, want.archiver_count);
    EXPECT_EQ(settings.test_all, want.test_all);
    EXPECT_EQ(settings.recursive, want.recursive);
    // Walks the whole array and not just the first archiver_count entries. A value written into an
    // entry that was never opened is therefore caught, and an opened but unfilled entry must be
    // zero throughout.
    for (int i = 0; i < max_archivers; ++i) {
        // Adds the index to failure messages, as the expectations below read the same for each
        // entry.
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_STREQ(settings.archivers[i].name, want.archivers[i].name);
        EXPECT_STREQ(settings.archivers[i].extension, want.archivers[i].extension);
        EXPECT_EQ(settings.archivers[i].option, want.archivers[i].option);
        EXPECT_STREQ(settings.archivers[i].command, want.archivers[i].command);
    }
}

// The built-in defaults, written out here rather than taken from set_defaults.
settings_record defaults()
{
    // The braces zero the whole record, so delete_bad, overwrite, recursive and default_archiver
    // start as 0 and archiver entries 1 and up are empty. Only the defaults that are not zero need
    // a line below.
    settings_record s {};
    // One character is enough for the string ".", because the rest of the array is already zero.
    s.dir[0] = '.';
    std::strcpy(s.logname, "quillex.log");
    s.loglevel = 1;
    s.append = 1;
    s.archiver_count = 1;
    s.test_all = 1;
    std::strcpy(s.archivers[0].name, "Zip");
    std::strcpy(s.archivers[0].extension, ".ZIP");
    s.archivers[0].option = 'z';
    std::strcpy(s.archivers[0].command, "unzip -t");
    return s;
}

// The longest DIR value accepted: 3 + 95 + 2 = 100 characters. It already fills the limit, so no
// closing slash is added, whereas a value of 99 gets one and reaches 100. This constant and those
// below must stay above the tables that use them, since objects in one source file are initialised
// in order.
std::string const path_100 = "C:\\" + std::string(95, 'p') + "\\x"; // 100 characters
// 21 + 4 = 25 characters, the longest log name accepted; the error table adds one more to get the
// refusal.
std::string const name_25 = std::string(21, 'L') + ".log";
// "unzip -t " is 9 characters, and 41 more make 50, the longest command accepted.
std::string const command_50 = "unzip -t " + std::string(41, 'c');
// With "NAME " in front this makes 5 + 118 = 123 characters, so a line end is the 124th and still
// fits in one piece. One more letter in its place fills the piece and pushes whatever follows into
// the next.
std::string const a118 = std::string(118, 'a');

// One accepted text and its effect. Because change edits a record that already holds the defaults,
// a row states only the differences.
struct line_case {
    char const* name;
    std::string text;
    // A plain function pointer, so the lambdas in the table cannot capture; they can still use the
    // constants above, which have namespace scope.
    void (*change)(settings_record&); // what the text does to the defaults
};

// In the command rows the last character goes even when it is not a line end: "unzip -tq#quiet" is
// cut at the "#" and then loses its "q", while "unzip -tq # quiet" loses only the blank. After a
// leading tab the key covers positions 1 to 11, so position 12 is the blank and the command
// becomes " unzip". In the long comment rows the filler brings the text before the key to a
// multiple of 124, such as 2 + 122 or 2 + 246. With another length the key could land behind a
// blank, be skipped for that reason, and the row would prove nothing.
line_case const line_cases[] = {
    { "Empty", "", [](settings_record&) {} },
    { "OnlyCommentsBlanksAndIndented", "# DELETE YES\n\n\n   \n DELETE YES\n  LOGLEVEL 0\n#\n",
        [](settings_record&) {} },
    { "LowerCaseKeyAndValue", "delete yes\n", [](settings_record& s) { s.delete_bad = 1; } },
    { "TabIndentedLineIsRead", "\tDELETE YES\n", [](settings_record& s) { s.delete_bad = 1; } },
    { "LastValueWins", "DELETE Yes\nDELETE no\n", [](settings_record& s) { s.delete_bad = 0; } },
    { "CommentAfterValue", "DELETE yes# trailing\n", [](settings_record& s) { s.delete_bad = 1; } },
    { "EveryWhiteSpaceSeparates", "DELETE\v\f\r yes \t\r\n", [](settings_record& s) { s.delete_bad = 1; } },
    { "WordsAfterTheSecondIgnored", "LOGLEVEL 2 and more\n", [](settings_record& s) { s.loglevel = 2; } },
    { "LogLevelZero", "LOGLEVEL 0\n", [](settings_record& s) { s.loglevel = 0; } },
    { "LastLineWithoutLineEnd", "LOGLEVEL 2", [](settings_record& s) { s.loglevel = 2; } },
    { "OverwriteAppendDoallRecursive", "OVERWRITE YES\nAPPEND no\nDOALL nO\nRECURSIVE yEs\n",
        [](settings_record& s) {
            // Each of the four keys moves its field away from the default, so a key that did
            // nothing would show: append and test_all start as 1, the other two as 0.
            s.overwrite = 1;
            s.append = 0;
            s.test_all = 0;
            s.recursive = 1;
        } },
    { "DoallAndRecursiveWithoutValueIgnored", "DOALL\nRECURSIVE # none\n", [](settings_record&) {} },
    { "DirSlashed", "dir C:\\ARC\\NEW\n", [](settings_record& s) { std::strcpy(s.dir, "C:/ARC/NEW/"); } },
    { "DirOneWordOnly", "DIR C:\\My Files\n", [](settings_record& s) { std::strcpy(s.dir, "C:/My/"); } },
    { "DirKeepsCaseAndOneSlash", "DIR /Arc/Old/\n",
        [](settings_record& s) { std::strcpy(s.dir, "/Arc/Old/"); } },
    { "DirOfExactly100KeepsNoSlash", "DIR " + path_100 + "\n",
        [](settings_record& s) { std::strcpy(s.dir, ("C:/" + std::string(95, 'p') + "/x").c_str()); } },
    { "DirOf99GetsItsSlash", "DIR " + std::string(99, 'q') + "\n",
        [](settings_record& s) { std::strcpy(s.dir, (std::string(99, 'q') + "/").c_str()); } },
    { "DirOf100EndingInBackslash", "DIR " + std::string(99, 'q') + "\\\n",
        [](settings_record& s) { std::strcpy(s.dir, (std::string(99, 'q') + "/").c_str()); } },
    { "LognameKeepsCase", "LOGNAME Runs.LOG\n",
        [](settings_record& s) { std::strcpy(s.logname, "Runs.LOG"); } },
    { "LognameOf25", "LOGNAME " + name_25 + "\n",
        [](settings_record& s) { std::strcpy(s.logname, name_25.c_str()); } },
    { "NameBeforeArchiverChangesBuiltIn", "NAME Arj\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].name, "Arj"); } },
    { "NameCutSilently", "NAME abcdefghijklmnopqrstuvwxyz0123\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].name, "abcdefghijklmnopqrst"); } },
    { "HighBytesAreNotWhiteSpace", "NAME a\x85\xa0z\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].name, "a\x85\xa0z"); } },
    { "ExtensionUpperCased", "EXTENSION .arj\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].extension, ".ARJ"); } },
    { "ExtensionCutSilently", "EXTENSION .tar.gz.x\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].extension, ".TAR.GZ"); } },
    { "OptionFirstLetterAsWritten", "OPTION Arj\n", [](settings_record& s) { s.archivers[0].option = 'A'; } },
    { "DefaultYesBeforeArchiver", "DEFAULT YES\n", [](settings_record&) {} },
    { "ArchiverOpensAnEmptyEntry", "ARCHIVER\n", [](settings_record& s) { s.archiver_count = 2; } },
    { "ArchiverValueIgnored", "ARCHIVER rar\nNAME Rar\n",
        [](settings_record& s) {
            // ARCHIVER takes no value, so "rar" leaves no trace; the new entry gets its name only
            // from the NAME line that follows.
            s.archiver_count = 2;
            std::strcpy(s.archivers[1].name, "Rar");
        } },
    { "DefaultYesAfterThirdArchiver", "ARCHIVER\nARCHIVER\nARCHIVER\nDEFAULT yes\n",
        [](settings_record& s) {
            // The built-in entry plus three new ones make 4, and DEFAULT yes picks the entry
            // opened last, which has index 3.
            s.archiver_count = 4;
            s.default_archiver = 3;
        } },
    { "DefaultNoChangesNothing", "ARCHIVER\nDEFAULT YES\nARCHIVER\nDEFAULT NO\n",
        [](settings_record& s) {
            // DEFAULT YES comes while entry 1 is the newest and so selects it. The later DEFAULT
            // NO, given for entry 2, neither clears that choice nor falls back to entry 0.
            s.archiver_count = 3;
            s.default_archiver = 1;
        } },
    { "FullEntry", "ARCHIVER\nOPTION r\nEXTENSION .rar\nTESTCOMMAND unrar t\nNAME Rar\n",
        [](settings_record& s) {
            // The keys come in a different order from the fields here, which shows that the lines
            // of an entry may be given in any order after ARCHIVER.
            s.archiver_count = 2;
            std::strcpy(s.archivers[1].name, "Rar");
            std::strcpy(s.archivers[1].extension, ".RAR");
            s.archivers[1].option = 'r';
            std::strcpy(s.archivers[1].command, "unrar t");
        } },
    // The command runs from position 12 of the line to its end, less the last character.
    { "CommandPlain", "TESTCOMMAND unzip -tq\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].command, "unzip -tq"); } },
    { "CommandBeforeSpacedComment", "TESTCOMMAND unzip -tq # quiet\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].command, "unzip -tq"); } },
    { "CommandBeforeComment", "TESTCOMMAND unzip -tq#quiet\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].command, "unzip -t"); } },
    { "CommandOnLastLineWithoutLineEnd", "TESTCOMMAND unzip -tq",
        [](settings_record& s) { std::strcpy(s.archivers[0].command, "unzip -t"); } },
    { "CommandOfOneCharacterWithoutLineEnd", "TESTCOMMAND x",
        [](settings_record& s) { s.archivers[0].command[0] = '\0'; } },
    { "CommandOfOneCharacter", "TESTCOMMAND x\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].command, "x"); } },
    { "CommandAfterTab", "\tTESTCOMMAND unzip\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].command, " unzip"); } },
    { "CommandAfterTwoBlanksKeepsInnerBlanks", "testcommand  7z  t   # x\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].command, " 7z  t  "); } },
    { "CommandAfterCrLf", "TESTCOMMAND unzip -tq\r\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].command, "unzip -tq"); } },
    { "CommandKeepsLoneCr", "TESTCOMMAND a\rb\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].command, "a\rb"); } },
    { "CommandOf50", "TESTCOMMAND " + command_50 + "\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].command, command_50.c_str()); } },
    // An input line holds at most 124 characters; the rest of the line is read as the next one.
    { "LineOf123AndLineEnd", "NAME " + a118 + "\nDELETE yes\n",
        [](settings_record& s) {
            // The name is cut to 20 characters without a message. DELETE is read as its own line,
            // because the first line with its line end takes exactly 5 + 118 + 1 = 124 characters.
            std::strcpy(s.archivers[0].name, std::string(20, 'a').c_str());
            s.delete_bad = 1;
        } },
    { "RestOfLongLineIsItsOwnLine", "NAME " + a118 + "a" + "DELETE yes\n",
        [](settings_record& s) {
            // Here 5 + 119 = 124 characters fill the piece before DELETE, so the key starts the
            // next piece and takes effect although no line end stands before it.
            std::strcpy(s.archivers[0].name, std::string(20, 'a').c_str());
            s.delete_bad = 1;
        } },
    { "RestStartingWithBlankIsSkipped", "NAME " + a118 + "a DELETE yes\n",
        [](settings_record& s) { std::strcpy(s.archivers[0].name, std::string(20, 'a').c_str()); } },
    // Once a piece of a line holds a "#", the rest of that line is comment, however far it
    // reaches; the blanks put the key at the start of a later piece.
    { "FarRightOfCommentSetsNothing", "# " + std::string(122, ' ') + "DELETE YES\n",
        [](settings_record&) {} },
    { "ThirdPieceOfCommentSetsNothing", "# " + std::string(246, ' ') + "DELETE YES\n",
        [](settings_record&) {} },
    { "FarRightOfTabbedCommentSetsNothing", "#" + std::string(200, '\t') + "DELETE YES\n",
        [](settings_record&) {} },
    { "FarRightOfIndentedCommentSetsNothing", "   # " + std::string(119, ' ') + "LOGLEVEL 0\n",
        [](settings_record&) {} },
    { "FarRightOfCommentAfterValueSetsNothing", "LOGLEVEL 2 #" + std::string(112, ' ') + "DELETE YES\n",
        [](settings_record& s) { s.loglevel = 2; } },
    { "HashInSecondPieceEndsTheLine",
        "NAME " + a118 + "a" + "LOGLEVEL 2 #" + std::string(112, 'x') + "DELETE YES\n",
        [](settings_record& s) {
            // The pieces are "NAME " with 119 letters, then "LOGLEVEL 2 #" with 112 letters, 124
            // characters each. The first holds no "#", so the second is still read and sets the
            // level; its "#" then silences the third, which starts with DELETE.
            std::strcpy(s.archivers[0].name, std::string(20, 'a').c_str());
            s.loglevel = 2;
        } },
    { "HashAfterNulByteStillStartsComment", "LOGLEVEL 2\0#"s + std::string(112, ' ') + "DELETE YES\n",
        [](settings_record& s) { s.loglevel = 2; } },
    { "CommentEndsWithItsLine", "# " + std::string(122, ' ') + "DELETE YES\nLOGLEVEL 0\n",
        [](settings_record& s) { s.loglevel = 0; } },
    { "CommentEndsWithItsCrLf", "# " + std::string(122, ' ') + "x\r\nLOGLEVEL 0\r\n",
        [](settings_record& s) { s.loglevel = 0; } },
    { "CommentFillingOnePieceEndsAtTheLineEnd", "#" + std::string(123, '-') + "\nDELETE yes\n",
        [](settings_record& s) { s.delete_bad = 1; } },
    { "NulByteDoesNotHideTheLineEnd", "# a\0b\nDELETE yes\n"s, [](settings_record& s) { s.delete_bad = 1; } },
};

// GoogleTest finds this overload through the argument's type and uses it to print a parameter.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(line_case const& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the resetting SetUp of the base with GetParam, so each row runs as a test of its own on
// fresh settings.
class ConfigLineTest : public ConfigFileTest, public ::testing::WithParamInterface<line_case> { };

// Builds the expected record by applying the row's change to the defaults, and then compares the
// whole record, so a side effect on an unrelated field fails the row as well.
TEST_P(ConfigLineTest, ChangesOnlyWhatTheLineSays)
{
    line_case const& c = GetParam();
    // Starts from the defaults written out above and not from the global record. The row with the
    // empty text thereby checks set_defaults itself.
    settings_record want = defaults();
    c.change(want);
    read_text(c.text);
    expect_same_settings(want);
}

// Uses the row's name in place of an index. GoogleTest needs such names to be unique within the
// suite and made of letters, digits or underscores, so a new row must not use blanks or hyphens.
INSTANTIATE_TEST_SUITE_P(Lines, ConfigLineTest, ::testing::ValuesIn(line_cases),
    [](::testing::TestParamInfo<line_case> const& info) { return std::string(info.param.name); });

// The longest value a QUARANTINE line can hold: with the key, a blank and the line end, 124 characters.
std::string const place_112 = std::string(101, 'q') + "/quarantine";

// One accepted text for a later key and the full set of values expected after it.
struct later_key_case {
    char const* name;
    std::string text;
    // A row names only the members it expects to differ; those left out keep what later_values
    // gives them when initialised with braces.
    later_values want;
};

// The numeric rows take both ends of each range: 0 to 256 for JOBS, 0 to 86400 for TIMELIMIT, 0 to
// 999999999 for MAXREMOVE and 0 to 1048576 for MEMLIMIT. The error table holds the first number
// above each, so a changed limit needs both tables changed. Leading zeros do not make a number
// octal: 0012 gives 12. The rows with "no" after "yes" show that a later line can switch a value
// back off.
later_key_case const later_key_cases[] = {
    { .name = "JobsZero", .text = "JOBS 0\n", .want = { .jobs = 0 } },
    { .name = "JobsHighest", .text = "jobs 256\n", .want = { .jobs = 256 } },
    { .name = "JobsLeadingZeros", .text = "JOBS 007 # seven\n", .want = { .jobs = 7 } },
    { .name = "LimitZero", .text = "TIMELIMIT 0\n", .want = { .time_limit = 0 } },
    { .name = "LimitHighest", .text = "TimeLimit 86400\r\n", .want = { .time_limit = 86400 } },
    { .name = "LimitLeadingZeros", .text = "TIMELIMIT 007\n", .want = { .time_limit = 7 } },
    { .name = "QuarantineOnlyNamesThePlace",
        .text = "QUARANTINE Bad/Old\n",
        .want = { .quarantine = "Bad/Old" } },
    { .name = "QuarantineWithDelete",
        .text = "QUARANTINE q\nDELETE yes\n",
        .want = { .quarantine = "q", .delete_bad = 1 } },
    { .name = "QuarantineFillingTheLine",
        .text = "QUARANTINE " + place_112 + "\n",
        .want = { .quarantine = place_112 } },
    { .name = "ReportKeepsCase", .text = "REPORT Run.JSONL\n", .want = { .report = "Run.JSONL" } },
    { .name = "BadExitYes", .text = "BADEXIT yes\n", .want = { .bad_exit = 1 } },
    { .name = "BadExitNoAfterYes", .text = "BADEXIT YES\nbadexit No\n", .want = { .bad_exit = 0 } },
    { .name = "QuietYes", .text = "QUIET yes\n", .want = { .quiet = 1 } },
    { .name = "QuietNoAfterYes", .text = "quiet YES\nQuiet no\n", .want = { .quiet = 0 } },
    { .name = "RemoveLimitZero", .text = "MAXREMOVE 0\n", .want = { .max_remove = 0 } },
    { .name = "RemoveLimitHighest", .text = "MaxRemove 999999999\n", .want = { .max_remove = 999999999 } },
    { .name = "RemoveLimitLeadingZeros", .text = "MAXREMOVE 0012 # a dozen\n", .want = { .max_remove = 12 } },
    { .name = "MemoryLimitZero", .text = "MEMLIMIT 0\n", .want = { .mem_limit = 0 } },
    { .name = "MemoryLimitHighest", .text = "memlimit 1048576\r\n", .want = { .mem_limit = 1048576 } },
};

// Runs all rows inside a single test, so the row's name has to come from SCOPED_TRACE.
TEST_F(ConfigFileTest, LaterKeysSetTheirValues)
{
    for (later_key_case const& c : later_key_cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest calls SetUp just once for the whole loop. Without this call the 7 from
        // JobsLeadingZeros would still stand when LimitZero is read, and that row expects nothing
        // but a time limit.
        SetUp();
        read_text(c.text);
        expect_later_values(c.want);
    }
}

// Fills the table to its limit: the built-in entry and nine ARCHIVER lines. The tenth such line is
// the refused case EleventhArchiver below.
TEST_F(ConfigFileTest, NineArchiverLinesGiveTenTypes)
{
    std::string text;
    // Starts at 1 because entry 0 is the built-in one, so "Type" and the number match the index.
    // The numbers stay at one digit, which matters for OPTION, as it keeps only the first
    // character.
    for (int i = 1; i < max_archivers; ++i)
        text += "ARCHIVER\nNAME Type" + std::to_string(i) + "\nOPTION " + std::to_string(i) + "\n";
    // Given after the last ARCHIVER line, so it selects entry 9. The expected 10 and 9 are written
    // as numbers and must be changed along with max_archivers.
    text += "DEFAULT YES\n";
    read_text(text);
    EXPECT_EQ(settings.archiver_count, 10);
    EXPECT_EQ(settings.default_archiver, 9);
    EXPECT_STREQ(settings.archivers[0].name, "Zip");
    EXPECT_STREQ(settings.archivers[1].name, "Type1");
    EXPECT_STREQ(settings.archivers[9].name, "Type9");
    EXPECT_EQ(settings.archivers[9].option, '9');
    // No TESTCOMMAND was given for this entry. It stays empty and does not take over the "unzip
    // -t" of entry 0.
    EXPECT_STREQ(settings.archivers[9].command, "");
}

// Anchors text as the whole of the captured output, every character taken literally.
std::string exactly(std::string const& text)
{
    // The death test accepts a match anywhere in the output; the two anchors make it demand the
    // full text, so a second message or a stray line end fails.
    std::string pattern = "^";
    for (char const c : text) {
        // Messages hold characters with a meaning in a regular expression. Unescaped, the "+" of
        // "+1" would be a repeat and the "[" of "FO?[2JO" would open a bracket; escaped, the
        // latter becomes "FO\?\[2JO".
        if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

// The messages go to standard output; the dying child sends it to standard
// error, where the death test can see it.
void read_with_stdout_on_stderr(std::string const& text)
{
    // Empties the buffer while it still leads to the old standard output. Text left in it would
    // otherwise come out on standard error after the switch and spoil the exact match.
    std::fflush(stdout);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    std::FILE* stream = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    // Has to end the process. If it returned, EXPECT_EXIT would report that the statement failed
    // to die, whatever had been printed.
    read_config_stream(stream);
}

// One refused text and the message it must produce.
struct error_case {
    char const* name;
    std::string text;
    // The complete output with its exact spacing, including whether a line end closes it: the
    // message for an unrecognized option has none, the others do.
    std::string message;
};

// 3 + 97 + 1 = 101 characters, one over the limit. Its last backslash counts, and the message must
// show the backslashes unchanged.
std::string const dir_101 = "C:\\" + std::string(97, 'd') + "\\";
// Ten ARCHIVER lines on top of the built-in entry would make eleven, so the last line is the one
// refused. The lambda is called on the spot, which lets the constant be built in a loop.
std::string const ten_archivers = [] {
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "ARCHIVER\n";
    return text;
}();

// The wording differs from key to key and is checked as it is: two blanks after the colon for
// DEFAULT, quotes around the value for OVERWRITE and APPEND. Yes/no values appear in upper case,
// while levels, numbers and overlong values appear as written. In RestOfLongLineIsAKey, 5 + 118
// characters and the "D" fill the first piece of 124, so the next one starts with "ELETE". In
// CommandTooLongFromPosition12 the second blank stands at position 12 and counts: 1 + 50 = 51, one
// too many.
error_case const error_cases[] = {
    { "DeleteMaybe", "DELETE maybe\n", "Config Error: MAYBE is not a valid value for option DELETE.\n" },
    { "DeleteOn", "delete on\n", "Config Error: ON is not a valid value for option DELETE.\n" },
    { "DefaultMaybe", "DEFAULT maybe\n", "Config Error:  MAYBE is not a valid value for option DEFAULT.\n" },
    { "OverwriteMaybe", "OVERWRITE maybe\n",
        "Config Error: 'MAYBE' is not a valid value for option OVERWRITE.\n" },
    { "AppendY", "APPEND y\n", "Config Error: 'Y' is not a valid value for option APPEND.\n" },
    { "AppendAlone", "APPEND\n", "Config Error: '' is not a valid value for option APPEND.\n" },
    { "DoallTrue", "DOALL true\n", "Config Error: TRUE is not a valid value for option DOALL.\n" },
    { "RecursiveMaybe", "RECURSIVE maybe\n",
        "Config Error: MAYBE is not a valid value for option RECURSIVE.\n" },
    { "LogLevel3", "LOGLEVEL 3\n", "Config Error: 3 is not a valid value for option LOGLEVEL.\n" },
    { "LogLevel01", "LOGLEVEL 01\n", "Config Error: 01 is not a valid value for option LOGLEVEL.\n" },
    { "LogLevelHighKeepsCase", "loglevel high\n",
        "Config Error: high is not a valid value for option LOGLEVEL.\n" },
    { "DeleteAlone", "DELETE\n", "Config Error: DELETE requires a value.\n" },
    { "DeleteBeforeComment", "delete # yes\n", "Config Error: DELETE requires a value.\n" },
    { "DirAlone", "DIR\n", "Config Error: DIR requires a value.\n" },
    { "LognameAlone", "LOGNAME", "Config Error: LOGNAME requires a value.\n" },
    { "LogLevelAlone", "LOGLEVEL \n", "Config Error: LOGLEVEL requires a value.\n" },
    { "OverwriteAlone", "OVERWRITE\n", "Config Error: OVERWRITE requires a value.\n" },
    { "DefaultAlone", "DEFAULT\n", "Config Error: DEFAULT requires a value.\n" },
    { "NameAlone", "NAME\n", "Config Error: NAME requires a value.\n" },
    { "ExtensionAlone", "EXTENSION\n", "Config Error: EXTENSION requires a value.\n" },
    { "TestcommandBeforeComment", "TESTCOMMAND   # unzip -t\n",
        "Config Error: TESTCOMMAND requires a value.\n" },
    { "OptionAlone", "option\n", "Config Error: OPTION requires a value.\n" },
    { "UnknownKey", "FOO 1\n", "Config Error: Unrecognized option: FOO" },
    { "LongFirstWordCut", "abcdefghijklmnopqrstuvwxyzabcd\n",
        "Config Error: Unrecognized option: ABCDEFGHIJKLMNOPQRSTUVWX" },
    { "TabAndComment", "\t# DELETE YES\n", "Config Error: Unrecognized option: " },
    { "TabAlone", "\t\n", "Config Error: Unrecognized option: " },
    { "HighByteJoinsTheKey", "delete\xa0yes\n", "Config Error: Unrecognized option: DELETE\xa0YES" },
    { "EleventhArchiver", ten_archivers, "Config Error:  Can not set more than 10 archivers.\n" },
    { "StopsAtTheFirstBadLine", "DELETE yes\nbogus\nDELETE maybe\n",
        "Config Error: Unrecognized option: BOGUS" },
    { "RestOfLongLineIsAKey", "NAME " + a118 + "DELETE yes\n", "Config Error: Unrecognized option: ELETE" },
    // Too long for the field: the value as written, before any slash is added.
    { "DirTooLong", "dir " + dir_101 + "\n", "Config Error: " + dir_101 + " is too long for option DIR.\n" },
    { "LognameTooLong", "LOGNAME " + name_25 + "x\n",
        "Config Error: " + name_25 + "x is too long for option LOGNAME.\n" },
    { "CommandTooLong", "TESTCOMMAND " + command_50 + "z\n",
        "Config Error: " + command_50 + "z is too long for option TESTCOMMAND.\n" },
    { "CommandTooLongFromPosition12", "TestCommand  " + command_50 + "\n",
        "Config Error:  " + command_50 + " is too long for option TESTCOMMAND.\n" },
    // The later keys: message R for no value, message P with the number as written.
    { "JobsAlone", "JOBS\n", "Config Error: JOBS requires a value.\n" },
    { "JobsAboveRange", "JOBS 257\n", "Config Error: 257 is not a valid value for option JOBS.\n" },
    { "JobsPlus", "JOBS +1\n", "Config Error: +1 is not a valid value for option JOBS.\n" },
    { "JobsMinus", "JOBS -1\n", "Config Error: -1 is not a valid value for option JOBS.\n" },
    { "JobsTrailingLetterAsWritten", "JOBS 1a\n",
        "Config Error: 1a is not a valid value for option JOBS.\n" },
    { "JobsThirtyDigits", "JOBS " + std::string(30, '9') + "\n",
        "Config Error: " + std::string(30, '9') + " is not a valid value for option JOBS.\n" },
    { "LimitAlone", "TIMELIMIT # none\n", "Config Error: TIMELIMIT requires a value.\n" },
    { "LimitAboveRange", "TIMELIMIT 86401\n",
        "Config Error: 86401 is not a valid value for option TIMELIMIT.\n" },
    { "LimitPlus", "TIMELIMIT +1\n", "Config Error: +1 is not a valid value for option TIMELIMIT.\n" },
    { "LimitMinus", "timelimit -1\n", "Config Error: -1 is not a valid value for option TIMELIMIT.\n" },
    { "LimitTrailingLetterAsWritten", "TIMELIMIT 1a\n",
        "Config Error: 1a is not a valid value for option TIMELIMIT.\n" },
    { "LimitThirtyDigits", "TIMELIMIT " + std::string(30, '1') + "\n",
        "Config Error: " + std::string(30, '1') + " is not a valid value for option TIMELIMIT.\n" },
    { "QuarantineAlone", "QUARANTINE\n", "Config Error: QUARANTINE requires a value.\n" },
    { "ReportAlone", "REPORT \r\n", "Config Error: REPORT requires a value.\n" },
    { "BadExitAlone", "BADEXIT\n", "Config Error: BADEXIT requires a value.\n" },
    { "BadExitMaybe", "BADEXIT maybe\n", "Config Error: MAYBE is not a valid value for option BADEXIT.\n" },
    { "QuietAlone", "QUIET\n", "Config Error: QUIET requires a value.\n" },
    { "QuietOn", "QUIET on\n", "Config Error: ON is not a valid value for option QUIET.\n" },
    { "RemoveLimitAlone", "MAXREMOVE\n", "Config Error: MAXREMOVE requires a value.\n" },
    { "RemoveLimitAboveRange", "MAXREMOVE 1000000000\n",
        "Config Error: 1000000000 is not a valid value for option MAXREMOVE.\n" },
    { "RemoveLimitPastInt", "MAXREMOVE 99999999999\n",
        "Config Error: 99999999999 is not a valid value for option MAXREMOVE.\n" },
    { "RemoveLimitMinus", "MAXREMOVE -1\n", "Config Error: -1 is not a valid value for option MAXREMOVE.\n" },
    { "MemoryLimitAlone", "MEMLIMIT # half\n", "Config Error: MEMLIMIT requires a value.\n" },
    { "MemoryLimitAboveRange", "MEMLIMIT 1048577\n",
        "Config Error: 1048577 is not a valid value for option MEMLIMIT.\n" },
    { "MemoryLimitWithUnit", "MEMLIMIT 512M\n",
        "Config Error: 512M is not a valid value for option MEMLIMIT.\n" },
    // A control byte from the file is shown as "?": it cannot start a line or reach the terminal.
    { "ControlByteInUnknownKey", "FO\x1b[2JO 1\n", "Config Error: Unrecognized option: FO?[2JO" },
    { "DeleteByteInKey", "DELETE\x7f yes\n", "Config Error: Unrecognized option: DELETE?" },
    { "ControlByteInYesNoValue",
        "DELETE y\x01"
        "es\n",
        "Config Error: Y?ES is not a valid value for option DELETE.\n" },
    { "ControlByteInLevel", "LOGLEVEL \x1b\n",
        "Config Error: ? is not a valid value for option LOGLEVEL.\n" },
    { "ControlByteInNumber", "JOBS 1\x08\n", "Config Error: 1? is not a valid value for option JOBS.\n" },
    { "ControlByteInTooLongValue", "LOGNAME " + name_25 + "\x01\n",
        "Config Error: " + name_25 + "? is too long for option LOGNAME.\n" },
    { "LoneCrInTooLongCommand", "TESTCOMMAND " + command_50 + "\rx\n",
        "Config Error: " + command_50 + "?x is too long for option TESTCOMMAND.\n" },
};

// Same purpose as the overload for line_case: a failing row is shown by its name.
void PrintTo(error_case const& c, std::ostream* os)
{
    *os << c.name;
}

// GoogleTest runs suites whose names end in "DeathTest" before the others, so keep that ending
// when renaming.
class ConfigErrorDeathTest : public ConfigFileTest, public ::testing::WithParamInterface<error_case> { };

TEST_P(ConfigErrorDeathTest, PrintsOneMessageAndEndsWithStatus1)
{
    error_case const& c = GetParam();
    // The statement runs in a child process, so the parent's settings and standard output stay as
    // they were. Both the exit status and the entire text on standard error have to match.
    EXPECT_EXIT(read_with_stdout_on_stderr(c.text), ::testing::ExitedWithCode(1), exactly(c.message));
}

INSTANTIATE_TEST_SUITE_P(Errors, ConfigErrorDeathTest, ::testing::ValuesIn(error_cases),
    [](::testing::TestParamInfo<error_case> const& info) { return std::string(info.param.name); });

} // namespace
