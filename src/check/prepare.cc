#include "check/prepare.h"

#include "run/settings.h"
#include "run/spawn.h"

namespace {

// The longest path the system takes (PATH_MAX less its terminating NUL): a
// tester would answer "not found" for a longer one, which some report like
// damage.
constexpr std::size_t longest_path = 4095;

bool has_word(char const* command)
{
    for (; *command != '\0'; ++command) {
        if (!is_white(*command))
            return true;
    }
    return false;
}

} // namespace

prepared_test prepare_test(
    entry_test const& test, char const* command, builtin_format format, bool probe_builtin, bool proc_fd)
{
    prepared_test p;
    bool const builtin = format != builtin_format::none;
    if (!builtin || probe_builtin) {
        p.fd = platform_probe_at(test.dir->fd, test.name.c_str());
        if (p.fd < 0) {
            p.what = prepared_test::kind::locked;
            return p;
        }
    }
    if (builtin) {
        p.what = prepared_test::kind::builtin;
        return p;
    }
    // A type without a command would make the shell run the archive itself.
    if (!has_word(command)) {
        platform_close(p.fd);
        p.fd = -1;
        return p;
    }
    // The tester reaches the entry through the directory that was listed,
    // so a directory renamed meanwhile cannot make it judge another file.
    if (proc_fd) {
        p.argument = spawn_passed_path(test.name);
        p.pass_fd = test.dir->fd;
    } else {
        p.argument = test.dir->shown + test.name;
        p.check_identity = platform_fd_identity(p.fd, p.identity);
    }
    platform_close(p.fd);
    p.fd = -1;
    if (p.argument.size() > longest_path)
        return p;
    if (p.argument.find_first_of("*?[") != std::string::npos) {
        if (!platform_plain_link(p.argument, test.name, p.link)) {
            p.link.clear();
            return p;
        }
        p.argument = p.link;
    }
    p.what = prepared_test::kind::tester;
    return p;
}
