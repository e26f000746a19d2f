// With -D only a damage verdict from the file's own tester removes it.
#include "cli_support.h"

#include <string>

namespace {

class DeletionTest : public cli_test { };

TEST_F(DeletionTest, EachTesterRemovesOnlyOnItsOwnDamageCodes)
{
    // The tester's name decides which statuses mean damage, so equal numbers differ by row: 1
    // deletes for gzip but keeps for bzip2, and 2 does the reverse. The name checker has no such
    // codes of its own and deletes on 1 and 125, but keeps on 126, 127 and 130.
    struct {
        char const* tester;
        int status;
        // False still means a Bad File verdict and a count under Total Bad; just the removal is
        // withheld.
        bool deleted;
    } const cases[] = {
        { "unzip", 2, true },
        { "unzip", 3, true },
        { "unzip", 9, true },
        { "unzip", 51, true },
        { "unzip", 1, false },
        { "unzip", 81, false },
        { "unzip", 82, false },
        { "unzip", 10, false },
        { "unzip", 80, false },
        { "zip", 2, true },
        { "zip", 3, true },
        { "zip", 8, false },
        { "7z", 2, true },
        { "7z", 1, false },
        { "7z", 7, false },
        { "7z", 255, false },
        { "7za", 2, true },
        { "7zr", 2, true },
        { "7zz", 2, true },
        { "7zz", 255, false },
        { "gzip", 1, true },
        { "gzip", 2, false },
        { "xz", 1, true },
        { "xz", 2, false },
        { "bzip2", 2, true },
        { "bzip2", 1, false },
        { "unrar", 3, true },
        { "rar", 13, true },
        { "unrar", 1, false },
        { "tar", 2, true },
        { "bsdtar", 1, false },
        { "checker", 1, true },
        { "checker", 125, true },
        { "checker", 126, false },
        { "checker", 127, false },
        { "checker", 130, false },
    };
    for (auto const& c : cases) {
        std::string const status = std::to_string(c.status);
        SCOPED_TRACE(std::string(c.tester) + " " + status);
        // Rows share one fixture object and the names x.zip and quillex.cfg, so each must start
        // without the files of the row before.
        fresh();
        put_tester(c.tester, "exit " + status + "\n");
        // With a configuration present, the output opens with the banner and not with the
        // no_config notice.
        put_file("quillex.cfg", std::string("TESTCOMMAND ") + c.tester + " -t\n");
        put_good_zip("x.zip");
        run_result const r = run({ "-D", "-l", "0" });
        EXPECT_EQ(r.out,
            std::string(banner) + "Testing 'x.zip'....Bad File.  Status: " + status + "\n"
                + (c.deleted ? "*** Deleting Bad File: 'x.zip' Status: "
                             : "*** Keeping Bad File: 'x.zip' Status: ")
                + status + "\n\nZip  Files: 1      \n" + totals(1, 0, 1, c.deleted ? 1 : 0));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(exists("x.zip"), !c.deleted);
    }
}

TEST_F(DeletionTest, WrapperCommandsAreJudgedByTheTesterTheyRun)
{
    // 81 is a keep code of unzip in the table above, while the name checker loses its archive on 1
    // and 125. Taking nice for the tester could therefore delete x.zip.
    put_tester("unzip", "exit 81\n");
    put_file("quillex.cfg", "TESTCOMMAND nice unzip -t\n");
    put_good_zip("x.zip");
    run_result const r = run({ "-D", "-l", "0" });
    EXPECT_EQ(r.out,
        std::string(banner)
            + "Testing 'x.zip'....Bad File.  Status: 81\n"
              "*** Keeping Bad File: 'x.zip' Status: 81\n\nZip  Files: 1      \n"
            + totals(1, 0, 1, 0));
    EXPECT_TRUE(exists("x.zip"));
}

TEST_F(DeletionTest, UnsoundCommandLineStopsTheRunBeforeAnyTest)
{
    // Each would make the shell fail on, write to, cut off or run every archive.
    for (std::string const command :
        { "unzip -t 'x", "unzip -t \\", "unzip -t >", "unzip -t ;", "unzip -t 2>&" }) {
        SCOPED_TRACE(command);
        fresh();
        put_file("quillex.cfg", "TESTCOMMAND " + command + "\n");
        put_good_zip("x.zip");
        // The bytes are kept for comparison because a command ending in ">" could empty the
        // archive and still leave its name in place.
        std::string const before = read_file("x.zip");
        run_result const r = run({ "-D" });
        EXPECT_EQ(
            r.out, std::string(banner) + "Error: '" + command + "' is not a valid command line.  Exiting.\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file("x.zip"), before);
        // Without "-l 0" the run writes a log. Its sole line shows that the run stopped after
        // opening the log but before a test, a summary or the end marker.
        EXPECT_EQ(read_file("quillex.log"), "*** Begin Testing Run ***\n");
    }
}

TEST_F(DeletionTest, SeveralTypesTestingOneFile)
{
    // Text ahead of the first ARCHIVER line changes the built-in type: the last two rows give just
    // a TESTCOMMAND there, and the summary still says Zip. Each type counts the file for itself,
    // so one archive makes Total Files 2.
    struct {
        char const* name;
        char const* config;
        char const* output;
        bool kept;
    } const cases[] = {
        // ".Z" claims x.zip by a substring match; only Zip's own tester may remove it.
        { "AnotherFormatsVerdictNeverRemovesIt",
            "NAME Z\nEXTENSION .Z\nTESTCOMMAND fail1 -t\nARCHIVER\nNAME Zip\nEXTENSION .ZIP\nTESTCOMMAND "
            "fail2 -t\n",
            "Testing 'x.zip'....Bad File.  Status: 1\n*** Keeping Bad File: 'x.zip' Status: 1\n"
            "Testing 'x.zip'....Bad File.  Status: 2\n*** Deleting Bad File: 'x.zip' Status: 2\n"
            "\nZ    Files: 1      Zip  Files: 1      \n"
            "Total Files: 2     Total Good: 0      Total Bad: 2       Total Deleted: 1  \n",
            false },
        { "RemovedByOneTypeIsLockedForTheNext",
            "TESTCOMMAND fail2 -t\nARCHIVER\nNAME Again\nEXTENSION .ZIP\nTESTCOMMAND fail2 -t\n",
            "Testing 'x.zip'....Bad File.  Status: 2\n*** Deleting Bad File: 'x.zip' Status: 2\n"
            "Testing 'x.zip'....File locked or in use. Skipping.\n"
            "\nZip  Files: 1      Again Files: 1      \n"
            "Total Files: 2     Total Good: 0      Total Bad: 1       Total Deleted: 1  \n",
            false },
        { "GoodVerdictProtectsItFromTheNext",
            "TESTCOMMAND pass -t\nARCHIVER\nNAME Other\nEXTENSION .ZIP\nTESTCOMMAND fail2 -t\n",
            "Testing 'x.zip'....Good File.\n"
            "Testing 'x.zip'....Bad File.  Status: 2\n*** Keeping Bad File: 'x.zip' Status: 2\n"
            "\nZip  Files: 1      Other Files: 1      \n"
            "Total Files: 2     Total Good: 1      Total Bad: 1       Total Deleted: 0  \n",
            true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        put_tester("pass", "exit 0\n");
        // Status 1 from a name without codes of its own counts as damage, as for checker. The
        // Keeping line in the first row thus comes from the type, not from the status.
        put_tester("fail1", "exit 1\n");
        put_tester("fail2", "exit 2\n");
        put_file("quillex.cfg", c.config);
        put_good_zip("x.zip");
        run_result const r = run({ "-D", "-l", "0" });
        EXPECT_EQ(r.out, std::string(banner) + c.output);
        EXPECT_EQ(exists("x.zip"), c.kept);
    }
}

TEST_F(DeletionTest, LastPartOfASplitSetIsKept)
{
    // 2 is a damage code for unzip, so without set.Z01 beside it this archive would be deleted.
    // The part itself is not counted as a Zip file.
    put_tester("unzip", "exit 2\n");
    put_file("quillex.cfg", "LOGLEVEL 0\n");
    put_good_zip("set.zip");
    put_file("set.Z01", "first part");
    run_result const r = run({ "-D" });
    EXPECT_EQ(r.out,
        std::string(banner)
            + "Testing 'set.zip'....Bad File.  Status: 2\n*** Keeping Bad File: 'set.zip' Status: 2\n"
              "\nZip  Files: 1      \n"
            + totals(1, 0, 1, 0));
    EXPECT_TRUE(exists("set.zip"));
}

TEST_F(DeletionTest, TypeWithoutCommandRunsNothingAndKeepsItsFiles)
{
    put_file("quillex.cfg", "ARCHIVER\nNAME Raw\nEXTENSION .RAW\n");
    // The archive is itself a shell script, so running it in place of the absent command would
    // leave the file ran. With no tester to ask, the verdict is bad with status -1.
    put_file("x.raw", "#!/bin/sh\ntouch ran\n");
    put_dir("d.raw");
    std::string lines;
    // Directory order is up to the file system, so the expected lines follow listing(). d.raw
    // matches the extension and counts as a file but is skipped, hence 2 files with 1 bad.
    for (std::string const& name : listing()) {
        if (name == "x.raw")
            lines += "Testing 'x.raw'....Bad File.  Status: -1\n*** Keeping Bad File: 'x.raw' Status: -1\n";
        else if (name == "d.raw")
            lines += "Testing 'd.raw'....File locked or in use. Skipping.\n";
    }
    run_result const r = run({ "-D", "-l", "0" });
    EXPECT_EQ(r.out, std::string(banner) + lines + "\nRaw  Files: 2      \n" + totals(2, 0, 1, 0));
    EXPECT_TRUE(exists("x.raw"));
    EXPECT_FALSE(exists("ran"));
}

TEST_F(DeletionTest, LogRecordsDeletionsAndKeepsByteForByte)
{
    // The script sees -t as $1 and the archive as $2. The patterns begin with "*" because the path
    // arrives with a directory in front.
    put_tester("unzip", "case \"$2\" in *gone.zip) exit 2;; *kept.zip) exit 81;; esac\nexit 0\n");
    put_good_zip("gone.zip");
    put_good_zip("kept.zip");
    // Two texts are needed because the log puts two spaces before Status on the Deleting and
    // Keeping lines and the screen puts one. The order is read before the run, while gone.zip is
    // still there.
    std::string screen;
    std::string log;
    for (std::string const& name : listing()) {
        if (name == "gone.zip") {
            screen += "Testing 'gone.zip'....Bad File.  Status: 2\n*** Deleting Bad File: 'gone.zip' Status: "
                      "2\n";
            log += "Testing 'gone.zip'....Bad File.  Status: 2\n*** Deleting Bad File: 'gone.zip'  Status: "
                   "2\n";
        } else if (name == "kept.zip") {
            screen += "Testing 'kept.zip'....Bad File.  Status: 81\n*** Keeping Bad File: 'kept.zip' Status: "
                      "81\n";
            log += "Testing 'kept.zip'....Bad File.  Status: 81\n*** Keeping Bad File: 'kept.zip'  Status: "
                   "81\n";
        }
    }
    std::string const summary = "\nZip  Files: 2      \n" + totals(2, 0, 2, 1);
    run_result const r = run({ "-D" });
    EXPECT_EQ(r.out, std::string(no_config) + banner + screen + summary);
    EXPECT_EQ(read_file("quillex.log"),
        "*** Begin Testing Run ***\n" + log + summary.substr(0, summary.size() - 1)
            + "\n*** End Testing Run ***\n\n");
    EXPECT_FALSE(exists("gone.zip"));
    EXPECT_TRUE(exists("kept.zip"));
}

} // namespace
