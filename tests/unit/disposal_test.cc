/*
 * Checks the two steps by which a bad archive is dealt with: disposal_decide fills a plan with the
 * action, the target and the lines to print, and disposal_carry_out then acts on it. Requests name
 * files relative to an open directory, and an empty place means delete while a place with a
 * descriptor means move. The tests compare the texts exactly and look at the directory afterwards
 * to see what was really done. The caller keeps the counts for the removal limit and passes them
 * in with each request.
 */
#include "check/disposal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "scratch_dir.h"

namespace {

// Plans are made against a scratch directory's descriptor, with a
// quarantine place "q" inside it for the moves.
class DisposalPlanTest : public ScratchDirTest {
protected:
    // The base goes first because dir and at() are needed right after it. An ASSERT that fails
    // here skips the test body.
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_fd, 0);
        ASSERT_EQ(::mkdir(at("q").c_str(), 0700), 0);
        place_fd = ::open(at("q").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(place_fd, 0);
    }
    // Closes the descriptors before the base does its own cleaning up, the reverse of the order in
    // SetUp.
    void TearDown() override
    {
        ::close(place_fd);
        ::close(dir_fd);
        ScratchDirTest::TearDown();
    }
    // A request that leads to removal unless the test changes it: with this command and extension,
    // status 2 counts as damage and 81 does not. Members not set here, such as rel, limit or
    // earlier_good, keep their initial values.
    disposal_request request(std::string const& name, int status = 2) const
    {
        disposal_request r;
        r.command = "unzip -t";
        r.extension = ".ZIP";
        r.status = status;
        r.dir_fd = dir_fd;
        r.name = name;
        return r;
    }
    // The text in shown appears only in messages and in plan.target; the move itself goes through
    // place_fd. That is why "q" and "q/" both lead to the same directory.
    disposal_place moving_to(std::string const& shown) const
    {
        return disposal_place { place_fd, shown };
    }
    bool exists(std::string const& name) const
    {
        return std::filesystem::exists(at(name));
    }
    // Both are -1 until opened. TearDown also runs after a failed SetUp, and closing -1 then
    // merely returns an error.
    int dir_fd = -1;
    int place_fd = -1;
};

// Deleting: what the rule finds beside the file and in it decides the plan,
// and the plan's lines are the whole text written before the removal.
TEST_F(DisposalPlanTest, DeletePlansFromWhatIsBesideTheFile)
{
    put("bad.zip", "x");
    put("split.zip", "x");
    // A numbered part beside split.zip marks a split set. Its extension is in upper case here and
    // in lower case in the limit test, and either one keeps the file.
    put("split.Z01", "x");
    put("ro.zip", "x");
    // Removing a file needs write permission on its directory, not on the file, so the system
    // alone would allow this one to go. The EACCES expected below comes from the plan.
    ASSERT_EQ(::chmod(at("ro.zip").c_str(), 0444), 0);
    put("odd\nname.zip", "x");
    // The name holds ".zip" but does not end in it, so it must not pass for the extension ".ZIP".
    put("a.zipx", "x");
    struct {
        char const* what;
        disposal_request r;
        disposal_action action;
        // The error that carrying out will return, or 0. A refused file still has the action erase
        // and its Deleting line; only the attempt fails.
        int refused;
        char const* screen;
        // Differs from the screen text by a second blank before "Status".
        char const* log;
    } const cases[] = {
        { "damage", request("bad.zip"), disposal_action::erase, 0,
            "*** Deleting Bad File: 'bad.zip' Status: 2\n", "*** Deleting Bad File: 'bad.zip'  Status: 2\n" },
        { "no damage", request("bad.zip", 81), disposal_action::keep, 0,
            "*** Keeping Bad File: 'bad.zip' Status: 81\n", "*** Keeping Bad File: 'bad.zip'  Status: 81\n" },
        { "split set", request("split.zip"), disposal_action::keep, 0,
            "*** Keeping Bad File: 'split.zip' Status: 2\n",
            "*** Keeping Bad File: 'split.zip'  Status: 2\n" },
        { "read-only", request("ro.zip"), disposal_action::erase, EACCES,
            "*** Deleting Bad File: 'ro.zip' Status: 2\n", "*** Deleting Bad File: 'ro.zip'  Status: 2\n" },
        { "control byte in the name", request("odd\nname.zip"), disposal_action::erase, 0,
            "*** Deleting Bad File: 'odd?name.zip' Status: 2\n",
            "*** Deleting Bad File: 'odd?name.zip'  Status: 2\n" },
        { "another type's extension", request("a.zipx"), disposal_action::keep, 0,
            "*** Keeping Bad File: 'a.zipx' Status: 2\n", "*** Keeping Bad File: 'a.zipx'  Status: 2\n" },
    };
    for (auto const& c : cases) {
        disposal_plan plan;
        // An empty place asks for deletion, so target_fd has to stay -1 in every row.
        disposal_decide(plan, c.r, disposal_place {});
        EXPECT_EQ(plan.action, c.action) << c.what;
        EXPECT_EQ(plan.refused, c.refused) << c.what;
        EXPECT_EQ(plan.screen, c.screen) << c.what;
        EXPECT_EQ(plan.log, c.log) << c.what;
        EXPECT_EQ(plan.target_fd, -1) << c.what;
    }
}

// Status 2 alone would allow a removal, but an earlier good result or a file that is no longer the
// same one each prevents it, even with a place to move to.
TEST_F(DisposalPlanTest, KeepsWhatTheRuleKeepsWhateverElseHolds)
{
    put("bad.zip", "x");
    disposal_request earlier = request("bad.zip");
    earlier.earlier_good = true;
    disposal_request changed = request("bad.zip");
    changed.same_file = false;
    for (disposal_request const* r : { &earlier, &changed }) {
        disposal_plan plan;
        disposal_decide(plan, *r, moving_to("q"));
        EXPECT_EQ(plan.action, disposal_action::keep);
        EXPECT_EQ(plan.rule, removal_rule::keep);
        EXPECT_EQ(plan.screen, "*** Keeping Bad File: 'bad.zip' Status: 2\n");
        EXPECT_STREQ(plan.action_text(), "kept");
    }
    // A kept file makes nothing in the place.
    EXPECT_TRUE(std::filesystem::is_empty(at("q")));
}

// The limit's line comes once, before the first Keeping line it causes; a
// file the rule keeps anyway neither counts against it nor shows it.
TEST_F(DisposalPlanTest, RemovalLimitKeepsWithItsLineOnce)
{
    put("bad.zip", "x");
    put("split.zip", "x");
    put("split.z01", "x");
    // With limit 2 and 2 files already removed, the limit is reached: the comparison allows a
    // removal only while removed is below limit, as the request with removed 1 shows.
    disposal_request first = request("bad.zip");
    first.limit = 2;
    first.removed = 2;
    disposal_plan plan;
    disposal_decide(plan, first, disposal_place {});
    EXPECT_EQ(plan.rule, removal_rule::keep_at_limit);
    EXPECT_EQ(plan.screen, "*** Removal Limit Reached: 2\n*** Keeping Bad File: 'bad.zip' Status: 2\n");
    EXPECT_EQ(plan.log, "*** Removal Limit Reached: 2\n*** Keeping Bad File: 'bad.zip'  Status: 2\n");

    disposal_request later = first;
    // The plan does not remember that the line was shown; the caller has to say so in the next
    // request.
    later.limit_shown = true;
    disposal_plan again;
    disposal_decide(again, later, disposal_place {});
    EXPECT_EQ(again.screen, "*** Keeping Bad File: 'bad.zip' Status: 2\n");

    disposal_request below = first;
    below.removed = 1;
    disposal_plan go;
    disposal_decide(go, below, disposal_place {});
    EXPECT_EQ(go.action, disposal_action::erase);

    // Copied from first, so the limit is reached and its line not yet shown. The rule is still
    // plain keep, which means the split set is recognised ahead of the limit.
    disposal_request split = first;
    split.name = "split.zip";
    disposal_plan kept;
    disposal_decide(kept, split, disposal_place {});
    EXPECT_EQ(kept.rule, removal_rule::keep);
    EXPECT_EQ(kept.screen, "*** Keeping Bad File: 'split.zip' Status: 2\n");
}

TEST_F(DisposalPlanTest, CarriesOutADeleteAndReportsARefusal)
{
    put("bad.zip", "x");
    put("ro.zip", "x");
    ASSERT_EQ(::chmod(at("ro.zip").c_str(), 0444), 0);
    disposal_plan plan;
    disposal_decide(plan, request("bad.zip"), disposal_place {});
    EXPECT_STREQ(plan.action_text(), "deleted");
    EXPECT_EQ(disposal_carry_out(plan, dir_fd, "bad.zip"), 0);
    EXPECT_FALSE(exists("bad.zip"));
    // Gone before it could be removed: the system's error.
    EXPECT_EQ(disposal_carry_out(plan, dir_fd, "bad.zip"), ENOENT);

    disposal_plan refused;
    disposal_decide(refused, request("ro.zip"), disposal_place {});
    // Returns the refusal recorded in the plan and leaves the file in place.
    EXPECT_EQ(disposal_carry_out(refused, dir_fd, "ro.zip"), EACCES);
    EXPECT_TRUE(exists("ro.zip"));
    EXPECT_STREQ(refused.failed_text(), "delete_failed");
    EXPECT_EQ(
        disposal_failure_line(refused, "ro.zip", EACCES), "*** Delete Failed: 'ro.zip'  Permission denied\n");
}

// A move keeps the path below the test directory, never replaces a file in
// the place, and shows the target as the place was given.
TEST_F(DisposalPlanTest, MovePlansATargetBelowThePlace)
{
    put("bad.zip", "data");
    // create_directories returns true only if it made something, so this also confirms that the
    // place started empty.
    ASSERT_TRUE(std::filesystem::create_directories(at("q/a/b")));
    put("q/a/b/bad.zip", "older");
    disposal_request r = request("bad.zip");
    r.rel = "a/b/";
    disposal_plan plan;
    disposal_decide(plan, r, moving_to("q"));
    EXPECT_EQ(plan.action, disposal_action::move);
    // bad.zip is taken in q/a/b, so a number is added to the whole name. Only the target changes;
    // the lines still name the source as bad.zip.
    EXPECT_EQ(plan.target_name, "bad.zip.1");
    EXPECT_EQ(plan.target, "q/a/b/bad.zip.1");
    EXPECT_EQ(plan.screen, "*** Moving Bad File: 'bad.zip' to 'q/a/b/bad.zip.1' Status: 2\n");
    EXPECT_EQ(plan.log, "*** Moving Bad File: 'bad.zip' to 'q/a/b/bad.zip.1'  Status: 2\n");
    EXPECT_STREQ(plan.action_text(), "moved");
    // Nothing is moved by the plan alone.
    EXPECT_TRUE(exists("bad.zip"));
    EXPECT_EQ(disposal_carry_out(plan, dir_fd, "bad.zip"), 0);
    EXPECT_FALSE(exists("bad.zip"));
    EXPECT_EQ(slurp("q/a/b/bad.zip.1"), "data");
    EXPECT_EQ(slurp("q/a/b/bad.zip"), "older");

    // A place given with its "/" keeps just that one; missing directories are made.
    put("new.zip", "x");
    disposal_request fresh = request("new.zip");
    fresh.rel = "c/";
    disposal_plan made;
    // Deciding already creates q/c, as this plan is never carried out and the directory is still
    // expected. A plan that keeps its file must not do so.
    disposal_decide(made, fresh, moving_to("q/"));
    EXPECT_EQ(made.target, "q/c/new.zip");
    EXPECT_TRUE(std::filesystem::is_directory(at("q/c")));
}

TEST_F(DisposalPlanTest, MoveFailuresLeaveTheFile)
{
    put("ro.zip", "x");
    ASSERT_EQ(::chmod(at("ro.zip").c_str(), 0444), 0);
    disposal_plan refused;
    disposal_decide(refused, request("ro.zip"), moving_to("q"));
    EXPECT_EQ(refused.action, disposal_action::move);
    // The line announces the move although it will be refused, because it is written before the
    // attempt; the failure line follows afterwards.
    EXPECT_EQ(refused.screen, "*** Moving Bad File: 'ro.zip' to 'q/ro.zip' Status: 2\n");
    EXPECT_EQ(disposal_carry_out(refused, dir_fd, "ro.zip"), EACCES);
    EXPECT_TRUE(exists("ro.zip"));
    EXPECT_FALSE(exists("q/ro.zip"));
    EXPECT_STREQ(refused.failed_text(), "move_failed");
    EXPECT_EQ(
        disposal_failure_line(refused, "ro.zip", EACCES), "*** Move Failed: 'ro.zip'  Permission denied\n");

    // A directory that cannot be made below the place: its error, and the file stays.
    put("bad.zip", "x");
    // A regular file takes the name of the directory that rel asks for, so the directory can be
    // neither made nor opened.
    put("q/blocked", "a file where a directory would go");
    disposal_request r = request("bad.zip");
    r.rel = "blocked/";
    disposal_plan blocked;
    disposal_decide(blocked, r, moving_to("q"));
    // Deciding does not report the failure itself. It leaves target_fd at -1, stores the cause in
    // target_error and still fills in the target path for the messages.
    EXPECT_EQ(blocked.target_fd, -1);
    EXPECT_EQ(blocked.target, "q/blocked/bad.zip");
    int const error = disposal_carry_out(blocked, dir_fd, "bad.zip");
    // The exact error is left open; what counts is that carrying out returns the one stored while
    // deciding.
    EXPECT_NE(error, 0);
    EXPECT_EQ(error, blocked.target_error);
    EXPECT_TRUE(exists("bad.zip"));
}

} // namespace
