// What the installed package ships: the example configuration works as it
// stands, with its built-in testers, and so do the outside testers it names;
// the Debian package holds it all and runs where it is unpacked.
#include "cli_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

extern char** environ;

namespace {

// "hello\n" compressed by zstd, with its checksum.
constexpr char good_zst[] = "\x28\xb5\x2f\xfd\x24\x06\x31\x00\x00\x68\x65\x6c\x6c\x6f\x0a\x53\x88\xbd\x91";
// A 7-Zip archive of one deflated member, h.txt.
constexpr char good_7z[] = "\x37\x7a\xbc\xaf\x27\x1c\x00\x03\x05\x46\x4c\x0e\x13\x00\x00\x00\x00\x00\x00\x00"
                           "\x38\x00\x00\x00\x00\x00"
                           "\x00\x00\x3a\x13\x38\xf1\xcb\x48\xcd\xc9\xc9\xd7\x51\x28\x4e\x2d\x4b\xcd\x53\xa8"
                           "\xca\x2c\xe0\x02\x00\x01"
                           "\x04\x06\x00\x01\x09\x13\x00\x07\x0b\x01\x00\x01\x03\x04\x01\x08\x0c\x11\x00\x08"
                           "\x0a\x01\xce\x3d\xaf\xcb"
                           "\x00\x00\x05\x01\x11\x0d\x00\x68\x00\x2e\x00\x74\x00\x78\x00\x74\x00\x00\x00\x15"
                           "\x06\x01\x00\x20\x80\xa4"
                           "\x81\x00\x00";

// The example with every commented outside tester whose program is on the
// test's PATH put in place of the built-in above it; programs gets the
// programs that were put in, alternatives the number of commented testers.
std::string with_outside_testers(
    std::string const& example, std::set<std::string>& programs, int& alternatives)
{
    std::string const built_in = "TESTCOMMAND @";
    std::string const outside = "# TESTCOMMAND ";
    std::stringstream in(example);
    std::string out;
    std::string previous;
    std::string line;
    bool have_previous = false;
    while (std::getline(in, line)) {
        if (have_previous && previous.starts_with(built_in) && line.starts_with(outside)) {
            ++alternatives;
            std::string const command = line.substr(outside.size());
            std::string const program = command.substr(0, command.find(' '));
            if (missing_tool({ program }).empty()) {
                programs.insert(program);
                previous = "# " + previous;
                line = line.substr(2);
            }
        }
        if (have_previous)
            out += previous + "\n";
        previous = line;
        have_previous = true;
    }
    if (have_previous)
        out += previous + "\n";
    return out;
}

class PackageTest : public cli_test {
protected:
    // One sound file of each of the example's six types and a truncated gzip
    // file; returns the expected stdout of "-D -l 0" with gzip's bad status.
    std::string put_collection(int gzip_bad_status)
    {
        std::string const data = QUILLEX_TEST_DATA;
        put_good_zip("a.zip");
        put_file("b.gz", read_file(data + "/good.gz"));
        put_file("c.tar.bz2", read_file(data + "/good.bz2"));
        put_file("d.xz", read_file(data + "/good.xz"));
        put_file("e.gz", read_file(data + "/good.gz").substr(0, 20));
        put_file("f.zst", std::string(good_zst, sizeof good_zst - 1));
        put_file("g.7z", std::string(good_7z, sizeof good_7z - 1));
        std::string const status = std::to_string(gzip_bad_status);
        std::map<std::string, std::string> const lines = {
            { "a.zip", "Testing 'a.zip'....Good File.\n" },
            { "b.gz", "Testing 'b.gz'....Good File.\n" },
            { "c.tar.bz2", "Testing 'c.tar.bz2'....Good File.\n" },
            { "d.xz", "Testing 'd.xz'....Good File.\n" },
            { "e.gz",
                "Testing 'e.gz'....Bad File.  Status: " + status
                    + "\n*** Deleting Bad File: 'e.gz' Status: " + status + "\n" },
            { "f.zst", "Testing 'f.zst'....Good File.\n" },
            { "g.7z", "Testing 'g.7z'....Good File.\n" },
        };
        return banner + in_listing_order(lines)
            + "\nZip  Files: 1      Gzip Files: 2      Bzip2 Files: 1      Xz   Files: 1      Zstd Files: 1  "
              "    "
              "7z   Files: 1      \n"
              "Total Files: 7     Total Good: 6      Total Bad: 1       Total Deleted: 1  \n";
    }

    std::set<std::string> const left
        = { "quillex.cfg", "a.zip", "b.gz", "c.tar.bz2", "d.xz", "f.zst", "g.7z" };
    std::string const example = read_file(std::string(QUILLEX_DOC_DIR) + "/quillex.cfg.example");
};

TEST_F(PackageTest, ExampleConfigurationTestsEachOfItsTypesWithTheBuiltInTesters)
{
    put_file("quillex.cfg", example);
    std::string const expected = put_collection(2);
    // An empty PATH: the example as shipped needs no outside program.
    run_result const r = run({ "-D", "-l", "0" }, { { "PATH", "" } });
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(), left);
}

TEST_F(PackageTest, OutsideTestersNamedInTheExampleGiveTheSameVerdicts)
{
    // unzip and gzip judge the two files whose statuses the expected text names.
    SKIP_WITHOUT_TOOLS("unzip", "gzip");
    char const* const path_list = std::getenv("PATH");
    ASSERT_NE(path_list, nullptr);
    std::set<std::string> programs;
    int alternatives = 0;
    put_file("quillex.cfg", with_outside_testers(example, programs, alternatives));
    EXPECT_EQ(alternatives, 6);
    EXPECT_TRUE(programs.contains("unzip") && programs.contains("gzip"));
    std::string const expected = put_collection(1);
    run_result const r = run({ "-D", "-l", "0" }, { { "PATH", path_list } });
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(), left);
}

// Runs argv, looked up along the test's PATH, in dir with standard input on
// the null device; what it wrote and its status.
run_result run_tool(std::vector<std::string> argv, std::string const& dir)
{
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> args = c_strings(argv);
    pid_t pid = -1;
    int const failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (failed != 0) {
        ::close(out[0]);
        ::close(err[0]);
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(failed);
        return run_result();
    }
    return collect(pid, out[0], err[0], std::chrono::seconds(120));
}

// The package names of a Depends or Recommends field, alternatives and
// version constraints aside.
std::set<std::string> package_names(std::string const& field)
{
    std::set<std::string> names;
    std::string name;
    bool in_version = false;
    for (char const c : field + ",") {
        if (c == '(')
            in_version = true;
        else if (c == ')')
            in_version = false;
        else if (!in_version && (c == ',' || c == '|' || c == ' ' || c == '\n')) {
            if (!name.empty())
                names.insert(name);
            name.clear();
        } else if (!in_version)
            name += c;
    }
    return names;
}

// The package of this build, unpacked with dpkg -x into a scratch root:
// everything it ships is in its place, it depends on the libraries the
// program needs at run time, and the unpacked program checks the samples with
// the unpacked example configuration, needing no other program.
TEST_F(PackageTest, DebianPackageUnpackedChecksTheSamples)
{
    // cpack finds the libraries' packages with file, dpkg-shlibdeps and dpkg-query.
    SKIP_WITHOUT_TOOLS("cpack", "dpkg", "dpkg-deb", "dpkg-query", "dpkg-shlibdeps", "file");
    namespace fs = std::filesystem;
    std::string const packages = root + "/packages";
    run_result const made
        = run_tool({ "cpack", "-G", "DEB", "--config", std::string(QUILLEX_BUILD_DIR) + "/CPackConfig.cmake",
                       "-B", packages },
            root);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::vector<std::string> debs;
    for (fs::directory_entry const& e : fs::directory_iterator(packages)) {
        if (e.path().extension() == ".deb")
            debs.push_back(e.path().string());
    }
    ASSERT_EQ(debs.size(), 1u);

    run_result const fields = run_tool({ "dpkg-deb", "--field", debs[0], "Depends" }, root);
    ASSERT_EQ(fields.status, 0) << fields.err;
    std::set<std::string> const depends = package_names(fields.out);
    // Ubuntu 24.04 names some of them with t64.
    for (std::string const library : { "libbz2-1.0", "liblzma5", "libzstd1", "libdeflate0", "libisal2" })
        EXPECT_TRUE(depends.contains(library) || depends.contains(library + "t64"))
            << library << " in " << fields.out;
    run_result const recommends = run_tool({ "dpkg-deb", "--field", debs[0], "Recommends" }, root);
    EXPECT_EQ(package_names(recommends.out), std::set<std::string> { "unzip" }) << recommends.out;

    std::string const unpacked = root + "/unpacked";
    run_result const unpack = run_tool({ "dpkg", "-x", debs[0], unpacked }, root);
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    for (std::string const program : { "usr/bin/quillex", "usr/bin/quillex-cluster" })
        EXPECT_EQ(::access((unpacked + "/" + program).c_str(), X_OK), 0) << program;
    for (std::string const file : { "usr/share/man/man1/quillex.1", "usr/share/man/man1/quillex-cluster.1",
             "usr/share/doc/quillex/quillex.cfg.example", "usr/share/doc/quillex/quillex.service",
             "usr/share/doc/quillex/quillex.timer", "usr/share/bash-completion/completions/quillex" }) {
        struct stat st;
        EXPECT_TRUE(
            ::stat((unpacked + "/" + file).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            << file;
    }

    std::set<std::string> names = { "quillex.cfg" };
    for (fs::directory_entry const& e : fs::directory_iterator(QUILLEX_SAMPLES_DIR)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        put_file(e.path().filename().string(), bytes.str());
        names.insert(e.path().filename().string());
    }
    put_file("quillex.cfg", read_file(unpacked + "/usr/share/doc/quillex/quillex.cfg.example"));
    program = unpacked + "/usr/bin/quillex";
    run_result const r = run({ "-d", "-l", "0" }, { { "PATH", "" } });
    EXPECT_EQ(r.out,
        banner
            + in_listing_order({
                { "damaged.zip", "Testing 'damaged.zip'....Bad File.  Status: 2\n" },
                { "good.zip", "Testing 'good.zip'....Good File.\n" },
                { "notes.txt.gz", "Testing 'notes.txt.gz'....Good File.\n" },
                { "numbers.txt.xz", "Testing 'numbers.txt.xz'....Bad File.  Status: 2\n" },
            })
            + "\nZip  Files: 2      Gzip Files: 1      Xz   Files: 1      \n"
              "Total Files: 4     Total Good: 2      Total Bad: 2  \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(), names);
}

} // namespace
