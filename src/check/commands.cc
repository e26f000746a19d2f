#include "check/commands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "check/builtin/builtin.h"
#include "run/platform.h"
#include "run/settings.h"
#include "run/shell.h"
#include "run/spawn.h"

namespace {

// The longest candidate path that is looked at: the tester search has
// always built its candidates in a buffer of the classic 260-character path
// limit, terminator included, and passes over a PATH entry or a word that
// would not fit rather than probing a cut name. Kept, so that which testers
// are found does not change.
constexpr std::size_t max_candidate = 259;

constexpr char const* program_extensions[] = { ".com", ".exe", ".cmd" };

bool is_separator(char c)
{
    return c == '\\' || c == '/' || c == ':';
}

// The first word of command, taken literally: quotes are part of it.
std::string first_word(char const* command)
{
    while (is_white(*command))
        ++command;
    char const* end = command;
    while (*end != '\0' && !is_white(*end))
        ++end;
    return std::string(command, end);
}

// True when command holds more than its first word.
bool has_more_words(char const* command)
{
    while (is_white(*command))
        ++command;
    while (*command != '\0' && !is_white(*command))
        ++command;
    while (is_white(*command))
        ++command;
    return *command != '\0';
}

} // namespace

builtin_format command_builtin(char const* command)
{
    return builtin_named(first_word(command).c_str());
}

void check_commands()
{
    for (std::int16_t i = 0; i < settings.archiver_count; ++i) {
        char const* command = settings.archivers[i].command;
        std::string const word = first_word(command);
        if (word.empty())
            continue;
        // A built-in tester needs no program and no shell, and takes no further words.
        if (word[0] == '@') {
            if (builtin_named(word.c_str()) == builtin_format::none) {
                std::printf("Error: '%s' not recognized as an operable command.  Exiting.\n", word.c_str());
                platform_exit(1);
            }
            if (has_more_words(command)) {
                std::printf("Error: '%s' is not a valid command line.  Exiting.\n", command);
                platform_exit(1);
            }
            continue;
        }
        if (find_command(word.c_str()) > 0) {
            std::printf("Error: '%s' not recognized as an operable command.  Exiting.\n", word.c_str());
            platform_exit(1);
        }
        // A shell syntax error would give every file a status that reads as damage.
        if (!command_parses(command)) {
            std::printf("Error: '%s' is not a valid command line.  Exiting.\n", command);
            platform_exit(1);
        }
    }
}

int find_command(char const* word)
{
    return search_path(word, platform_getenv("PATH")) != 0 ? 0 : 2;
}

int search_path(char const* word, char const* path_list)
{
    int found = probe_dir("", word);
    // A word with a directory part is only looked for at that place.
    if (path_list == nullptr || std::strpbrk(word, "/\\:") != nullptr)
        return found;
    char const* p = path_list;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0')
            break;
        char const* end = std::strchr(p, ':');
        if (end == nullptr)
            end = p + std::strlen(p);
        char const* last = end;
        while (last > p && (last[-1] == ' ' || last[-1] == '\t'))
            --last;
        std::size_t const len = static_cast<std::size_t>(last - p);
        // Every entry is probed, also after a hit.
        if (len > 0 && len <= max_candidate)
            found |= probe_dir(std::string(p, len).c_str(), word);
        if (*end == '\0')
            break;
        p = end + 1;
    }
    return found;
}

int probe_dir(char const* directory, char const* word)
{
    std::size_t const dir_len = std::strlen(directory);
    if (dir_len > max_candidate)
        return 0;
    std::string candidate = directory;
    if (!candidate.empty() && !is_separator(candidate.back())) {
        if (candidate.size() >= max_candidate)
            return 0;
        candidate += '/';
    }
    if (candidate.size() + std::strlen(word) > max_candidate)
        return 0;
    candidate += word;

    // Programs here carry no extension, so the candidate itself is always tried.
    int found = platform_readable(candidate.c_str()) ? 1 : 0;
    if (!candidate.empty() && candidate.back() == '.')
        return found;
    if (candidate.size() + 4 > max_candidate)
        return found;
    for (char const* extension : program_extensions) {
        if (platform_readable((candidate + extension).c_str()))
            found = 1;
    }
    return found;
}

bool command_parses(char const* command)
{
    if (shell_binds_to_path(command))
        return false;
    // A plain command runs without a shell, so no shell has to read it.
    if (shell_plain_command(command, platform_getenv("COMSPEC")))
        return true;
    std::string program;
    std::string sw;
    shell_interpreter(platform_getenv("COMSPEC"), program, sw);
    if (sw != "-c")
        return true;
    int const status = spawn_run({ program, "-n", "-c", shell_command_line(command, "/quillex-sample.zip") });
    // An interpreter that cannot be started says nothing about the command.
    return status == 0 || status == -1;
}
