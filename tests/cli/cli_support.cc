#include "cli_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(std::string const& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Adds the owner's read, write and search bits to top and what lies below it, since entries cannot
// be removed from a directory without write and search permission.
void make_writable(fs::path const& top)
{
    std::error_code ec;
    fs::permissions(top, fs::perms::owner_all, fs::perm_options::add, ec);
    if (!fs::is_directory(fs::symlink_status(top, ec)))
        return;
    for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
         it != end; it.increment(ec)) {
        if (ec)
            break;
        // A directory gets its bits here before the increment above tries to descend into it.
        // Links are left out because fs::permissions would follow them and change the target,
        // which may lie outside the tree.
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

// Removes name below the directory parent and all it holds, relative to
// descriptors, so that paths past the system's limit go too.
void remove_at(int parent, char const* name)
{
    // O_NOFOLLOW and O_DIRECTORY make the open fail on links and plain files, so a link is itself
    // unlinked below and what it points to stays.
    int const fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name, 0);
        return;
    }
    DIR* d = ::fdopendir(fd);
    // The names are gathered first, so that the directory is not changed while readdir still walks
    // it.
    std::vector<std::string> names;
    while (dirent const* e = ::readdir(d)) {
        std::string const n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    // The descriptor now belongs to the DIR stream: it serves the recursion here and is closed by
    // closedir, so it needs no close of its own. One descriptor stays open for each level of
    // depth.
    for (std::string const& n : names)
        remove_at(fd, n.c_str());
    ::closedir(d);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace

// Tells tests when they run with an effective user whom permission bits do not hold back.
bool running_as_root()
{
    return ::geteuid() == 0;
}

// QUILLEX_BIN names the program to test; unset or empty, it leaves the built-in default.
std::string quillex_bin()
{
    char const* bin = std::getenv("QUILLEX_BIN");
    return bin != nullptr && bin[0] != '\0' ? bin : QUILLEX_BIN_DEFAULT;
}

// The first directory on PATH with an executable entry of that name, or an empty string. Empty
// PATH entries, which a shell takes as the current directory, are passed over.
std::string program_dir(std::string const& program)
{
    char const* path = std::getenv("PATH");
    std::stringstream list(path != nullptr ? path : "/usr/bin:/bin");
    std::string entry;
    while (std::getline(list, entry, ':')) {
        if (!entry.empty() && ::access((entry + "/" + program).c_str(), X_OK) == 0)
            return entry;
    }
    return "";
}

// Looked up once and kept for the whole process, so later changes to PATH have no effect on it.
std::string unzip_dir()
{
    static std::string const dir = [] {
        std::string const found = program_dir("unzip");
        return found.empty() ? std::string("/usr/bin") : found;
    }();
    return dir;
}

// Builds a null-terminated array as argv and envp need it. The pointers lead into strings, which
// must outlive the result and stay unchanged while it is used.
std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Tries done before looking at the clock, so the condition is tested at least once even with a
// limit of zero; after that about every 10 ms.
bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string replace_at(std::string const& text, std::string const& with)
{
    std::string out;
    for (char const c : text) {
        if (c == '@')
            out += with;
        else
            out += c;
    }
    return out;
}

// Fills up to three columns on the right: 7 becomes "7" and two spaces, while 1234 stays as it is.
std::string pad(int n)
{
    std::string s = std::to_string(n);
    return s + std::string(s.size() < 3 ? 3 - s.size() : 0, ' ');
}

// A negative removed leaves out the last column; zero still prints it.
std::string totals(int files, int good, int bad, int removed, std::string const& removed_as)
{
    std::string text
        = "Total Files: " + pad(files) + "   Total Good: " + pad(good) + "    Total Bad: " + pad(bad);
    if (removed >= 0)
        text += "     Total " + removed_as + ": " + pad(removed);
    return text + "\n";
}

void cli_test::SetUp()
{
    // mkdtemp writes the name it chose over the X's in this string, and root is set only once that
    // has succeeded, so TearDown can tell from an empty root that there is nothing to remove.
    std::string templ = (fs::temp_directory_path() / "quillex-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr) << std::strerror(errno);
    root = templ;
    work = root + "/work";
    home = root + "/home";
    bin = root + "/bin";
    for (std::string const& d : { work, home, bin })
        fs::create_directory(d);
}

void cli_test::TearDown()
{
    if (root.empty())
        return;
    // Deep chains go first, and by descriptor: make_writable below works with whole paths, which
    // the system refuses at this length. They are removed even when the rest of the tree is kept.
    if (!deep_chains.empty()) {
        int const fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            for (std::string const& name : deep_chains)
                remove_at(fd, name.c_str());
            ::close(fd);
        }
        deep_chains.clear();
    }
    // Keeps the tree of a failed test for a look afterwards, if the variable is set to anything at
    // all.
    if (HasFailure() && std::getenv("QUILLEX_KEEP_TMP") != nullptr) {
        std::fprintf(stderr, "kept %s\n", root.c_str());
        return;
    }
    make_writable(root);
    std::error_code ec;
    fs::remove_all(root, ec);
}

// Gives a test that goes through several cases a new, empty tree for the next one; root and the
// paths below it change.
void cli_test::fresh()
{
    TearDown();
    SetUp();
}

// Names are relative to work unless they begin with a slash, which is how put_tester reaches bin
// through put_file.
std::string cli_test::path(std::string const& name) const
{
    return !name.empty() && name[0] == '/' ? name : work + "/" + name;
}

void cli_test::put_file(std::string const& name, std::string const& bytes)
{
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << name;
}

void cli_test::put_good_zip(std::string const& name)
{
    put_file(name, slurp(std::string(QUILLEX_TEST_DATA) + "/good.zip"));
}

// Only the first 60 bytes of the good archive, which cuts off the end-of-archive record that a zip
// file closes with.
void cli_test::put_bad_zip(std::string const& name)
{
    put_file(name, slurp(std::string(QUILLEX_TEST_DATA) + "/good.zip").substr(0, 60));
}

void cli_test::put_dir(std::string const& name)
{
    fs::create_directories(path(name));
}

void cli_test::put_symlink(std::string const& name, std::string const& target)
{
    ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << std::strerror(errno);
}

void cli_test::make_read_only(std::string const& name)
{
    struct stat st;
    ASSERT_EQ(::lstat(path(name).c_str(), &st), 0);
    // Clears the owner's write bit alone and masks off the file type that st_mode also carries:
    // 0100644 becomes 0444.
    ASSERT_EQ(::chmod(path(name).c_str(), st.st_mode & ~S_IWUSR & 07777), 0);
}

// Entries are made in the order given, so a directory must come before what lies in it. The kinds
// are d for a directory, g and b for a good and a bad zip, f for a text file and l for a link.
void cli_test::lay_out(std::vector<layout_entry> const& layout)
{
    for (layout_entry const& e : layout) {
        switch (e.kind) {
        case 'd':
            put_dir(e.name);
            break;
        case 'g':
            put_good_zip(e.name);
            break;
        case 'b':
            put_bad_zip(e.name);
            break;
        case 'f':
            put_file(e.name, "text\n");
            break;
        case 'l':
            put_symlink(e.name, e.target);
            break;
        default:
            ADD_FAILURE() << "no such layout kind: " << e.kind;
        }
    }
}

// Nests directories of the same name until the full path has at least 4096 characters, more than
// Linux takes in one path. With a top of 29 characters and a name of 200, the first directory
// makes 230 and each further one adds 201, so 20 more bring it to 4250.
std::string cli_test::put_deep_chain(std::string const& name)
{
    // Noted before anything is made, so that TearDown also removes a chain that was left half
    // built.
    deep_chains.push_back(name);
    put_dir(name);
    std::string deep = top() + "/" + name;
    int fd = ::open(path(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    while (fd >= 0 && deep.size() <= 4095) {
        // Each step names a single component relative to the directory above, so no call ever gets
        // the long path.
        EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        int const next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(next, 0);
        ::close(fd);
        fd = next;
        deep += "/" + name;
    }
    if (fd >= 0)
        ::close(fd);
    return deep;
}

// Puts a shell script into bin, which comes first on the child's PATH and so hides a program of
// the same name in unzip's directory.
void cli_test::put_tester(std::string const& name, std::string const& body)
{
    std::string const file = bin + "/" + name;
    put_file(file, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
}

std::string cli_test::read_file(std::string const& name) const
{
    return slurp(path(name));
}

// Looks at the entry itself, so a link whose target is gone still counts as existing.
bool cli_test::exists(std::string const& name) const
{
    struct stat st;
    return ::lstat(path(name).c_str(), &st) == 0;
}

// The work directory with links resolved, as on systems where the temporary directory is reached
// through one.
std::string cli_test::top() const
{
    return fs::canonical(work).string();
}

std::string cli_test::at_work(std::string const& text) const
{
    return replace_at(text, top());
}

// A set, so that two snapshots compare equal whatever order the directories are read in.
// Directories that may not be read are passed over along with their contents.
std::set<std::string> cli_test::snapshot(std::string const& dir) const
{
    std::set<std::string> names;
    fs::path const top = dir.empty() ? fs::path(work) : fs::path(path(dir));
    std::error_code ec;
    for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
         it != end; it.increment(ec)) {
        if (ec)
            break;
        names.insert(fs::relative(it->path(), top).string());
    }
    return names;
}

// Names come in the order the file system gives them, unsorted, and in_listing_order depends on
// that.
std::vector<std::string> cli_test::listing(std::string const& dir) const
{
    std::vector<std::string> names;
    for (fs::directory_entry const& e :
        fs::directory_iterator(dir.empty() ? fs::path(work) : fs::path(path(dir))))
        names.push_back(e.path().filename().string());
    return names;
}

// Builds the output expected from a program that takes entries in directory order: with a listing
// of b, a and the texts a="1", b="2" the result is "21". Texts for names not in the directory add
// nothing.
std::string cli_test::in_listing_order(std::map<std::string, std::string> const& texts) const
{
    std::string joined;
    for (std::string const& name : listing()) {
        auto const it = texts.find(name);
        if (it != texts.end())
            joined += it->second;
    }
    return joined;
}

// The child gets these variables and nothing else from the test's own environment, apart from the
// sanitizer options and library path passed on below.
std::vector<std::string> cli_test::environment(std::map<std::string, std::string> const& env) const
{
    std::map<std::string, std::string> vars = {
        { "PATH", bin + ":" + unzip_dir() },
        { "HOME", home },
        { "LC_ALL", "C" },
    };
    for (char const* pass :
        { "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "LD_LIBRARY_PATH" }) {
        if (char const* v = std::getenv(pass))
            vars[pass] = v;
    }
    // The caller's values come last and so win over the defaults. The value "\x01" removes a
    // variable, which an empty value would leave set.
    for (auto const& [k, v] : env) {
        if (v == "\x01")
            vars.erase(k);
        else
            vars[k] = v;
    }
    std::vector<std::string> env_text;
    for (auto const& [k, v] : vars)
        env_text.push_back(k + "=" + v);
    return env_text;
}

// Takes over out and err and closes them; err may be -1 when both streams share one pipe. Both are
// read in turn as data arrives, since a child blocked on one full pipe would never finish writing
// the other.
run_result collect(pid_t pid, int out, int err, std::chrono::seconds limit)
{
    run_result result;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    // poll passes over entries with a negative descriptor, which serves both the merged case and
    // streams that have ended.
    pollfd fds[2] = { { out, POLLIN, 0 }, { err, POLLIN, 0 } };
    std::string* sinks[2] = { &result.out, &result.err };
    int open_count = 0;
    for (pollfd const& p : fds)
        open_count += p.fd >= 0 ? 1 : 0;
    while (open_count > 0) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP,
            // and the read of 0 bytes is what marks the end.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            ssize_t const n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // Closes what is still open when the loop was left early, by the time limit or a failed poll.
    for (pollfd& p : fds) {
        if (p.fd >= 0)
            ::close(p.fd);
    }
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) { }
    if (WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        result.signal = WTERMSIG(wait_status);
    // These fail the test without ending it, so the caller still gets the output collected so far.
    EXPECT_FALSE(result.timed_out) << "the run did not end within " << limit.count() << " s";
    EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
    return result;
}

run_result cli_test::run(std::vector<std::string> const& args, std::map<std::string, std::string> const& env,
    std::string const* stdin_bytes, std::string const& cwd)
{
    return run_program(args, env, stdin_bytes, cwd, false);
}

// Sends both output streams into one pipe, which keeps their lines in the order written; the
// result has everything in out and nothing in err.
run_result cli_test::run_merged(std::vector<std::string> const& args)
{
    return run_program(args, {}, nullptr, "work", true);
}

// Returns without waiting, or gives -1 and a test failure if the program cannot start. The caller
// keeps its descriptors and has to close them and reap the child. A negative in means standard
// input from /dev/null.
pid_t cli_test::start_background(std::vector<std::string> const& args, int out, int err,
    std::map<std::string, std::string> const& env, int in, std::string const& cwd)
{
    std::vector<std::string> env_text = environment(env);
    std::vector<char*> envp = c_strings(env_text);

    std::string const program = this->program.empty() ? quillex_bin() : this->program;
    // The program sees this name as its argv[0], whatever path it is started from.
    std::vector<std::string> argv_text = { "quillex" };
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv = c_strings(argv_text);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry close-on-exec, so the child keeps 0, 1 and 2 while the
    // pipe ends they came from close at exec.
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    std::string const dir = root + "/" + cwd;
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, hence strerror on its result.
    int const failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(failed);
        return -1;
    }
    return pid;
}

run_result cli_test::run_program(std::vector<std::string> const& args,
    std::map<std::string, std::string> const& env, std::string const* stdin_bytes, std::string const& cwd,
    bool merged)
{
    int out_pipe[2], err_pipe[2] = { -1, -1 }, in_pipe[2] = { -1, -1 };
    // Close-on-exec keeps the parent's ends out of the child. If the child held the write end of
    // its own input pipe, its standard input would never end.
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    if (!merged) {
        EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    }
    if (stdin_bytes != nullptr) {
        EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
    }
    pid_t const pid = start_background(args, out_pipe[1], merged ? out_pipe[1] : err_pipe[1], env,
        stdin_bytes != nullptr ? in_pipe[0] : -1, cwd);
    ::close(out_pipe[1]);
    // The parent's write ends must be closed before collect, which otherwise would see no end of
    // output and wait until its limit.
    if (!merged)
        ::close(err_pipe[1]);
    if (stdin_bytes != nullptr)
        ::close(in_pipe[0]);
    if (pid < 0) {
        ::close(out_pipe[0]);
        if (!merged)
            ::close(err_pipe[0]);
        if (stdin_bytes != nullptr)
            ::close(in_pipe[1]);
        return run_result();
    }
    if (stdin_bytes != nullptr) {
        // Small inputs fit the pipe; a reader that stops early must not hang the test.
        signal(SIGPIPE, SIG_IGN);
        ssize_t const n = ::write(in_pipe[1], stdin_bytes->data(), stdin_bytes->size());
        (void)n;
        ::close(in_pipe[1]);
    }
    return collect(pid, out_pipe[0], err_pipe[0], std::chrono::seconds(120));
}
