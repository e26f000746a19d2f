/*
 * Checks the steps that decide whether an archive may be removed, from a tester's exit status to
 * the final rule. status_means_damage reads a status in the light of the command that gave it, and
 * removal_allowed weighs a set of facts that already includes the damage finding. The extension
 * and split set helpers work on file names. The tests pass literal values and create no files, so
 * each step is checked apart from the others.
 */
#include "check/verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(StatusMeansDamageTest, FollowsEachTestersDocumentedCodes)
{
    // The program is recognised first, ignoring directory, case and .exe, and looking past nice or
    // timeout 600; only then does the number mean something. Thus 81 from nice unzip -t is no
    // damage, but unzipper and a quoted "unzip" are not recognised and 81 counts. For such unknown
    // testers 1 and 125 are damage, while 126, 127, 137 and -1 are not, as they can stem from a
    // failed start or a signal.
    struct {
        char const* command;
        // The same number can mean opposite things: 1 is damage for gzip but not for bzip2, and 2
        // the other way round. Names with @ have codes of their own, so 2 is damage for @gzip
        // though not for gzip -t.
        int status;
        bool damage;
    } const cases[] = {
        { "unzip -t", 2, true },
        { "unzip -t", 3, true },
        { "unzip -t", 9, true },
        { "unzip -t", 51, true },
        { "unzip -t", 1, false }, // a warning on a sound archive
        { "unzip -t", 81, false }, // a method it cannot decode
        { "unzip -t", 82, false }, // wrong password
        { "unzip -t", 10, false }, // its own usage error
        { "/usr/bin/unzip -tq", 2, true },
        { "UNZIP.EXE -t", 2, true },
        { "unzip.Exe -t", 81, false },
        { "nice unzip -t", 81, false },
        { "timeout 600 unzip -t", 2, true },
        { "zip -T", 2, true },
        { "zip -T", 3, true },
        { "zip -T", 8, false },
        { "7z t", 2, true },
        { "7z t", 1, false },
        { "7za t", 255, false },
        { "7zr t", 2, true },
        { "7zz t", 7, false },
        { "gzip -t", 1, true },
        { "gzip -t", 2, false },
        { "xz -t", 1, true },
        { "xz -t", 2, false },
        { "bzip2 -t", 2, true },
        { "bzip2 -t", 1, false },
        { "unrar t", 3, true },
        { "rar t", 13, true },
        { "unrar t", 2, false },
        { "tar -tf", 2, true },
        { "bsdtar -tf", 1, false },
        { "@zip", 2, true },
        { "@gzip", 2, true },
        { "@7z", 2, true },
        { "@xz", 81, false },
        { "@bzip2", 74, false },
        { "@zstd", 1, false },
        { "mytester", 1, true },
        { "mytester", 125, true },
        { "mytester", 126, false },
        { "mytester", 127, false },
        { "mytester", 128, false },
        { "mytester", 137, false },
        { "mytester", -1, false },
        { "mytester", 0, false },
        { "unzipper -t", 81, true },
        { "\"unzip\" -t", 81, true },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(status_means_damage(c.command, c.status), c.damage) << c.command << " status " << c.status;
    }
}

// The rule itself looks at facts only: every condition that keeps a file
// keeps it whatever the others say, the limit comes next, and a read-only
// file that would go is refused rather than kept.
TEST(RemovalAllowedTest, DecidesFromTheFactsAlone)
{
    removal_facts const nothing; // nothing known yet
    // Builds the combination that permits removal, then lets change alter it, so a row shows the
    // effect of just the facts it names. same_file is not set here, yet the first row expects
    // remove, so it has to be true by default.
    auto with = [&nothing](auto change) {
        removal_facts facts = nothing;
        facts.damage = true;
        facts.own_extension = true;
        change(facts);
        return facts;
    };
    // Rows with two facts pin the order of the checks. Read-only at the limit gives keep_at_limit,
    // not refuse; a last split part at the limit gives plain keep. The final row makes sure that
    // facts nobody filled in never lead to removal.
    struct {
        char const* what;
        removal_facts facts;
        removal_rule rule;
    } const cases[] = {
        { "damage, own type", with([](removal_facts&) {}), removal_rule::remove },
        { "no damage", with([](removal_facts& f) { f.damage = false; }), removal_rule::keep },
        { "another type's extension", with([](removal_facts& f) { f.own_extension = false; }),
            removal_rule::keep },
        { "an earlier type found it good", with([](removal_facts& f) { f.earlier_good = true; }),
            removal_rule::keep },
        { "last part of a split set", with([](removal_facts& f) { f.split_last = true; }),
            removal_rule::keep },
        { "not the file tested", with([](removal_facts& f) { f.same_file = false; }), removal_rule::keep },
        { "limit reached", with([](removal_facts& f) { f.at_limit = true; }), removal_rule::keep_at_limit },
        { "read-only", with([](removal_facts& f) { f.read_only = true; }), removal_rule::refuse },
        { "read-only at the limit", with([](removal_facts& f) {
             f.read_only = true;
             f.at_limit = true;
         }),
            removal_rule::keep_at_limit },
        { "kept by the rule at the limit", with([](removal_facts& f) {
             f.split_last = true;
             f.at_limit = true;
         }),
            removal_rule::keep },
        { "kept by the rule, read-only", with([](removal_facts& f) {
             f.earlier_good = true;
             f.read_only = true;
         }),
            removal_rule::keep },
        { "nothing known", nothing, removal_rule::keep },
    };
    for (auto const& c : cases)
        EXPECT_EQ(removal_allowed(c.facts), c.rule) << c.what;
}

TEST(RemovalAllowedTest, OwnExtensionIsTheWholeExtension)
{
    // What follows the last dot must match in full, ignoring case, and the dot in the given
    // extension is optional. So .Z does not match a.zip, a.zip.gz counts as gz, and an empty
    // extension or a name without a dot matches nothing.
    struct {
        char const* extension;
        char const* entry;
        bool own;
    } const cases[] = {
        { ".ZIP", "a.zip", true },
        { ".ZIP", "a.ZiP", true },
        { "ZIP", "a.zip", true },
        { ".ZIP", "b.tar.zip", true },
        { ".ZIP", "a.zipx", false },
        { ".Z", "a.zip", false },
        { "", "a.zip", false },
        { ".ZIP", "zip", false },
        { ".ZIP", "a.zip.gz", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_own_extension(c.extension, c.entry), c.own) << c.extension << " " << c.entry;
}

TEST(RemovalAllowedTest, SplitSetPartsOfAZipOnly)
{
    // The stem keeps its own case and only the last extension is replaced, so a.b.Zip gives
    // a.b.z01 and a.b.Z01. Both spellings are needed because they are different files where names
    // are case-sensitive.
    EXPECT_EQ(split_set_parts("set.zip"), (std::vector<std::string> { "set.z01", "set.Z01" }));
    EXPECT_EQ(split_set_parts("Set.ZIP"), (std::vector<std::string> { "Set.z01", "Set.Z01" }));
    EXPECT_EQ(split_set_parts("a.b.Zip"), (std::vector<std::string> { "a.b.z01", "a.b.Z01" }));
    // An empty list means there is no first part to look for: the name is itself a numbered part,
    // another format, or has no extension.
    EXPECT_TRUE(split_set_parts("set.z01").empty());
    EXPECT_TRUE(split_set_parts("set.7z").empty());
    EXPECT_TRUE(split_set_parts("zip").empty());
}

} // namespace
