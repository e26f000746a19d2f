/*
 * Tests the settings defaults and the small text and number helpers declared beside them. The
 * fixture clears the global settings and log_file for the tests that need it, while the helpers
 * are run on local buffers through tables of inputs and expected results. Most rows sit at an
 * edge: a text that exactly fills its field, the characters next to the letter range, or a number
 * one past its limit.
 */
#include "run/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = settings_record {};
        log_file = nullptr;
    }
};

TEST_F(SettingsTest, DefaultsLoadTheBuiltInZipTypeAndLeaveTheRestAlone)
{
    // Planted values that set_defaults must not touch: it fills archiver slot 0 and leaves the
    // other slots and the result counters as they were.
    settings.archivers[1].count = 7;
    settings.good_files = 3;
    set_defaults();
    EXPECT_EQ(settings.delete_bad, 0);
    EXPECT_EQ(settings.test_all, 1);
    EXPECT_EQ(settings.recursive, 0);
    EXPECT_EQ(settings.loglevel, 1);
    EXPECT_EQ(settings.overwrite, 0);
    EXPECT_EQ(settings.append, 1);
    EXPECT_EQ(settings.default_archiver, 0);
    EXPECT_EQ(settings.archiver_count, 1);
    EXPECT_STREQ(settings.dir, ".");
    EXPECT_STREQ(settings.logname, "quillex.log");
    EXPECT_STREQ(settings.archivers[0].name, "Zip");
    EXPECT_STREQ(settings.archivers[0].extension, ".ZIP");
    EXPECT_STREQ(settings.archivers[0].command, "unzip -t");
    EXPECT_EQ(settings.archivers[0].option, 'z');
    EXPECT_EQ(settings.archivers[1].count, 7);
    EXPECT_EQ(settings.good_files, 3);
}

TEST_F(SettingsTest, CopyFieldCutsAtTheLimitAndKeepsTheFieldTerminated)
{
    struct {
        char const* before;
        char const* text;
        char const* after;
    } const cases[] = {
        { "", "Arj", "Arj" },
        { "", "exactly-twenty-chars", "exactly-twenty-chars" },
        { "", "a name of thirty characters!!!", "a name of thirty cha" },
        { "Zip", "", "" },
        { "a much longer old name", "Rar", "Rar" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // Room for 20 characters and the terminator, so the 30-character name is cut to "a name of
        // thirty cha".
        char field[21];
        // Without zeros in the field, a terminator can't be there by luck. The first copy below
        // then leaves an older text, whose tail must not show behind a shorter new one.
        std::memset(field, 'x', sizeof field);
        copy_field(field, c.before);
        copy_field(field, c.text);
        EXPECT_STREQ(field, c.after);
    }
}

TEST_F(SettingsTest, CopyFieldNeverWritesTheLastByte)
{
    set_defaults();
    // The limit follows the field: 60 characters are cut to 50 in command, and 150 to 100 in dir.
    copy_field(settings.archivers[0].command, std::string(60, 'c'));
    EXPECT_EQ(std::strlen(settings.archivers[0].command), 50u);
    copy_field(settings.dir, std::string(150, 'd'));
    EXPECT_EQ(std::strlen(settings.dir), 100u);
}

TEST(StrUpperTest, UpperCasesAsciiLettersOnly)
{
    // The characters ` and { stand just before "a" and just after "z" in ASCII, so they catch a
    // range that is one too wide. The byte E4 must pass through unchanged.
    struct {
        char const* in;
        char const* out;
    } const cases[] = {
        { "abc-xyz_09", "ABC-XYZ_09" },
        { "Zip", "ZIP" },
        { "ZIP", "ZIP" },
        { "\xe4"
          "a\t`{",
            "\xe4"
            "A\t`{" },
        { "", "" },
    };
    for (auto const& c : cases) {
        // str_upper changes the text in place, so it gets a writable copy instead of the literal.
        std::string text = c.in;
        str_upper(text.data());
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(DirSlashTest, TurnsBackslashesAndEnsuresOneTrailingSlash)
{
    struct {
        char const* in;
        char const* out;
    } const cases[] = {
        { "C:\\ARC\\OLD", "C:/ARC/OLD/" },
        { "C:/ARC/", "C:/ARC/" },
        { "\\", "/" },
        { "a\\\\b", "a//b/" },
        { ".", "./" },
    };
    for (auto const& c : cases) {
        // The slash is added in place, so the buffer needs room for one character more than the
        // input: "." becomes "./". Doubled separators are turned but not merged.
        char buffer[32] = {};
        std::strcpy(buffer, c.in);
        dir_slash(buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}

TEST(PathPartsTest, LeavesOutTheEmptyPartsAndKeepsTheDots)
{
    // "/a//b/" has empty parts at the start, middle and end, and all three are dropped. "." and
    // ".." are returned as ordinary parts and not resolved.
    struct {
        char const* in;
        std::vector<std::string_view> out;
    } const cases[] = {
        { "", {} },
        { "/", {} },
        { "a", { "a" } },
        { "/a//b/", { "a", "b" } },
        { "./a/../b", { ".", "a", "..", "b" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(path_parts(c.in), c.out) << c.in;
}

TEST(CounterTest, SaturatesInsteadOfWrapping)
{
    // One step below the 16-bit maximum: the first add reaches 32767 and the second must stay
    // there. Likewise 32000 + 767 fits exactly, while 32000 + 1000 is capped.
    std::int16_t counter = 32766;
    counter_add(counter);
    EXPECT_EQ(counter, 32767);
    counter_add(counter);
    EXPECT_EQ(counter, 32767);
    EXPECT_EQ(counter_sum(32000, 767), 32767);
    EXPECT_EQ(counter_sum(32000, 1000), 32767);
    EXPECT_EQ(counter_sum(3, 4), 7);
}

// Whole decimal numbers up to a limit, the largest limits included: no digit
// string may overflow on its way to being refused.
TEST(ReadDecimalTest, TakesWholeNumbersUpToTheLimit)
{
    // Leading zeros are accepted, but signs, spaces, trailing letters and the empty text are
    // refused. 2147483648 is one more than a 32-bit int can hold.
    struct {
        char const* text;
        int max;
        bool ok;
        int value;
    } const cases[] = {
        { "0", 256, true, 0 },
        { "256", 256, true, 256 },
        { "257", 256, false, 0 },
        { "0007", 256, true, 7 },
        { "999999999", 999999999, true, 999999999 },
        { "1000000000", 999999999, false, 0 },
        { "1048576", 1048576, true, 1048576 },
        { "1048577", 1048576, false, 0 },
        { "2147483647", 2147483647, true, 2147483647 },
        { "2147483648", 2147483647, false, 0 },
        { "21474836470", 2147483647, false, 0 },
        { "99999999999999999999999999999", 2147483647, false, 0 },
        { "5", 5, true, 5 },
        { "7", 5, false, 0 },
        { "0", 0, true, 0 },
        { "1", 0, false, 0 },
        { "", 256, false, 0 },
        { "+1", 256, false, 0 },
        { "-1", 256, false, 0 },
        { " 1", 256, false, 0 },
        { "1 ", 256, false, 0 },
        { "1a", 256, false, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects a negative number, so this start value shows whether a refused text was
        // written through.
        int value = -12345;
        EXPECT_EQ(read_decimal(c.text, c.max, value), c.ok);
        // A refused text leaves the value as it was.
        EXPECT_EQ(value, c.ok ? c.value : -12345);
    }
}

} // namespace
