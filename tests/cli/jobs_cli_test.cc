// Parallel runs: whatever n, -j n writes, removes and exits exactly as -j 1.
#include "cli_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every run is made once per value: one test at a time, several, one per processor.
char const* const job_counts[] = { "1", "4", "0" };

// Closes the "Testing '...'" text, which has no line end of its own. With -l 2 the log is expected
// to hold this verdict too; the cases run without -l expect a log that leaves out both the verdict
// and its line end.
constexpr char good[] = "....Good File.\n";

// Follows the Testing text directly, so bad_line(9) gives "....Bad File.  Status: 9" and a line
// end. The two blanks before Status stand on the screen and in the log alike, so no log flag is
// needed as in deleting().
std::string bad_line(int status)
{
    return "....Bad File.  Status: " + std::to_string(status) + "\n";
}

// The removal lines of name for the screen (log: two blanks before Status).
std::string deleting(std::string const& name, int status, bool log)
{
    // Callers pass the bare file name, even where the Testing line before it shows a path.
    return "*** Deleting Bad File: '" + name + "'" + (log ? "  " : " ") + "Status: " + std::to_string(status)
        + "\n";
}

// Adds to the common fixture a second, independent walk of the tree. The expected order has to be
// computed on the spot because it follows the system's listing, which need not be sorted by name.
class JobsCliTest : public cli_test {
protected:
    // The files below work/ in the order of a recursive walk: breadth-first,
    // each directory in the order the system lists it, dot names passed over.
    std::vector<std::string> walk_order() const
    {
        std::vector<std::string> files;
        // The empty string stands for work/ itself. Taking from the front and adding at the back
        // gives breadth-first order: with d1 and d2 at the top and d11 in d1, the queue goes from
        // d1, d2 to d2, d11, so the files of d2 come before those of d11.
        std::deque<std::string> dirs = { "" };
        while (!dirs.empty()) {
            // A copy, not a reference, since pop_front destroys the element while dir is still
            // needed in the loop below.
            std::string const dir = dirs.front();
            dirs.pop_front();
            for (std::string const& name : listing(dir)) {
                // Passes over files and directories alike, so nothing below a dot directory is
                // reached either.
                if (name[0] == '.')
                    continue;
                // Names at the top get no leading slash: the result must match keys such as
                // "a.zip" in a test's layout.
                std::string const rel = dir.empty() ? name : dir + "/" + name;
                // symlink_status does not follow links, so a link to a directory counts as a file
                // and is not entered.
                if (fs::is_directory(fs::symlink_status(path(rel))))
                    dirs.push_back(rel);
                else
                    files.push_back(rel);
            }
        }
        return files;
    }
};

// One run's four outcomes, as the case expects them.
struct expected_run {
    // The tests fill this struct by position, so the order of the fields must stay out, err,
    // status, log, left.
    std::string out;
    std::string err;
    int status;
    std::string log;
    // Holds directories and the log file as well as archives, since it is compared with a snapshot
    // of the whole tree.
    std::set<std::string> left;
};

// Uses EXPECT rather than ASSERT, so one differing outcome does not hide the others. The log and
// the snapshot come from the caller, who must take them after the run has ended.
void expect_run(
    run_result const& r, std::string const& log, std::set<std::string> const& left, expected_run const& e)
{
    EXPECT_EQ(r.out, e.out);
    EXPECT_EQ(r.err, e.err);
    EXPECT_EQ(r.status, e.status);
    EXPECT_EQ(log, e.log);
    EXPECT_EQ(left, e.left);
}

TEST_F(JobsCliTest, TreeOfSeveralDirectoriesIsWalkedAndReportedInOrder)
{
    SKIP_WITHOUT_TOOLS("unzip");
    // Good and damaged archives at three depths, beside files no type claims.
    std::map<std::string, char> const layout = {
        { "a.zip", 'g' },
        { "b.zip", 'b' },
        { "notes.txt", 'f' },
        { "d1/c.zip", 'g' },
        { "d1/e.zip", 'b' },
        { "d1/d11/f.zip", 'b' },
        { "d1/d11/g.zip", 'g' },
        { "d2/h.zip", 'b' },
        { "d2/d21/i.zip", 'g' },
        { "d2/d21/j.zip", 'b' },
        { "d2/d21/readme", 'f' },
        { "d3/k.zip", 'g' },
    };
    for (char const* jobs : job_counts) {
        // Names the job count in each failure of this round, which would otherwise look the same
        // for all three.
        SCOPED_TRACE(std::string("-j ") + jobs);
        // A run with -D removes files and leaves a log, so each job count starts from a newly
        // built tree.
        fresh();
        for (std::string const dir : { "d1/d11", "d2/d21", "d3" })
            put_dir(dir);
        // The directories are expected to stay even when archives in them are removed, and the run
        // itself adds the log.
        std::set<std::string> left = { "quillex.log", "d1", "d1/d11", "d2", "d2/d21", "d3" };
        for (auto const& [name, kind] : layout) {
            if (kind == 'g')
                put_good_zip(name);
            else if (kind == 'b')
                put_bad_zip(name);
            else
                put_file(name, "text\n");
            // Under -D only the damaged archives go; the good ones and the unclaimed files stay.
            if (kind != 'b')
                left.insert(name);
        }
        std::string screen;
        std::string log;
        // The walk must come before the run: afterwards the removed archives would be missing, and
        // quillex.log, which is not in layout, would make layout.at throw.
        for (std::string const& rel : walk_order()) {
            char const kind = layout.at(rel);
            // Unclaimed files get no Testing line and are not in the count of 10 below.
            if (kind == 'f')
                continue;
            std::string const testing = "Testing '" + top() + "/" + rel + "'";
            // With -R the Testing line shows the path from top(), while the removal line shows
            // only the last part, for example f.zip for d1/d11/f.zip.
            std::string const name = fs::path(rel).filename().string();
            if (kind == 'g') {
                screen += testing + good;
                log += testing + good;
            } else {
                screen += testing + bad_line(9) + deleting(name, 9, false);
                log += testing + bad_line(9) + deleting(name, 9, true);
            }
        }
        // The layout has twelve files, of which two are unclaimed. That leaves ten archives, five
        // good and five damaged, and all five damaged ones are removed.
        std::string const summary = "\nZip  Files: 10     \n" + totals(10, 5, 5, 5);
        run_result const r = run({ "-R", "-D", "-l", "2", "-j", jobs });
        expect_run(r, read_file("quillex.log"), snapshot(),
            { no_config + std::string(banner) + screen + summary, "", 0, log_begin + log + summary + log_end,
                left });
    }
}

TEST_F(JobsCliTest, TestersEndingInReverseOrderAreReportedInListingOrder)
{
    // Each file tells the tester how long to take and what to answer: the
    // first listed takes longest, so with n > 1 the last listed ends first.
    std::vector<std::string> const names = { "a.zip", "b.zip", "c.zip", "d.zip", "e.zip" };
    for (char const* jobs : job_counts) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        fresh();
        // The tester reads its delay and its exit status from the very file it is given, so the
        // test steers each run through the file's content.
        put_tester("order", "read delay status < \"$1\"\nsleep \"$delay\"\nexit \"$status\"\n");
        put_file("quillex.cfg", "TESTCOMMAND order\n");
        // The files must exist before their listing order can be known, so they get a first
        // content here and their real one, which depends on rank, in the loop below.
        for (std::string const& name : names)
            put_file(name, "0 0\n");
        std::vector<std::string> const order = listing();
        std::map<std::string, std::string> screen;
        std::map<std::string, std::string> log;
        std::set<std::string> left = { "quillex.cfg", "quillex.log" };
        int rank = 0;
        for (std::string const& name : order) {
            // The configuration file is listed but not tested. Skipping it before rank is raised
            // keeps the ranks at 0 to 4 wherever it stands in the listing.
            if (name == "quillex.cfg")
                continue;
            // Ranks 0, 2 and 4 fail and ranks 1 and 3 pass, which gives the three bad and two good
            // files of the summary.
            int const status = rank % 2 == 0 ? 1 : 0;
            // Rank 0 gets "0.4 1" and rank 4 gets "0.0 1". The delay is built as text, so it holds
            // for at most five files: rank 5 would give "0.-1".
            put_file(name, "0." + std::to_string(4 - rank) + " " + std::to_string(status) + "\n");
            std::string const testing = "Testing '" + name + "'";
            if (status == 0) {
                screen[name] = testing + good;
                log[name] = testing + good;
                left.insert(name);
            } else {
                screen[name] = testing + bad_line(1) + deleting(name, 1, false);
                log[name] = testing + bad_line(1) + deleting(name, 1, true);
            }
            ++rank;
        }
        std::string const summary = "\nZip  Files: 5      \n" + totals(5, 2, 3, 3);
        // Put in order before the run, as -D takes files out of the directory whose listing sets
        // the order.
        std::string const screen_text = in_listing_order(screen);
        std::string const log_text = in_listing_order(log);
        run_result const r = run({ "-D", "-l", "2", "-j", jobs });
        expect_run(r, read_file("quillex.log"), snapshot(),
            { std::string(banner) + screen_text + summary, "", 0, log_begin + log_text + summary + log_end,
                left });
    }
}

TEST_F(JobsCliTest, TypesOfOneEntryTestOneAfterAnotherAndSeeTheRemoval)
{
    // Two types claim every .zip; each file holds the two testers' answers.
    // The second type of an entry starts only after the first one's verdict
    // and removal: it finds a removed file gone, and never removes a file the
    // first found good.
    struct file_case {
        char const* name;
        // The first number is the exit status of the tester "first", the second that of "second".
        char const* answers;
        char const* screen; // "@" stands for the name
        char const* log;
        bool left;
    };
    // The rows cover removal by the first type, a good verdict that stops the second type from
    // removing, two good verdicts, and a status of 126, which keeps the file and leaves the second
    // type free to remove it. The logs here lack the good verdict and its line end, so two Testing
    // texts can stand side by side on one line.
    file_case const files[] = {
        { "gone.zip", "1 0",
            "Testing '@'....Bad File.  Status: 1\n*** Deleting Bad File: '@' Status: 1\n"
            "Testing '@'....File locked or in use. Skipping.\n",
            "Testing '@'....Bad File.  Status: 1\n*** Deleting Bad File: '@'  Status: 1\n"
            "Testing '@'....File locked or in use.  Skipping.\n",
            false },
        { "firstgood.zip", "0 1",
            "Testing '@'....Good File.\nTesting '@'....Bad File.  Status: 1\n*** Keeping Bad File: '@' "
            "Status: 1\n",
            "Testing '@'Testing '@'....Bad File.  Status: 1\n*** Keeping Bad File: '@'  Status: 1\n", true },
        { "bothgood.zip", "0 0", "Testing '@'....Good File.\nTesting '@'....Good File.\n",
            "Testing '@'Testing '@'", true },
        { "secondremoves.zip", "126 1",
            "Testing '@'....Bad File.  Status: 126\n*** Keeping Bad File: '@' Status: 126\n"
            "Testing '@'....Bad File.  Status: 1\n*** Deleting Bad File: '@' Status: 1\n",
            "Testing '@'....Bad File.  Status: 126\n*** Keeping Bad File: '@'  Status: 126\n"
            "Testing '@'....Bad File.  Status: 1\n*** Deleting Bad File: '@'  Status: 1\n",
            false },
    };
    for (char const* jobs : job_counts) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        fresh();
        // The first tester takes a while, so that with n > 1 the entries overlap.
        put_tester("first", "read a b < \"$1\"\nsleep 0.1\nexit \"$a\"\n");
        put_tester("second", "read a b < \"$1\"\nexit \"$b\"\n");
        // The first TESTCOMMAND stands before any ARCHIVER line and sets the tester of Zip; the
        // one after ARCHIVER belongs to the new type Zap. The extension is given in capitals and
        // still has to claim the .zip files.
        put_file(
            "quillex.cfg", "TESTCOMMAND first\nARCHIVER\nNAME Zap\nEXTENSION .ZIP\nTESTCOMMAND second\n");
        std::map<std::string, std::string> screen;
        std::map<std::string, std::string> log;
        std::set<std::string> left = { "quillex.cfg", "quillex.log" };
        for (file_case const& f : files) {
            put_file(f.name, std::string(f.answers) + "\n");
            screen[f.name] = replace_at(f.screen, f.name);
            log[f.name] = replace_at(f.log, f.name);
            if (f.left)
                left.insert(f.name);
        }
        // Four entries under two types make eight tests. Three are good (one of firstgood, two of
        // bothgood) and four bad (one each of gone and firstgood, two of secondremoves). The
        // skipped second test of gone.zip is in neither figure, and two files are removed.
        std::string const summary = "\nZip  Files: 4      Zap  Files: 4      \n" + totals(8, 3, 4, 2);
        std::string const screen_text = in_listing_order(screen);
        std::string const log_text = in_listing_order(log);
        run_result const r = run({ "-E", "-D", "-j", jobs });
        expect_run(r, read_file("quillex.log"), snapshot(),
            { std::string(banner) + screen_text + summary, "", 0, log_begin + log_text + summary + log_end,
                left });
    }
}

TEST_F(JobsCliTest, RemovalsAndKeepsAreTheSameAtAnyN)
{
    SKIP_WITHOUT_TOOLS("unzip");
    // Every way a damaged file is handled under -D, with the real unzip.
    struct file_case {
        char const* name;
        char kind; // 'g' good, 'b' damaged, 'e' empty, 'o' other
        char const* screen; // after the Testing text; "@" stands for the name
        // Empty for a good file, because without -l 2 the log shows just the Testing text and the
        // next entry follows on the same line.
        char const* log;
        bool left;
    };
    // bad.zip and split.zip are damaged alike, but split.zip has split.Z01 beside it and must be
    // kept, as must other.zipx with its different extension. The brackets in a[1].zip must be
    // taken literally on removal. For readonly.zip the deletion is announced, then fails, and the
    // file stays.
    file_case const files[] = {
        { "good.zip", 'g', "....Good File.\n", "", true },
        { "bad.zip", 'b', "....Bad File.  Status: 9\n*** Deleting Bad File: '@' Status: 9\n",
            "....Bad File.  Status: 9\n*** Deleting Bad File: '@'  Status: 9\n", false },
        { "empty.zip", 'e', "....Bad File.  Status: 9\n*** Deleting Bad File: '@' Status: 9\n",
            "....Bad File.  Status: 9\n*** Deleting Bad File: '@'  Status: 9\n", false },
        { "a[1].zip", 'b', "....Bad File.  Status: 9\n*** Deleting Bad File: '@' Status: 9\n",
            "....Bad File.  Status: 9\n*** Deleting Bad File: '@'  Status: 9\n", false },
        { "readonly.zip", 'b',
            "....Bad File.  Status: 9\n*** Deleting Bad File: '@' Status: 9\n*** Delete Failed: '@'  "
            "Permission denied\n",
            "....Bad File.  Status: 9\n*** Deleting Bad File: '@'  Status: 9\n*** Delete Failed: '@'  "
            "Permission denied\n",
            true },
        { "split.zip", 'b', "....Bad File.  Status: 9\n*** Keeping Bad File: '@' Status: 9\n",
            "....Bad File.  Status: 9\n*** Keeping Bad File: '@'  Status: 9\n", true },
        { "split.Z01", 'o', "", "", true },
        { "other.zipx", 'b', "....Bad File.  Status: 9\n*** Keeping Bad File: '@' Status: 9\n",
            "....Bad File.  Status: 9\n*** Keeping Bad File: '@'  Status: 9\n", true },
    };
    for (char const* jobs : job_counts) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        fresh();
        std::map<std::string, std::string> screen;
        std::map<std::string, std::string> log;
        std::set<std::string> left = { "quillex.log" };
        for (file_case const& f : files) {
            if (f.kind == 'g')
                put_good_zip(f.name);
            else if (f.kind == 'b')
                put_bad_zip(f.name);
            else
                put_file(f.name, f.kind == 'e' ? "" : "part\n");
            // split.Z01 is there only for its effect on split.zip; it is not tested itself, so it
            // gets no expected text.
            if (f.kind != 'o') {
                screen[f.name] = "Testing '" + std::string(f.name) + "'" + replace_at(f.screen, f.name);
                log[f.name] = "Testing '" + std::string(f.name) + "'" + replace_at(f.log, f.name);
            }
            if (f.left)
                left.insert(f.name);
        }
        // Comes after the loop because the archive has to be written first.
        make_read_only("readonly.zip");
        // Seven files are tested, split.Z01 not being one. Six are bad, but only bad.zip,
        // empty.zip and a[1].zip count as removed: the failed deletion and the two kept files do
        // not.
        std::string const summary = "\nZip  Files: 7      \n" + totals(7, 1, 6, 3);
        std::string const screen_text = in_listing_order(screen);
        std::string const log_text = in_listing_order(log);
        run_result const r = run({ "-D", "-j", jobs });
        expect_run(r, read_file("quillex.log"), snapshot(),
            { no_config + std::string(banner) + screen_text + summary, "", 0,
                log_begin + log_text + summary + log_end, left });
    }
}

TEST_F(JobsCliTest, UnlistableDirectoryInTheMiddleIsReportedInItsPlace)
{
    SKIP_WITHOUT_TOOLS("unzip");
    // As root no permission stops a listing, but a path past the system's
    // limit does: the chain's deepest directory cannot be opened. A shorter
    // chain beside it reaches one level deeper, so its archive comes after
    // that directory in the walk.
    std::string const chain = std::string(250, 'n');
    for (char const* jobs : job_counts) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        fresh();
        put_good_zip("a.zip");
        std::string const deep = put_deep_chain(chain);
        // Counts how often the long name occurs in the returned path, which is the depth of the
        // chain. Each search starts behind the last match, since a step of one character would
        // find overlapping matches in a run of equal letters.
        std::size_t levels = 0;
        for (std::size_t at = deep.find(chain); at != std::string::npos;
             at = deep.find(chain, at + chain.size()))
            ++levels;
        // "later" is one level by itself and gets one "/m" for each level of the chain, so it ends
        // one deeper: a chain of 3 gives later/m/m/m, which is 4 levels. Its short names keep the
        // path within the limit.
        std::string later = "later";
        for (std::size_t i = 0; i < levels; ++i)
            later += "/m";
        put_dir(later);
        put_bad_zip(later + "/b.zip");
        put_good_zip(later + "/c.zip");
        // Keyed by bare names because listing(later) gives those; the loop below joins the two
        // texts in that order.
        std::map<std::string, std::string> last;
        last["b.zip"]
            = "Testing '" + top() + "/" + later + "/b.zip'" + bad_line(9) + deleting("b.zip", 9, false);
        last["c.zip"] = "Testing '" + top() + "/" + later + "/c.zip'" + good;
        std::string last_lines;
        for (std::string const& name : listing(later))
            last_lines += last[name];
        // The log differs from the screen only in the blanks before Status, so the one removal
        // line is swapped. It must be found: replace throws if find returns npos.
        std::string log_last = last_lines;
        std::string const from = deleting("b.zip", 9, false);
        log_last.replace(log_last.find(from), from.size(), deleting("b.zip", 9, true));

        std::string const first = "Testing '" + top() + "/a.zip'" + good;
        std::string const summary = "\nZip  Files: 3      \n" + totals(3, 2, 1, 1);
        std::string const error = deep + ": File name too long\n";
        // Output and errors go into one stream here, since two separate texts could not show that
        // the error line stands between a.zip and the later archives.
        run_result const merged = run_merged({ "-R", "-D", "-l", "2", "-j", jobs });
        EXPECT_EQ(merged.out, no_config + std::string(banner) + first + error + last_lines + summary);
        // The unlistable directory sets the exit status, although the walk goes on and the
        // remaining archives are tested and removed as usual.
        EXPECT_EQ(merged.status, 1);
        // The log is expected without the error line, which appears only in the merged output.
        EXPECT_EQ(read_file("quillex.log"), log_begin + first + log_last + summary + log_end);
        EXPECT_TRUE(exists("a.zip"));
        EXPECT_TRUE(exists(later + "/c.zip"));
        EXPECT_FALSE(exists(later + "/b.zip"));
    }
}

TEST_F(JobsCliTest, AtMostNTestersRunAtOnceAndNAreReached)
{
    // Each tester notes its start and its end with one appended line. It
    // waits (a bounded while) until n testers have started, so n at once is
    // reached whatever the machine's speed; the window must never start more.
    for (int const n : { 2, 4, 7 }) {
        SCOPED_TRACE(n);
        fresh();
        std::string const events = root + "/events";
        // Early testers wait for the n-th start; later ones find n or more "+" lines already there
        // and pass at once. The wait ends after 500 rounds, so a run that never reaches n testers
        // fails the check on most instead of hanging.
        put_tester("count",
            "echo + >> '" + events
                + "'\n"
                  "i=0\n"
                  "while [ \"$(grep -c + '"
                + events + "')\" -lt " + std::to_string(n)
                + " ] && [ $i -lt 500 ]; do\n"
                  "  sleep 0.01; i=$((i + 1))\n"
                  "done\n"
                  "echo - >> '"
                + events
                + "'\n"
                  "exit 0\n");
        put_file("quillex.cfg", "TESTCOMMAND count\n");
        std::map<std::string, std::string> screen;
        // More files than n, so that places must be filled again as testers end: n = 4 gives 13
        // files. One more than a multiple of n also leaves a single file over.
        int const files = 3 * n + 1;
        for (int i = 0; i < files; ++i) {
            std::string const name = "f" + std::to_string(i) + ".zip";
            put_file(name, "x\n");
            screen[name] = "Testing '" + name + "'" + good;
        }
        run_result const r = run({ "-l", "0", "-j", std::to_string(n) });
        EXPECT_EQ(r.out,
            std::string(banner) + in_listing_order(screen) + "\nZip  Files: " + pad(files) + "    \n"
                + totals(files, files, 0));
        EXPECT_EQ(r.status, 0);
        std::string const lines = read_file(events);
        int at_once = 0;
        int most = 0;
        int started = 0;
        for (char const c : lines) {
            if (c == '+') {
                ++started;
                // Raises the running count first and then keeps the peak: the events + + - + give
                // counts of 1, 2, 1, 2 and a peak of 2. A tester writes its "-" just before it
                // exits, so the count never exceeds the testers really running.
                most = std::max(most, ++at_once);
            } else if (c == '-') {
                --at_once;
            }
        }
        EXPECT_EQ(started, files);
        // Zero means that each start has its end, so no tester was still running or cut off when
        // the run returned.
        EXPECT_EQ(at_once, 0);
        // Equality checks both sides: a higher peak breaks the limit, a lower one means the jobs
        // did not overlap as asked.
        EXPECT_EQ(most, n);
    }
}

TEST_F(JobsCliTest, BadExitStatusTellsAScriptThatDamageWasFound)
{
    SKIP_WITHOUT_TOOLS("unzip");
    struct exit_case {
        char const* name;
        char const* cfg; // quillex.cfg, or null
        // Added behind the common "-l 0", so these cases are judged without a log.
        std::vector<std::string> args;
        bool bad; // the layout holds a damaged archive
        bool removed; // and it is deleted
        int status;
    };
    // Damage gives 2 only when -x or "BADEXIT yes" asks for it; otherwise the status stays 0. The
    // job count makes no difference, and removing the damaged archive does not bring the status
    // back to 0.
    exit_case const cases[] = {
        { "GoodOnlyIsZero", nullptr, { "-x" }, false, false, 0 },
        { "BadIsTwo", nullptr, { "-x" }, true, false, 2 },
        { "BadWithoutFlagIsZero", nullptr, {}, true, false, 0 },
        { "BadAtFourJobsIsTwo", nullptr, { "-x", "-j", "4" }, true, false, 2 },
        { "BadExitKey", "BADEXIT yes\n", {}, true, false, 2 },
        { "BadExitKeyOff", "BADEXIT no\n", { "-j", "0" }, true, false, 0 },
        { "RemovedBadStillTwo", nullptr, { "-x", "-D" }, true, true, 2 },
    };
    for (exit_case const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.cfg != nullptr)
            put_file("quillex.cfg", c.cfg);
        put_good_zip("good.zip");
        std::map<std::string, std::string> screen = { { "good.zip", "Testing 'good.zip'....Good File.\n" } };
        if (c.bad) {
            put_bad_zip("bad.zip");
            screen["bad.zip"]
                = "Testing 'bad.zip'" + bad_line(9) + (c.removed ? deleting("bad.zip", 9, false) : "");
        }
        int const files = c.bad ? 2 : 1;
        std::vector<std::string> args = { "-l", "0" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Must be built before the run, as the -D case removes bad.zip from the listing.
        std::string const screen_text = in_listing_order(screen);
        run_result const r = run(args);
        // A case with its own quillex.cfg does not expect the no_config text. There is always one
        // good file, so files - 1 is the number of bad ones, 0 or 1. The last argument is -1 in
        // the cases without -D, which have no removals to report.
        EXPECT_EQ(r.out,
            (c.cfg != nullptr ? "" : no_config) + std::string(banner) + screen_text
                + "\nZip  Files: " + pad(files) + "    \n" + totals(files, 1, files - 1, c.removed ? 1 : -1));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
        // True only if the archive was made and not removed; in the good-only case it checks that
        // the file is absent.
        EXPECT_EQ(exists("bad.zip"), c.bad && !c.removed);
    }
}

TEST_F(JobsCliTest, UnlistableDirectoryOutranksTheBadExit)
{
    SKIP_WITHOUT_TOOLS("unzip");
    put_bad_zip("bad.zip");
    std::string const deep = put_deep_chain(std::string(250, 'n'));
    // Damage and an unlistable directory meet in one run. With -x the damage alone would give 2,
    // but the listing error must win with 1, while the bad archive is still reported and counted.
    // The streams stay apart here, as only the content of the error line matters and not its
    // place.
    run_result const r = run({ "-R", "-x", "-l", "0", "-j", "4" });
    EXPECT_EQ(r.out,
        no_config + std::string(banner) + "Testing '" + top() + "/bad.zip'" + bad_line(9)
            + "\nZip  Files: 1      \n" + totals(1, 0, 1));
    EXPECT_EQ(r.err, deep + ": File name too long\n");
    EXPECT_EQ(r.status, 1);
}

} // namespace
