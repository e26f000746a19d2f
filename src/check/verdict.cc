#include "check/verdict.h"

#include <cstring>
#include <string>
#include <string_view>

#include "run/platform.h"
#include "run/settings.h"

namespace {

// The statuses that mean damage for the testers whose exit codes are documented.
struct damage_codes {
    char const* tester;
    int codes[4];
};

constexpr damage_codes damage_table[] = {
    {"unzip", {2, 3, 9, 51}},
    {"zip", {2, 3}}, // its 8 means it could not start unzip
    {"7z", {2}},
    {"7za", {2}},
    {"7zr", {2}},
    {"7zz", {2}},
    {"gzip", {1}},
    {"xz", {1}},
    {"bzip2", {2}},
    {"unrar", {3, 13}},
    {"rar", {3, 13}},
    {"tar", {2}},
    {"bsdtar", {2}},
    {"@zip", {2}}, // the built-in testers: only 2 means damage
    {"@gzip", {2}},
    {"@bzip2", {2}},
    {"@xz", {2}},
    {"@zstd", {2}},
    {"@7z", {2}},
};

std::string tester_base_name(std::string_view word)
{
    std::size_t const slash = word.find_last_of("/\\");
    if (slash != std::string_view::npos)
        word.remove_prefix(slash + 1);
    std::string base(word);
    if (base.size() > 4) {
        std::string tail = base.substr(base.size() - 4);
        for (char& c : tail)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (tail == ".exe" || tail == ".com" || tail == ".cmd")
            base.resize(base.size() - 4);
    }
    return base;
}

damage_codes const* known_tester(char const* command)
{
    char const* p = command;
    for (;;) {
        while (*p != '\0' && is_white(*p))
            ++p;
        if (*p == '\0')
            return nullptr;
        char const* start = p;
        while (*p != '\0' && !is_white(*p))
            ++p;
        std::string const base = tester_base_name(std::string_view(start, static_cast<std::size_t>(p - start)));
        for (damage_codes const& entry : damage_table) {
            if (base == entry.tester)
                return &entry;
        }
    }
}

std::string upper(std::string text)
{
    str_upper(text.data());
    return text;
}

} // namespace

bool status_means_damage(char const* command, int status)
{
    damage_codes const* tester = known_tester(command);
    if (tester == nullptr)
        return status >= 1 && status <= 125;
    for (int const code : tester->codes) {
        if (code != 0 && code == status)
            return true;
    }
    return false;
}

bool removal_allowed(char const* command, char const* extension, int dir_fd, char const* entry_name, int status,
    bool earlier_good)
{
    if (earlier_good || !status_means_damage(command, status))
        return false;
    if (extension[0] == '\0')
        return false;
    std::string const name = entry_name;
    std::size_t const dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string const entry_ext = upper(name.substr(dot));
    std::string type_ext = extension[0] == '.' ? "" : ".";
    type_ext += extension;
    type_ext = upper(type_ext);
    if (entry_ext != type_ext)
        return false;
    // unzip cannot test the last part of a split set on its own.
    if (entry_ext == ".ZIP") {
        std::string const stem = name.substr(0, dot);
        if (platform_exists_at(dir_fd, (stem + ".z01").c_str()) || platform_exists_at(dir_fd, (stem + ".Z01").c_str()))
            return false;
    }
    return true;
}
