/*
 * Defines the run's global state and its built-in defaults, with small helpers for text, paths,
 * numbers and counters. set_defaults fills the text fields through copy_field, which cuts and
 * terminates them; the other helpers keep no state and touch only their arguments.
 */
#include "run/settings.h"

settings_record settings;
extra_settings extra;
std::FILE* log_file = nullptr;

void set_defaults()
{
    settings.delete_bad = 0;
    settings.test_all = 1;
    settings.recursive = 0;
    settings.loglevel = 1;
    settings.overwrite = 0;
    settings.append = 1;
    settings.default_archiver = 0;
    settings.archiver_count = 1;
    copy_field(settings.dir, ".");
    copy_field(settings.logname, "quillex.log");
    archiver& zip = settings.archivers[0];
    zip.option = 'z';
    copy_field(zip.name, "Zip");
    copy_field(zip.extension, ".ZIP");
    copy_field(zip.command, "unzip -t");
}

void str_upper(char* text)
{
    for (; *text != '\0'; ++text) {
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 32);
    }
}

std::vector<std::string_view> path_parts(std::string_view path)
{
    // The parts are views into the caller's text, which must outlive them.
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

void dir_slash(char* path)
{
    char* p = path;
    for (; *p != '\0'; ++p) {
        if (*p == '\\')
            *p = '/';
    }
    // Testing p == path first keeps p[-1] inside the buffer; an empty path becomes "/".
    if (p == path || p[-1] != '/') {
        p[0] = '/';
        p[1] = '\0';
    }
}

bool read_decimal(std::string_view text, int max, int& value)
{
    if (text.empty())
        return false;
    int n = 0;
    for (char const c : text) {
        if (c < '0' || c > '9')
            return false;
        // With max 256 and n = 25, digit 6 passes, as (256 - 6) / 10 is 25, but digit 7 gives 24
        // and is refused. The digit > max test matters for a small max: for 5 and digit 9, (5 - 9)
        // / 10 truncates to 0 and would let 9 through.
        int const digit = c - '0';
        // Checked before the step, so that no digit string, however long, overflows.
        if (digit > max || n > (max - digit) / 10)
            return false;
        n = n * 10 + digit;
    }
    // Written only on success, so a refused text leaves the caller's value alone.
    value = n;
    return true;
}

void counter_add(std::int16_t& counter)
{
    if (counter < counter_max)
        ++counter;
}

std::int16_t counter_sum(std::int16_t a, std::int16_t b)
{
    // The sum is formed in int, where two 16-bit values cannot overflow.
    int const sum = a + b;
    return static_cast<std::int16_t>(sum > counter_max ? counter_max : sum);
}
