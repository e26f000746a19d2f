// What the installed package ships: the example configuration works as it stands.
#include "cli_support.h"

#include <map>
#include <string>

namespace {

class PackageTest : public cli_test {};

TEST_F(PackageTest, ExampleConfigurationTestsEachOfItsTypesWithTheRealTools)
{
    put_file("quillex.cfg", read_file(std::string(QUILLEX_DOC_DIR) + "/quillex.cfg.example"));
    std::string const data = QUILLEX_TEST_DATA;
    put_good_zip("a.zip");
    put_file("b.gz", read_file(data + "/good.gz"));
    put_file("c.tar.bz2", read_file(data + "/good.bz2"));
    put_file("d.xz", read_file(data + "/good.xz"));
    put_file("e.gz", read_file(data + "/good.gz").substr(0, 20));
    std::map<std::string, std::string> const lines = {
        {"a.zip", "Testing 'a.zip'....Good File.\n"},
        {"b.gz", "Testing 'b.gz'....Good File.\n"},
        {"c.tar.bz2", "Testing 'c.tar.bz2'....Good File.\n"},
        {"d.xz", "Testing 'd.xz'....Good File.\n"},
        {"e.gz", "Testing 'e.gz'....Bad File.  Status: 1\n*** Deleting Bad File: 'e.gz' Status: 1\n"},
    };
    std::string const expected = banner + in_listing_order(lines);
    run_result const r = run({"-D", "-l", "0"});
    EXPECT_EQ(r.out, expected + "\nZip  Files: 1      Gzip Files: 2      Bzip2 Files: 1      Xz   Files: 1      \n"
        "Total Files: 5     Total Good: 4      Total Bad: 1       Total Deleted: 1  \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(), (std::set<std::string>{"quillex.cfg", "a.zip", "b.gz", "c.tar.bz2", "d.xz"}));
}

} // namespace
