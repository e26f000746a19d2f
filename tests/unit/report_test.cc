/*
 * Checks the JSON Lines report by writing records through report_write, closing with report_finish
 * or report_abandon, and reading the file back from disk. The fixture points the global settings
 * and extra at a fresh directory and a three-entry archiver table, whose indexes the records use
 * as their type. Exact text comparisons fix key order, rounding and the summary counts, while
 * parsed JSON is used where paths need repair. The remaining tests cover how the report file is
 * opened: truncation, no name at all, and a symbolic link.
 */
#include "report/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run/settings.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Splits on newlines and drops them; a last line without a newline still counts, and a file that
// can't be opened gives an empty list.
std::vector<std::string> lines_of(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string base64_decode(std::string const& text)
{
    std::string const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned long group = 0;
    int bits = 0;
    for (char const c : text) {
        if (c == '=')
            break;
        std::size_t const value = digits.find(c);
        if (value == std::string::npos)
            return "<not base64>";
        group = group << 6 | value;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Bits already emitted stay in group, so the mask picks out the new byte. Older bits
            // fall off the top, which is well defined for an unsigned type.
            out += static_cast<char>(group >> bits & 0xFF);
        }
    }
    return out;
}

// The report functions work on global state, so the fixture resets it both before and after a
// test.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = settings_record {};
        extra = extra_settings {};
        // A record's type is an index into this table: 0 is Zip, 1 is Gzip and 2 is Tar in the
        // expected lines.
        copy_field(settings.archivers[0].name, "Zip");
        copy_field(settings.archivers[1].name, "Gzip");
        copy_field(settings.archivers[2].name, "Tar");
        settings.archiver_count = 3;
        // mkdtemp replaces the X characters in place, so it needs a writable string, and dir takes
        // the name after the call has succeeded.
        std::string templ = (fs::temp_directory_path() / "quillex-report-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir = templ;
        extra.report = dir + "/run.jsonl";
    }
    void TearDown() override
    {
        // A failed ASSERT can leave a test early with its report still open, so the report is
        // abandoned before its directory is removed.
        report_abandon();
        std::error_code ec;
        fs::remove_all(dir, ec);
        settings = settings_record {};
        extra = extra_settings {};
    }
    std::string dir;
};

TEST_F(ReportTest, EachRecordIsOneLineWithItsKeysInOrder)
{
    struct row {
        char const* name;
        report_record record;
        char const* line;
    };
    auto rec = [](char const* path, int type, int status, bool has_status, char const* verdict,
                   char const* action, double seconds, char const* moved_to = "") {
        return report_record { path, type, status, has_status, verdict, action, seconds, moved_to };
    };
    // Seconds are rounded to three decimals: 0.0123456 becomes 0.012, 0.2996 becomes 0.3 and
    // 0.0005 becomes 0.001. A record with has_status false shows a null status whatever number it
    // holds. MoveFailed passes a moved_to name, yet its line has no such key; it appears for the
    // "moved" action.
    row const rows[] = {
        { "Good", rec("/c/a.zip", 0, 0, true, "good", "none", 0.0123456),
            R"({"path":"/c/a.zip","type":"Zip","status":0,"verdict":"good","action":"none","seconds":0.012})" },
        { "BadDeleted", rec("/c/b.gz", 1, 2, true, "bad", "deleted", 1.5),
            R"({"path":"/c/b.gz","type":"Gzip","status":2,"verdict":"bad","action":"deleted","seconds":1.5})" },
        { "Moved", rec("/c/d/e.zip", 0, 9, true, "bad", "moved", 0.2996, "q/d/e.zip.1"),
            R"({"path":"/c/d/e.zip","type":"Zip","status":9,"verdict":"bad","action":"moved","seconds":0.3,"moved_to":"q/d/e.zip.1"})" },
        { "LockedHasNullStatus", rec("/c/f.zip", 0, 0, false, "locked", "none", 0),
            R"({"path":"/c/f.zip","type":"Zip","status":null,"verdict":"locked","action":"none","seconds":0.0})" },
        { "Timeout", rec("/c/g.tar", 2, 0, false, "timeout", "none", 10.0004),
            R"({"path":"/c/g.tar","type":"Tar","status":null,"verdict":"timeout","action":"none","seconds":10.0})" },
        { "Kept", rec("/c/h.zip", 0, 81, true, "bad", "kept", 0.001),
            R"({"path":"/c/h.zip","type":"Zip","status":81,"verdict":"bad","action":"kept","seconds":0.001})" },
        { "DeleteFailed", rec("/c/i.zip", 0, 3, true, "bad", "delete_failed", 2),
            R"({"path":"/c/i.zip","type":"Zip","status":3,"verdict":"bad","action":"delete_failed","seconds":2.0})" },
        { "MoveFailed", rec("/c/j.zip", 0, 3, true, "bad", "move_failed", 0.0005, "q/j.zip"),
            R"({"path":"/c/j.zip","type":"Zip","status":3,"verdict":"bad","action":"move_failed","seconds":0.001})" },
        { "Interrupted", rec("/c/\"k\"\\.zip", 0, 0, false, "interrupted", "none", 0.25),
            R"({"path":"/c/\"k\"\\.zip","type":"Zip","status":null,"verdict":"interrupted","action":"none","seconds":0.25})" },
    };
    report_open();
    for (row const& r : rows)
        ASSERT_TRUE(report_write(r.record)) << r.name;
    ASSERT_TRUE(report_finish(false, 0));

    std::vector<std::string> const lines = lines_of(extra.report);
    // The extra line is the summary. Of the nine records one is good and six are bad; the locked
    // and the interrupted one count in files and types alone, so good and bad don't add up to
    // files.
    ASSERT_EQ(lines.size(), std::size(rows) + 1);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(lines[i], rows[i].line);
    }
    // Bad counts the timeout; removed counts the deletion and the move only.
    EXPECT_EQ(lines.back(),
        R"({"summary":{"files":9,"good":1,"bad":6,"removed":2,)"
        R"("types":{"Zip":7,"Gzip":1,"Tar":1},"interrupted":false,"exit":0}})");

    // After the summary the report is closed: a late record changes nothing.
    EXPECT_TRUE(report_write(rows[0].record));
    EXPECT_EQ(lines_of(extra.report).size(), lines.size());
}

TEST_F(ReportTest, PathThatIsNotUtf8IsRepairedAndKeptInBase64)
{
    // Each byte of a malformed sequence becomes its own U+FFFD, the bytes EF BF BD, so the
    // overlong E0 80 AF turns into three of them. Some literals are split because a hex escape
    // would otherwise swallow a following "a" or "b" as another digit.
    struct {
        char const* name;
        std::string path;
        std::string shown; // the path key's text; equal to path when it is well-formed
    } const cases[] = {
        { "Ascii", "/c/a.zip", "/c/a.zip" },
        { "TwoThreeAndFourBytes", "/c/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.zip",
            "/c/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.zip" },
        { "HighestCodePoints", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF" },
        { "Latin1Byte", "/c/\xE9t\xE9.zip", "/c/\xEF\xBF\xBDt\xEF\xBF\xBD.zip" },
        { "StrayContinuation",
            "a\x80"
            "b",
            "a\xEF\xBF\xBD"
            "b" },
        { "Overlong",
            "a\xC0\xAF"
            "b",
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b" },
        { "OverlongThreeBytes", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "Surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "BeyondU10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "LeadF5", "\xF5\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "TruncatedAtTheEnd", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "TruncatedBeforeAscii",
            "\xF0\x9F\x98"
            "a",
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
            "a" },
        { "ControlBytesStay", "a\nb\x01", "a\nb\x01" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        report_open();
        ASSERT_TRUE(report_write(report_record { c.path, 0, 2, true, "bad", "moved", 0, c.path }));
        // Abandoning writes no summary, so the file holds just the one record. The next
        // report_open truncates it for the following case.
        report_abandon();
        std::vector<std::string> const lines = lines_of(extra.report);
        ASSERT_EQ(lines.size(), 1u);
        json const line = json::parse(lines[0]);
        EXPECT_EQ(line["path"], c.shown);
        EXPECT_EQ(line["moved_to"], c.shown);
        bool const repaired = c.shown != c.path;
        // This has to be an ASSERT: line is const, and looking up a missing key in a const json
        // object is undefined.
        ASSERT_EQ(line.contains("path_base64"), repaired);
        if (repaired) {
            // ordered_json keeps the keys in file order, so back() is the value of the last key
            // written, here after moved_to.
            EXPECT_EQ(line.back(), line["path_base64"]); // the last key
            EXPECT_EQ(base64_decode(line["path_base64"]), c.path);
        }
    }
}

TEST_F(ReportTest, SummaryCountsGoBeyondSixteenBits)
{
    report_open();
    for (int i = 0; i < 40000; ++i) {
        // Every fourth record is bad, giving 10000 bad and 30000 good. Even indexes are Zip and
        // odd ones Tar, 20000 each. The file count of 40000 is above 32767, the largest signed
        // 16-bit value.
        bool const good = i % 4 != 0;
        ASSERT_TRUE(report_write(report_record { "/c/x.zip", i % 2 == 0 ? 0 : 2, good ? 0 : 2, true,
            good ? "good" : "bad", good ? "none" : "deleted", 0.01, "" }));
    }
    ASSERT_TRUE(report_finish(false, 2));
    std::vector<std::string> const lines = lines_of(extra.report);
    ASSERT_EQ(lines.size(), 40001u);
    EXPECT_EQ(lines.back(),
        R"({"summary":{"files":40000,"good":30000,"bad":10000,"removed":10000,)"
        R"("types":{"Zip":20000,"Tar":20000},"interrupted":false,"exit":2}})");
}

TEST_F(ReportTest, SummaryListsTypesInTableOrderAndAddsSharedNames)
{
    // Slots 0 and 3 now share a name, so the records of type 3 and type 0 add up to "Zip":2. Gzip
    // has no records and is left out of the summary.
    copy_field(settings.archivers[3].name, "Zip");
    settings.archiver_count = 4;
    report_open();
    for (int const type : { 3, 2, 2, 0 })
        ASSERT_TRUE(report_write(report_record { "/c/x", type, 0, true, "good", "none", 0, "" }));
    ASSERT_TRUE(report_finish(true, 130));
    std::vector<std::string> const lines = lines_of(extra.report);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.back(),
        R"({"summary":{"files":4,"good":4,"bad":0,"removed":0,)"
        R"("types":{"Zip":2,"Tar":2},"interrupted":true,"exit":130}})");
}

TEST_F(ReportTest, EmptyRunStillGetsASummary)
{
    // With no records, types is still present as an empty object.
    report_open();
    ASSERT_TRUE(report_finish(false, 0));
    EXPECT_EQ(lines_of(extra.report),
        std::vector<std::string> { R"({"summary":{"files":0,"good":0,"bad":0,)"
                                   R"("removed":0,"types":{},"interrupted":false,"exit":0}})" });
}

TEST_F(ReportTest, OpenTruncatesAnOldReport)
{
    // The temporary stream is closed at the end of this statement, so the old line is on disk
    // before report_open runs.
    std::ofstream(extra.report) << "old line\n";
    report_open();
    ASSERT_TRUE(report_write(report_record { "/c/x.zip", 0, 0, true, "good", "none", 0, "" }));
    report_abandon();
    std::vector<std::string> const lines = lines_of(extra.report);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0])["path"], "/c/x.zip");
}

TEST_F(ReportTest, WithoutAReportNameNothingIsWritten)
{
    extra.report.clear();
    report_open();
    // Having no report counts as success: write and finish still return true, and the empty
    // directory shows that no file was made.
    EXPECT_TRUE(report_write(report_record { "/c/x.zip", 0, 0, true, "good", "none", 0, "" }));
    EXPECT_TRUE(report_finish(false, 0));
    EXPECT_TRUE(fs::is_empty(dir));
}

using ReportDeathTest = ReportTest;

TEST_F(ReportDeathTest, SymbolicLinkAsTheReportIsRefused)
{
    // The name as the message shows it: a control byte is written as "?".
    struct {
        char const* name;
        char const* shown;
    } const cases[] = {
        { "link.jsonl", "link.jsonl" },
        { "new\nline.jsonl", "new?line.jsonl" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        extra.report = dir + "/" + c.name;
        // The link dangles, as victim is never created. An open that followed it and created the
        // file would leave victim behind, which the last check of the loop would notice.
        ASSERT_EQ(::symlink((dir + "/victim").c_str(), extra.report.c_str()), 0);
        std::string const message
            = "quillex: Report '" + dir + "/" + c.shown + "': " + std::strerror(ELOOP) + "\n";
        // report_open exits the process, so it runs in a child. Eq compares the whole of standard
        // error literally, which keeps characters in the path from being read as a pattern.
        EXPECT_EXIT(report_open(), ::testing::ExitedWithCode(1), ::testing::Eq(message));
        EXPECT_FALSE(fs::exists(dir + "/victim"));
    }
}

} // namespace
