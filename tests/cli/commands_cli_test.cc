// The check that every archive type's tester exists, and that its command line parses, before any test.
#include "cli_support.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Runs the built program against fake testers, PATH values and TESTCOMMAND lines, and compares its
// screen output, log and exit status with exact texts. The table-driven tests make new directories
// for each case, put testers and archives or a configuration there, and only then run. A failed
// check shows as an error line after the banner, status 1 and a log that stops after its first
// line. Archives still present after a run with -D show that the failed check came before any
// removal.
class CommandsTest : public cli_test { };

TEST_F(CommandsTest, TesterIsLookedForHereAndAlongPath)
{
    // "BIN" in a PATH value stands for the fake testers' directory.
    struct {
        char const* name;
        std::vector<std::string> testers; // files (or directories, ending in "/") relative to the root
        char const* path; // null: PATH unset
        bool found;
    } const cases[] = {
        { "NotOnPath", {}, "BIN", false },
        { "NoPath", {}, nullptr, false },
        { "PlainNameOnPath", { "bin/unzip" }, "BIN", true },
        { "LaterEntry", { "bin/unzip" }, "/no/such/dir:BIN", true },
        { "BlanksAndEmptyEntries", { "bin/unzip" }, ":: \tBIN\t ::", true },
        { "SemicolonSeparatesNothing", { "bin/unzip" }, "/no/such/dir;BIN", false },
        { "ProgramExtension", { "bin/unzip.exe" }, "BIN", true },
        { "OtherExtension", { "bin/unzip.sh" }, "BIN", false },
        { "DirectoryOfThatName", { "bin/unzip/" }, "BIN", true },
        { "StartingDirectory", { "work/unzip" }, "/no/such/dir", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A tester left by an earlier case could satisfy a later one, so the directories are
        // replaced first; root and bin are read only after this.
        TearDown();
        SetUp();
        for (std::string const& t : c.testers) {
            if (t.back() == '/')
                put_dir(root + "/" + t);
            else
                put_file(root + "/" + t, "#!/bin/sh\nexit 0\n");
        }
        // An archive that a run past the check would test and, with -D, delete.
        if (!c.found)
            put_bad_zip("bad.zip");
        // The "\x01" value unsets PATH. It stays for NoPath, whose path is null, and is
        // overwritten below for the other cases.
        std::map<std::string, std::string> env = { { "PATH", "\x01" } };
        if (c.path != nullptr) {
            std::string path = c.path;
            // Only the three letters are replaced, so separators and blanks around them reach the
            // program unchanged: ":: \tBIN\t ::" becomes the same text with the full path of bin/
            // in the middle.
            if (std::size_t const at = path.find("BIN"); at != std::string::npos)
                path.replace(at, 3, bin);
            env["PATH"] = path;
        }
        run_result const r = run({ "-D" }, env);
        EXPECT_EQ(r.out,
            std::string(no_config) + banner
                + (c.found ? "" : "Error: 'unzip' not recognized as an operable command.  Exiting.\n"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.found ? 0 : 1);
        // The same text fits both outcomes: a failed check stops after this line, and a passed one
        // finds no archive here and logs no more.
        EXPECT_EQ(read_file("quillex.log"), "*** Begin Testing Run ***\n");
        // The archive is made only for the failing cases, where it must survive -D; in the passing
        // ones it must simply be absent.
        EXPECT_EQ(exists("bad.zip"), !c.found);
    }
}

TEST_F(CommandsTest, EveryArchiveTypeInUseIsCheckedBeforeAnyTest)
{
    // ARCHIVER opens a second type, so a TESTCOMMAND before this text belongs to the built-in Zip
    // type and one after it to Arj.
    std::string const arj = "ARCHIVER\nNAME Arj\nEXTENSION .ARJ\n";
    struct {
        char const* name;
        std::string config;
        std::string error; // empty: the check passes
        char const* path = nullptr; // PATH in place of the testers' directory
    } const cases[] = {
        { "FoundOnPath", "TESTCOMMAND ok -t\n", "" },
        { "UnusedTypeMissing", "TESTCOMMAND ok -t\n" + arj + "TESTCOMMAND nosuch -t\n",
            "Error: 'nosuch' not recognized as an operable command.  Exiting.\n" },
        // With no directory on PATH, an empty word would be found nowhere.
        { "TypeWithoutCommandPassedOver", "TESTCOMMAND ../bin/ok -t\n" + arj, "", "/no/such/dir" },
        { "LeadingBlanksSkipped", "TESTCOMMAND  \tnosuch -t\n",
            "Error: 'nosuch' not recognized as an operable command.  Exiting.\n" },
        { "QuoteIsPartOfTheWord", "TESTCOMMAND \"ok\" -t\n",
            "Error: '\"ok\"' not recognized as an operable command.  Exiting.\n" },
        { "DirectoryPartIgnoresPath", "TESTCOMMAND tools/ok -t\n",
            "Error: 'tools/ok' not recognized as an operable command.  Exiting.\n" },
        { "UnbalancedQuote", "TESTCOMMAND ok -t 'x\n",
            "Error: 'ok -t 'x' is not a valid command line.  Exiting.\n" },
        { "MissingWordBeforeSyntax", "TESTCOMMAND nosuch -t 'x\n",
            "Error: 'nosuch' not recognized as an operable command.  Exiting.\n" },
        { "FirstTypeFirst", "TESTCOMMAND ok 'x\n" + arj + "TESTCOMMAND nosuch\n",
            "Error: 'ok 'x' is not a valid command line.  Exiting.\n" },
        { "SyntaxOfAnUnusedType", "TESTCOMMAND ok -t\n" + arj + "TESTCOMMAND ok -t (\n",
            "Error: 'ok -t (' is not a valid command line.  Exiting.\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        put_tester("ok", "exit 0\n");
        put_file("quillex.cfg", c.config);
        put_good_zip("a.zip");
        // With -e and no -c only the default type, Zip, is tested. The Arj cases that expect an
        // error thus show that a type is checked even when none of its archives would be tested.
        run_result const r = run({ "-D", "-e" },
            c.path == nullptr ? std::map<std::string, std::string> {}
                              : std::map<std::string, std::string> { { "PATH", c.path } });
        // The summary has a "Total Deleted" column because of -D; the run without -D in the next
        // test expects totals that end at "Total Bad".
        EXPECT_EQ(r.out,
            std::string(banner)
                + (c.error.empty()
                        ? "Testing 'a.zip'....Good File.\n"
                          "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0       "
                          "Total Deleted: 0  \n"
                        : c.error));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.error.empty() ? 0 : 1);
        EXPECT_EQ(read_file("quillex.log"),
            c.error.empty() ? "*** Begin Testing Run ***\nTesting 'a.zip'\nZip  Files: 1      \n"
                              "Total Files: 1     Total Good: 1      Total Bad: 0       Total Deleted: 0  \n"
                              "*** End Testing Run ***\n\n"
                            : "*** Begin Testing Run ***\n");
        EXPECT_TRUE(exists("a.zip"));
    }
}

TEST_F(CommandsTest, WordWithADirectoryPartIsTakenFromTheStartingDirectory)
{
    // The scan enters sub/, but the tester is found, and run, where the program started.
    put_dir("tools");
    put_file("tools/check", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod(path("tools/check").c_str(), 0755), 0);
    // DIR sends the scan into sub/, where no tools/check exists, so looking the tester up from
    // there would fail.
    put_file("quillex.cfg", "TESTCOMMAND tools/check -t\nDIR sub\n");
    put_dir("sub");
    put_good_zip("sub/a.zip");
    // Level 0 turns logging off, so the screen and the status are what is compared.
    run_result const r = run({ "-l", "0" });
    EXPECT_EQ(r.out,
        std::string(banner)
            + "Testing 'a.zip'....Good File.\n"
              "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
