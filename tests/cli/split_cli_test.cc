// Large bzip2 and xz files through the program: one per processor, the
// processors left idle decode a file's blocks; the screen, the log and the
// status are those of a run of one test at a time.
#include "cli_support.h"
#include "tools.h"

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// The two built-ins, and no removal: the verdict alone is compared.
constexpr char config[] = "DELETE no\n"
                          "NAME Bzip2\nEXTENSION .BZ2\nTESTCOMMAND @bzip2\nOPTION b\nDEFAULT yes\nARCHIVER\n"
                          "NAME Xz\nEXTENSION .XZ\nTESTCOMMAND @xz\nOPTION x\nDEFAULT yes\n";

// Random letters in lines: about 1 MB of it compresses to 900 KB, in a
// dozen blocks of the sizes below.
std::string letters(std::size_t n)
{
    static char const alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 engine(21);
    std::string text;
    while (text.size() < n)
        text += text.size() % 77 == 76 ? '\n' : alphabet[engine() % 64];
    return text;
}

class SplitCliTest : public cli_test { };

TEST_F(SplitCliTest, LargeFilesGetTheSameVerdictsAtAnyN)
{
    SKIP_WITHOUT_TOOLS("bzip2", "xz");
    struct row {
        char const* name;
        char const* make; // from data to the archive named
        bool damaged; // a byte flipped in a middle block
        std::string screen;
        std::string log; // before the summary
        std::string summary;
    };
    std::vector<row> const rows = {
        { "a.bz2", "bzip2 -1 -c data > a.bz2", false, "Testing 'a.bz2'....Good File.\n", "Testing 'a.bz2'\n",
            "\nBzip2 Files: 1      \n" + totals(1, 1, 0) },
        { "a.bz2", "bzip2 -1 -c data > a.bz2", true, "Testing 'a.bz2'....Bad File.  Status: 2\n",
            "Testing 'a.bz2'....Bad File.  Status: 2\n\n", "\nBzip2 Files: 1      \n" + totals(1, 0, 1) },
        { "a.xz", "xz -T4 --block-size=131072 -c data > a.xz", false, "Testing 'a.xz'....Good File.\n",
            "Testing 'a.xz'\n", "\nXz   Files: 1      \n" + totals(1, 1, 0) },
        { "a.xz", "xz -T4 --block-size=131072 -c data > a.xz", true,
            "Testing 'a.xz'....Bad File.  Status: 2\n", "Testing 'a.xz'....Bad File.  Status: 2\n\n",
            "\nXz   Files: 1      \n" + totals(1, 0, 1) },
    };
    for (row const& r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.damaged ? ", damaged" : ", sound"));
        fresh();
        put_file(root + "/data", letters(1200 * 1000));
        ASSERT_EQ(std::system(("cd '" + root + "' && " + r.make).c_str()), 0);
        std::string archive = read_file(root + "/" + r.name);
        if (r.damaged)
            archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0x10);
        for (char const* jobs : { "1", "0" }) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            fresh();
            put_file(home + "/quillex.cfg", config);
            put_file(r.name, archive);
            run_result const got = run({ "-j", jobs });
            EXPECT_EQ(got.out, banner + r.screen + r.summary);
            EXPECT_EQ(got.err, "");
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(read_file("quillex.log"), log_begin + r.log + r.summary.substr(1) + log_end);
            EXPECT_EQ(read_file(r.name), archive);
        }
    }
}

} // namespace
