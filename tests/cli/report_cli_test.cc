// -J and REPORT: one JSON line per test, in the screen's order and with the
// screen's verdicts, then the summary with the true counts.
#include "cli_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable. jq_accepts passes it on so that jq runs
// in the test's own environment.
extern char** environ;

namespace {

// Computes the expected path_base64 apart from the program. Three bytes become four digits, and a
// short last group is filled up with "=". The single byte 0xE9, which is 233, gives 233 >> 2 = 58,
// "6", then (233 & 3) << 4 = 16, "Q", so the result is "6Q==". Empty input gives an empty string.
std::string base64(std::string const& bytes)
{
    static char const digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Plain char may be signed. Without the cast, 0xE9 would turn into a huge unsigned value
        // and index far past the digits.
        unsigned const a = static_cast<unsigned char>(bytes[i]);
        unsigned const b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        unsigned const c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        out += digits[a >> 2];
        // The shifts bind tighter than |, so this joins the low two bits of a with the high four
        // of b.
        out += digits[(a & 3) << 4 | b >> 4];
        // Padding depends on how many bytes are left, not on their value: a real zero byte still
        // gives a digit, although b and c are also 0 when they are missing.
        out += i + 1 < bytes.size() ? digits[(b & 15) << 2 | c >> 6] : '=';
        out += i + 2 < bytes.size() ? digits[c & 63] : '=';
    }
    return out;
}

// True when jq reads every line of file as JSON.
bool jq_accepts(std::string const& file)
{
    // With -e, jq's exit status also reflects its last result: the report's lines are objects and
    // give 0, while a parse error, or a file without any value, gives another status.
    char const* argv[] = { "jq", "-e", ".", file.c_str(), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // jq prints what it read, which would flood the test's output. Its error messages are left
    // visible.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // No shell is involved, so the file name needs no quoting. The cast only satisfies the
    // signature of posix_spawnp, which does not change the strings.
    int const error = ::posix_spawnp(&pid, "jq", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The posix_spawn functions return the error instead of setting errno. When that happens there
    // is no child to wait for.
    if (error != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait while jq is still running; giving up then would leave it
    // unreaped and status unset.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Wall times differ from run to run, so the tests compare reports through masked_report and can
// demand the remaining text byte for byte.
class ReportCliTest : public cli_test {
protected:
    // The report with each tester's wall time written as "S", except where
    // no tester ran (a locked file), whose 0 is kept.
    std::string masked_report(std::string const& name) const
    {
        // Built once and shared by the calls. The class covers a sign, a point and an exponent, so
        // a time such as 1.2e-05 is masked as a whole.
        static std::regex const seconds(R"("seconds":[0-9.eE+-]+)");
        std::string out;
        std::string const text = read_file(name);
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            // The end includes the newline. A last line without one is taken up to the end of the
            // text and passed on as it is, so a missing final newline shows up in the comparison.
            end = end == std::string::npos ? text.size() : end + 1;
            std::string const line = text.substr(start, end - start);
            // Keeping a locked file's line as it is lets the tests demand exactly 0.0 there. The
            // summary has no "seconds" and passes through unchanged.
            out += line.find(R"("verdict":"locked")") != std::string::npos
                ? line
                : std::regex_replace(line, seconds, R"("seconds":S)");
            start = end;
        }
        return out;
    }
};

// One record per file and outcome, the same in both kinds of removal, in
// the order of the screen. The tester decides by the name; unzip's 81 is no
// damage, its 9 is.
TEST_F(ReportCliTest, RecordsMatchTheScreenOneToOne)
{
    // 0xE9 opens a three-byte sequence in UTF-8, but a "." follows, so the name cannot be written
    // into JSON as it is. The screen still shows the raw byte.
    std::string const latin1 = "\xE9.zip"; // not UTF-8
    std::string const quoted = "q\"\\.zip"; // JSON escapes
    std::string const control = "a\x01.zip"; // a control byte: "?" on the screen
    // These three bytes are U+FFFD, the replacement character. It takes the place of 0xE9 in
    // "path" and "moved_to", and "path_base64" is added so that the true bytes are not lost.
    std::string const repaired = "\xEF\xBF\xBD.zip";

    // What a single file adds to each output. Keeping both halves together means that screen and
    // report are put into the same order from the same keys.
    struct outcome {
        std::string screen;
        // The record also uses two other marks: "S" is what masked_report writes for a time, and
        // "B64" is replaced with the encoded path before the comparison.
        std::string record; // "@" is work/
    };
    struct {
        char const* name;
        std::vector<std::string> args;
        // The map sorts by name, which is not the order of the run; in_listing_order arranges the
        // lines later.
        std::map<std::string, outcome> files;
        // Of the nine files, one is good and dir.zip is locked, which is neither good nor bad. The
        // other seven are bad, slow.zip among them because a timeout counts as bad. Of these,
        // odd.zip is kept, ro.zip fails and slow.zip is left alone, so four are removed.
        std::string totals;
        std::string summary;
        // Repeated as "exit" in the summary, so the two must agree. It is 2 in the row with -x and
        // 0 in the other, although both find the same seven bad files.
        int status;
    } const cases[] = {
        { "Deleting", { "-D" },
            {
                { "good.zip",
                    { "Testing 'good.zip'....Good File.\n",
                        R"({"path":"@/good.zip","type":"Zip","status":0,"verdict":"good","action":"none","seconds":S})" } },
                { "odd.zip",
                    { "Testing 'odd.zip'....Bad File.  Status: 81\n*** Keeping Bad File: 'odd.zip' Status: "
                      "81\n",
                        R"({"path":"@/odd.zip","type":"Zip","status":81,"verdict":"bad","action":"kept","seconds":S})" } },
                { "bad.zip",
                    { "Testing 'bad.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'bad.zip' Status: "
                      "9\n",
                        R"({"path":"@/bad.zip","type":"Zip","status":9,"verdict":"bad","action":"deleted","seconds":S})" } },
                { "ro.zip",
                    { "Testing 'ro.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'ro.zip' Status: 9\n"
                      "*** Delete Failed: 'ro.zip'  Permission denied\n",
                        R"({"path":"@/ro.zip","type":"Zip","status":9,"verdict":"bad","action":"delete_failed","seconds":S})" } },
                { "dir.zip",
                    { "Testing 'dir.zip'....File locked or in use. Skipping.\n",
                        R"({"path":"@/dir.zip","type":"Zip","status":null,"verdict":"locked","action":"none","seconds":0.0})" } },
                { "slow.zip",
                    { "Testing 'slow.zip'....Timed Out.  Limit: 1 s\n",
                        R"({"path":"@/slow.zip","type":"Zip","status":null,"verdict":"timeout","action":"none","seconds":S})" } },
                { latin1,
                    { "Testing '" + latin1 + "'....Bad File.  Status: 9\n*** Deleting Bad File: '" + latin1
                            + "' Status: 9\n",
                        R"({"path":"@/)" + repaired
                            + R"(","type":"Zip","status":9,"verdict":"bad","action":"deleted","seconds":S,"path_base64":"B64"})" } },
                { quoted,
                    { "Testing '" + quoted + "'....Bad File.  Status: 9\n*** Deleting Bad File: '" + quoted
                            + "' Status: 9\n",
                        R"({"path":"@/q\"\\.zip","type":"Zip","status":9,"verdict":"bad","action":"deleted","seconds":S})" } },
                { control,
                    { "Testing 'a?.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'a?.zip' Status: 9\n",
                        R"({"path":"@/a\u0001.zip","type":"Zip","status":9,"verdict":"bad","action":"deleted","seconds":S})" } },
            },
            "Total Files: 9     Total Good: 1      Total Bad: 7       Total Deleted: 4  \n",
            R"({"summary":{"files":9,"good":1,"bad":7,"removed":4,"types":{"Zip":9},"interrupted":false,"exit":0}})",
            0 },
        { "Moving", { "-m", "q", "-x" },
            {
                { "good.zip",
                    { "Testing 'good.zip'....Good File.\n",
                        R"({"path":"@/good.zip","type":"Zip","status":0,"verdict":"good","action":"none","seconds":S})" } },
                { "odd.zip",
                    { "Testing 'odd.zip'....Bad File.  Status: 81\n*** Keeping Bad File: 'odd.zip' Status: "
                      "81\n",
                        R"({"path":"@/odd.zip","type":"Zip","status":81,"verdict":"bad","action":"kept","seconds":S})" } },
                { "bad.zip",
                    { "Testing 'bad.zip'....Bad File.  Status: 9\n*** Moving Bad File: 'bad.zip' to "
                      "'q/bad.zip' Status: 9\n",
                        R"({"path":"@/bad.zip","type":"Zip","status":9,"verdict":"bad","action":"moved","seconds":S,"moved_to":"q/bad.zip"})" } },
                { "ro.zip",
                    { "Testing 'ro.zip'....Bad File.  Status: 9\n*** Moving Bad File: 'ro.zip' to 'q/ro.zip' "
                      "Status: 9\n"
                      "*** Move Failed: 'ro.zip'  Permission denied\n",
                        R"({"path":"@/ro.zip","type":"Zip","status":9,"verdict":"bad","action":"move_failed","seconds":S})" } },
                { "dir.zip",
                    { "Testing 'dir.zip'....File locked or in use. Skipping.\n",
                        R"({"path":"@/dir.zip","type":"Zip","status":null,"verdict":"locked","action":"none","seconds":0.0})" } },
                { "slow.zip",
                    { "Testing 'slow.zip'....Timed Out.  Limit: 1 s\n",
                        R"({"path":"@/slow.zip","type":"Zip","status":null,"verdict":"timeout","action":"none","seconds":S})" } },
                { latin1,
                    { "Testing '" + latin1 + "'....Bad File.  Status: 9\n*** Moving Bad File: '" + latin1
                            + "' to 'q/" + latin1 + "' Status: 9\n",
                        R"({"path":"@/)" + repaired
                            + R"(","type":"Zip","status":9,"verdict":"bad","action":"moved","seconds":S,"moved_to":"q/)"
                            + repaired + R"(","path_base64":"B64"})" } },
                { quoted,
                    { "Testing '" + quoted + "'....Bad File.  Status: 9\n*** Moving Bad File: '" + quoted
                            + "' to 'q/" + quoted + "' Status: 9\n",
                        R"({"path":"@/q\"\\.zip","type":"Zip","status":9,"verdict":"bad","action":"moved","seconds":S,"moved_to":"q/q\"\\.zip"})" } },
                { control,
                    { "Testing 'a?.zip'....Bad File.  Status: 9\n*** Moving Bad File: 'a?.zip' to 'q/a?.zip' "
                      "Status: 9\n",
                        R"({"path":"@/a\u0001.zip","type":"Zip","status":9,"verdict":"bad","action":"moved","seconds":S,"moved_to":"q/a\u0001.zip"})" } },
            },
            "Total Files: 9     Total Good: 1      Total Bad: 7       Total Moved: 4  \n",
            R"({"summary":{"files":9,"good":1,"bad":7,"removed":4,"types":{"Zip":9},"interrupted":false,"exit":2}})",
            2 },
    };
    tool_rows tools;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // The script judges by the name in its second argument, so the contents of the zips do not
        // matter. Names without a pattern of their own, ro.zip and the three odd spellings among
        // them, fall through to 9. The sleep far outlasts the limit of one second set by -T.
        put_tester("unzip",
            "case \"$2\" in\n*good.zip) exit 0 ;;\n*odd.zip) exit 81 ;;\n*slow.zip) sleep 30 ;;\n"
            "*) exit 9 ;;\nesac\n");
        for (auto const& [name, expected] : c.files) {
            // A directory with a matching name cannot be tested as a file and gives the locked
            // verdict.
            if (name == "dir.zip")
                put_dir(name);
            else
                put_good_zip(name);
        }
        make_read_only("ro.zip");
        put_dir("q");
        // In listing order, taken before the run removes files.
        std::map<std::string, std::string> screen, records;
        for (auto const& [name, expected] : c.files) {
            screen[name] = expected.screen;
            // The encoded text is the whole path, not just the name. It can serve as the
            // replacement because base64 has no "$", which regex_replace would treat as special.
            // The newline is added here since the raw strings of the table have none.
            records[name] = std::regex_replace(
                                at_work(expected.record), std::regex("B64"), base64(top() + "/" + latin1))
                + "\n";
        }
        std::string const screen_lines = in_listing_order(screen);
        std::string const record_lines = in_listing_order(records);

        // The report is written beside work/, so it cannot become an entry of the directory under
        // test. The row's own arguments follow the common ones.
        std::vector<std::string> args = { "-l", "0", "-T", "1", "-J", "../run.jsonl" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result const r = run(args);
        EXPECT_EQ(
            r.out, std::string(no_config) + banner + screen_lines + "\nZip  Files: 9      \n" + c.totals);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(masked_report(root + "/run.jsonl"), record_lines + c.summary + "\n");
        // jq is a second opinion on the syntax only. Without it the exact comparisons above have
        // still been made for the row, and the lack is reported after the loop.
        if (tools.have({ "jq" })) {
            EXPECT_TRUE(jq_accepts(root + "/run.jsonl")) << read_file(root + "/run.jsonl");
        }
    }
    SKIP_IF_ROWS_LACKED_TOOLS(tools);
}

// Everything but the wall times is the same whatever the number of jobs.
TEST_F(ReportCliTest, RecordsDoNotDependOnTheNumberOfJobs)
{
    SKIP_WITHOUT_TOOLS("unzip");
    // b lies outside the test directory a, so its four files must not be counted: twelve zips are
    // made and eight are tested.
    for (std::string const dir : { "a", "b", "a/c" }) {
        put_dir(dir);
        for (int i = 0; i < 4; ++i) {
            std::string const name = dir + "/f" + std::to_string(i) + ".zip";
            // Numbers 0 and 2 are good, 1 and 3 are bad, so good and bad results alternate and a
            // swap between jobs would show.
            if (i % 2 == 0)
                put_good_zip(name);
            else
                put_bad_zip(name);
        }
    }
    // Neither run removes anything, so the second finds the same tree as the first. Otherwise its
    // bad files would be gone.
    run_result const one = run({ "-l", "0", "-R", "-t", "a", "-J", "../one.jsonl" });
    run_result const many = run({ "-l", "0", "-R", "-t", "a", "-J", "../many.jsonl", "-j", "8" });
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(many.out, one.out);
    std::string const report = masked_report(root + "/one.jsonl");
    EXPECT_EQ(masked_report(root + "/many.jsonl"), report);
    // The walk's order: a/ first, then a/c/; two of each four are bad.
    EXPECT_EQ(report.substr(report.rfind("{\"summary\"")),
        R"({"summary":{"files":8,"good":4,"bad":4,"removed":0,"types":{"Zip":8},"interrupted":false,"exit":0}})"
        "\n");
    // Sorted by bytes, a/c/ would come before a/f. Finding it after shows that the records follow
    // the walk and not a sorted list of paths.
    EXPECT_LT(report.find(at_work("\"@/a/f")), report.find(at_work("\"@/a/c/f")));
}

// The report file must exist after each row, but its content tells how far the run came. A run
// that completes ends it with a summary, even when nothing matched, and a run stopped by a fatal
// error leaves it empty.
TEST_F(ReportCliTest, OpenedBeforeTheChecksAndSummedUpOnlyWhenTheRunCompletes)
{
    SKIP_WITHOUT_TOOLS("unzip");
    // With no file tested, "types" is an empty object and not left out.
    std::string const empty_summary
        = R"({"summary":{"files":0,"good":0,"bad":0,"removed":0,"types":{},"interrupted":false,"exit":0}})"
          "\n";
    std::string const good_record
        = R"({"path":"@/x.zip","type":"Zip","status":0,"verdict":"good","action":"none","seconds":S})"
          "\n";
    struct {
        char const* name;
        std::function<void()> lay_out;
        std::vector<std::string> args;
        std::string out; // after the notice and the banner
        std::string err;
        int status;
        std::string report; // "@" is work/
    } const cases[] = {
        { "NothingMatched", [this] { put_file("notes.txt", "text"); }, {}, "", "", 0, empty_summary },
        { "OldReportIsTruncated",
            [this] {
                put_good_zip("x.zip");
                // The old line must be gone afterwards. Had the run appended to the file, the
                // report would start with text that is not JSON.
                put_file("r.jsonl", "old line\n");
            },
            {},
            "Testing 'x.zip'....Good File.\n\nZip  Files: 1      \n"
            "Total Files: 1     Total Good: 1      Total Bad: 0  \n",
            "", 0,
            good_record
                + R"({"summary":{"files":1,"good":1,"bad":0,"removed":0,"types":{"Zip":1},"interrupted":false,"exit":0}})"
                  "\n" },
        // A fatal error after the report was opened leaves it without a summary.
        { "TesterNotFound",
            [this] {
                put_good_zip("x.zip");
                put_file("quillex.cfg", "TESTCOMMAND missing-tester -t\n");
            },
            {}, "Error: 'missing-tester' not recognized as an operable command.  Exiting.\n", "", 1, "" },
        { "QuarantineMissing", [this] { put_bad_zip("x.zip"); }, { "-m", "nowhere" }, "",
            "quillex: Quarantine 'nowhere': No such file or directory\n", 1, "" },
        { "TestDirectoryMissing", [] {}, { "-t", "nowhere" }, "", "nowhere/: No such file or directory\n", 1,
            "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.lay_out();
        std::string const notice = exists("quillex.cfg") ? "" : no_config;
        // The report lies inside the tested directory here, in contrast to the other tests. Its
        // extension is not one the run tests, so it is not counted.
        std::vector<std::string> args = { "-l", "0", "-J", "r.jsonl" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result const r = run(args);
        EXPECT_EQ(r.out, notice + banner + c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        // Checked apart from the content, because several rows expect an empty report and must not
        // be satisfied by one that was never made.
        ASSERT_TRUE(exists("r.jsonl"));
        EXPECT_EQ(masked_report("r.jsonl"), at_work(c.report));
    }
}

// An interrupted run still ends its report with a summary that says so.
TEST_F(ReportCliTest, InterruptedRunIsSummedUpAsInterrupted)
{
    // The marker file appears as soon as the tester has started on hang.zip. With exec the sleep
    // takes over the shell's process, so a signal to the tester reaches the sleep itself and no
    // child is left behind.
    put_tester("unzip",
        "case \"$2\" in\n*hang.zip) : >'" + root + "/started'; exec sleep 30 ;;\n*) exit 0 ;;\nesac\n");
    for (std::string const name : { "a.zip", "hang.zip", "z.zip" })
        put_good_zip(name);
    // With one job, what lies before hang.zip in the listing is done, what lies after it never starts.
    std::string screen;
    std::string records;
    int done = 0;
    // The listing's order is not known beforehand, so the expected text is built from it. If it is
    // a.zip, hang.zip, z.zip, then done becomes 1 and the run must report 2 files, 1 good; if
    // hang.zip comes first, it must report 1 file and 0 good.
    for (std::string const& name : listing()) {
        if (name == "hang.zip")
            break;
        screen += "Testing '" + name + "'....Good File.\n";
        records += at_work(R"({"path":"@/)" + name
            + R"(","type":"Zip","status":0,"verdict":"good","action":"none","seconds":S})"
              "\n");
        ++done;
    }
    screen += "Testing 'hang.zip'....Interrupted.\n";
    records += at_work(
        R"({"path":"@/hang.zip","type":"Zip","status":null,"verdict":"interrupted","action":"none","seconds":S})"
        "\n");

    std::string const out = root + "/out";
    // The output goes to files rather than pipes, so nothing has to read it while the test waits.
    // They lie outside work/ and do not disturb the listing.
    int const out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int const err_fd = ::open((out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_TRUE(out_fd >= 0 && err_fd >= 0) << std::strerror(errno);
    // Started in the background, since the signal has to be sent while the run is still busy. bin
    // comes first in PATH so that the script is found before an installed unzip.
    pid_t const pid = start_background(
        { "-l", "0", "-J", "../run.jsonl" }, out_fd, err_fd, { { "PATH", bin + ":/usr/bin:/bin" } });
    ::close(out_fd);
    ::close(err_fd);
    // Essential before the kill below: a pid of 0 would signal the test's own process group, and
    // -1 every process the user may signal.
    ASSERT_GT(pid, 0);

    // Without this wait the signal could arrive before hang.zip is being tested, and the expected
    // records would not fit.
    EXPECT_TRUE(wait_until([&] { return exists(root + "/started"); }, std::chrono::seconds(10)));
    EXPECT_EQ(::kill(pid, SIGINT), 0);
    // A run that does not end within a minute is killed: the test fails, it never hangs.
    int status = 0;
    // With WNOHANG, waitpid gives 0 as long as the child runs, so any other result ends the wait
    // and status has been filled in when it was the child's end.
    if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(60))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the interrupted run did not end";
    }
    // The program has to catch the signal and exit by itself. If the signal simply killed it,
    // nothing could have written the summary.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // The interrupted file counts among the files but is neither good nor bad, hence done + 1
    // files against done good ones and no bad ones.
    EXPECT_EQ(read_file(out),
        std::string(no_config) + banner + screen + "\nZip  Files: " + std::to_string(done + 1)
            + "      \nTotal Files: " + std::to_string(done + 1) + "     Total Good: " + std::to_string(done)
            + "      Total Bad: 0  \n");
    EXPECT_EQ(read_file(out + ".err"), "quillex: Interrupted.\n");
    EXPECT_EQ(masked_report(root + "/run.jsonl"),
        records + R"({"summary":{"files":)" + std::to_string(done + 1) + R"(,"good":)" + std::to_string(done)
            + R"(,"bad":0,"removed":0,"types":{"Zip":)" + std::to_string(done + 1)
            + R"(},"interrupted":true,"exit":130}})"
              "\n");
}

// A link is refused whether or not its target exists. Following it would create a file in the
// first round and truncate one in the second. The message is the system's text for ELOOP, which
// open gives for a link in the last place under O_NOFOLLOW.
TEST_F(ReportCliTest, LinkAsTheReportIsRefused)
{
    for (std::string const target : { "victim.jsonl", "existing.jsonl" }) {
        SCOPED_TRACE(target);
        fresh();
        put_good_zip("x.zip");
        // Written in both rounds, although only the second links to it, so the same checks hold
        // for each target.
        put_file("existing.jsonl", "keep\n");
        put_symlink("r.jsonl", target);
        run_result const r = run({ "-J", "r.jsonl" });
        // The run stops after the banner: x.zip is not tested and no totals are printed.
        EXPECT_EQ(r.out, std::string(no_config) + banner);
        EXPECT_EQ(r.err, "quillex: Report 'r.jsonl': Too many levels of symbolic links\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(exists("victim.jsonl"));
        EXPECT_EQ(read_file("existing.jsonl"), "keep\n");
        // The log was opened first.
        EXPECT_EQ(read_file("quillex.log"), "*** Begin Testing Run ***\n");
    }
}

} // namespace
