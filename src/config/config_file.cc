#include "config/config_file.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "report/text.h"
#include "run/platform.h"
#include "run/settings.h"

namespace {

constexpr int line_size = 125; // an input line: 124 characters and the terminator
constexpr std::size_t key_limit = 24;

// Splits line into its first two words. The key holds at most 24 characters;
// the rest of a longer first word is the value.
void split_line(char const* line, char (&key)[key_limit + 1], char (&value)[line_size])
{
    char const* p = line;
    while (is_white(*p))
        ++p;
    std::size_t n = 0;
    while (*p != '\0' && !is_white(*p) && n < key_limit)
        key[n++] = *p++;
    key[n] = '\0';
    while (is_white(*p))
        ++p;
    n = 0;
    while (*p != '\0' && !is_white(*p))
        value[n++] = *p++;
    value[n] = '\0';
}

// Ends the run when a key that needs a value has none.
void require_value(char const* key, char const* value)
{
    if (value[0] == '\0') {
        std::printf("Config Error: %s requires a value.\n", shown_name(key).c_str());
        platform_exit(1);
    }
}

// Ends the run when value is longer than the field it is meant for: a cut
// path or command would name another file or run another command.
void refuse_too_long(std::string_view value, std::size_t limit, char const* key)
{
    if (value.size() > limit) {
        std::printf("Config Error: %s is too long for option %s.\n", shown_name(value).c_str(),
            shown_name(key).c_str());
        platform_exit(1);
    }
}

// Upper-cases value in place and returns 1 for YES and 0 for NO; anything
// else ends the run with message, which is filled with the value and the key.
std::int16_t yes_no(char const* key, char* value, char const* message)
{
    str_upper(value);
    if (std::strcmp(value, "YES") == 0)
        return 1;
    if (std::strcmp(value, "NO") == 0)
        return 0;
    std::printf(message, shown_name(value).c_str(), shown_name(key).c_str());
    platform_exit(1);
}

// Reads value as a number from 0 to max into field; a missing, malformed or
// out-of-range number ends the run, the message quoting it as written.
void read_number(char const* key, char const* value, int max, int& field)
{
    require_value(key, value);
    if (!read_decimal(value, max, field)) {
        std::printf("Config Error: %s is not a valid value for option %s.\n", shown_name(value).c_str(),
            shown_name(key).c_str());
        platform_exit(1);
    }
}

// Reads value as a file or directory name, kept whole.
void read_path(char const* key, char const* value, std::string& field)
{
    require_value(key, value);
    refuse_too_long(value, max_path_value, key);
    field = value;
}

// The command of a TESTCOMMAND line: from position 12 of the line (its
// comment already cut) to its end, less the last character.
std::string_view test_command(char const* line)
{
    std::size_t const len = std::strlen(line);
    if (len <= 12)
        return {};
    return std::string_view(line + 12, len - 13);
}

// Applies one line's key and value; current is the index of the entry that
// the archiver keys fill.
void apply_line(char const* line, char const* key, char* value, int& current)
{
    archiver& entry = settings.archivers[current];
    if (std::strcmp(key, "DELETE") == 0) {
        require_value(key, value);
        settings.delete_bad = yes_no(key, value, "Config Error: %s is not a valid value for option %s.\n");
    } else if (std::strcmp(key, "DIR") == 0) {
        require_value(key, value);
        refuse_too_long(value, sizeof settings.dir - 1, key);
        char path[sizeof settings.dir + 1];
        copy_field(path, value);
        dir_slash(path);
        copy_field(settings.dir, path);
    } else if (std::strcmp(key, "LOGNAME") == 0) {
        require_value(key, value);
        refuse_too_long(value, sizeof settings.logname - 1, key);
        copy_field(settings.logname, value);
    } else if (std::strcmp(key, "LOGLEVEL") == 0) {
        require_value(key, value);
        if (value[1] != '\0' || value[0] < '0' || value[0] > '2') {
            std::printf("Config Error: %s is not a valid value for option %s.\n", shown_name(value).c_str(),
                shown_name(key).c_str());
            platform_exit(1);
        }
        settings.loglevel = static_cast<std::int16_t>(value[0] - '0');
    } else if (std::strcmp(key, "OVERWRITE") == 0) {
        require_value(key, value);
        settings.overwrite = yes_no(key, value, "Config Error: '%s' is not a valid value for option %s.\n");
    } else if (std::strcmp(key, "APPEND") == 0) {
        // No test for an empty value: it is refused as an invalid one.
        settings.append = yes_no(key, value, "Config Error: '%s' is not a valid value for option %s.\n");
    } else if (std::strcmp(key, "ARCHIVER") == 0) {
        ++current;
        if (current == max_archivers) {
            std::printf("Config Error:  Can not set more than %d archivers.\n", max_archivers);
            platform_exit(1);
        }
        settings.archivers[current] = archiver {};
        ++settings.archiver_count;
    } else if (std::strcmp(key, "DEFAULT") == 0) {
        require_value(key, value);
        if (yes_no(key, value, "Config Error:  %s is not a valid value for option %s.\n") == 1)
            settings.default_archiver = static_cast<std::int16_t>(current);
    } else if (std::strcmp(key, "NAME") == 0) {
        require_value(key, value);
        copy_field(entry.name, value);
    } else if (std::strcmp(key, "EXTENSION") == 0) {
        require_value(key, value);
        str_upper(value);
        copy_field(entry.extension, value);
    } else if (std::strcmp(key, "TESTCOMMAND") == 0) {
        require_value(key, value);
        std::string_view const command = test_command(line);
        refuse_too_long(command, sizeof entry.command - 1, key);
        copy_field(entry.command, command);
    } else if (std::strcmp(key, "OPTION") == 0) {
        require_value(key, value);
        entry.option = value[0];
    } else if (std::strcmp(key, "DOALL") == 0) {
        if (value[0] == '\0')
            return;
        settings.test_all = yes_no(key, value, "Config Error: %s is not a valid value for option %s.\n");
    } else if (std::strcmp(key, "RECURSIVE") == 0) {
        if (value[0] == '\0')
            return;
        settings.recursive = yes_no(key, value, "Config Error: %s is not a valid value for option %s.\n");
    } else if (std::strcmp(key, "JOBS") == 0) {
        read_number(key, value, max_jobs, extra.jobs);
    } else if (std::strcmp(key, "TIMELIMIT") == 0) {
        read_number(key, value, max_time_limit, extra.time_limit);
    } else if (std::strcmp(key, "QUARANTINE") == 0) {
        // Only names the place: DELETE or -D turns removal on.
        read_path(key, value, extra.quarantine);
    } else if (std::strcmp(key, "REPORT") == 0) {
        read_path(key, value, extra.report);
    } else if (std::strcmp(key, "BADEXIT") == 0) {
        require_value(key, value);
        extra.bad_exit = yes_no(key, value, "Config Error: %s is not a valid value for option %s.\n");
    } else if (std::strcmp(key, "QUIET") == 0) {
        require_value(key, value);
        extra.quiet = yes_no(key, value, "Config Error: %s is not a valid value for option %s.\n");
    } else if (std::strcmp(key, "MAXREMOVE") == 0) {
        read_number(key, value, max_remove_limit, extra.max_remove);
    } else if (std::strcmp(key, "MEMLIMIT") == 0) {
        read_number(key, value, max_mem_limit, extra.mem_limit);
    } else {
        std::printf("Config Error: Unrecognized option: %s", shown_name(key).c_str());
        platform_exit(1);
    }
}

struct file_closer {
    void operator()(std::FILE* stream) const
    {
        std::fclose(stream);
    }
};

} // namespace

void read_config_stream(std::FILE* stream)
{
    char line[line_size];
    int current = 0;
    bool in_comment = false; // the pieces read so far of this line hold a "#"
    for (;;) {
        // A cleared buffer holds no line end and no "#" but those just read,
        // whatever bytes the piece holds.
        std::memset(line, 0, sizeof line);
        if (!platform_read_line(line, line_size, stream))
            break;
        // A line longer than one input line comes in pieces: after a piece
        // that holds a "#", the rest of the line is comment, however far to
        // the right it reaches.
        bool const comment = in_comment;
        in_comment = (comment || std::memchr(line, '#', sizeof line) != nullptr)
            && std::memchr(line, '\n', sizeof line) == nullptr;
        if (comment)
            continue;
        if (line[0] == '#' || line[0] == '\n' || line[0] == ' ')
            continue;
        if (char* hash = std::strchr(line, '#'))
            *hash = '\0';
        char key[key_limit + 1];
        char value[line_size];
        split_line(line, key, value);
        str_upper(key);
        apply_line(line, key, value, current);
    }
}

void read_config()
{
    std::string candidates[3] = { "quillex.cfg" };
    int count = 1;
    // The whole value of each variable is used, never a cut one.
    for (char const* name : { "HOME", "QUILLEX" }) {
        if (char const* value = platform_getenv(name))
            candidates[count++] = std::string(value) + "/quillex.cfg";
    }
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<std::FILE, file_closer> stream(platform_open_text(candidates[i]));
        if (stream) {
            // Another user, or anyone at all, could have planted or changed it.
            if (!platform_owned_safely(stream.get())) {
                std::printf("Config Error: %s is owned by another user or writable by others.\n",
                    shown_name(candidates[i]).c_str());
                platform_exit(1);
            }
            read_config_stream(stream.get());
            return;
        }
    }
    std::fputs("quillex:  Config File not found.  Using default configuration.\n", stdout);
}
