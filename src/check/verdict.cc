/*
 * Decides whether a tester's exit status means damage and whether the bad file may then be
 * removed. A command is reduced to a known tester's table row, whose codes are compared with the
 * status; that answer and the extension and split-set checks match fields of removal_facts, which
 * removal_allowed weighs. Nothing here keeps state or touches the disk, so the order of calls is
 * free.
 */
#include "check/verdict.h"

#include <cstring>
#include <string>
#include <string_view>

#include "run/settings.h"

namespace {

// The statuses that mean damage for the testers whose exit codes are documented.
struct damage_codes {
    char const* tester;
    // Shorter lists are filled with zeros, which the lookup skips, so status 0 never counts as
    // damage.
    int codes[4];
};

constexpr damage_codes damage_table[] = {
    { "unzip", { 2, 3, 9, 51 } },
    { "zip", { 2, 3 } }, // its 8 means it could not start unzip
    { "7z", { 2 } },
    { "7za", { 2 } },
    { "7zr", { 2 } },
    { "7zz", { 2 } },
    { "gzip", { 1 } },
    { "xz", { 1 } },
    { "bzip2", { 2 } },
    { "unrar", { 3, 13 } },
    { "rar", { 3, 13 } },
    { "tar", { 2 } },
    { "bsdtar", { 2 } },
    { "@zip", { 2 } }, // the built-in testers: only 2 means damage
    { "@gzip", { 2 } },
    { "@bzip2", { 2 } },
    { "@xz", { 2 } },
    { "@zstd", { 2 } },
    { "@7z", { 2 } },
};

std::string tester_base_name(std::string_view word)
{
    std::size_t const slash = word.find_last_of("/\\");
    if (slash != std::string_view::npos)
        word.remove_prefix(slash + 1);
    std::string base(word);
    // A name of four characters or fewer stays whole, so stripping never leaves it empty. Only the
    // suffix ignores case: "7z.EXE" becomes "7z", but "UNZIP.exe" stays "UNZIP" and matches no
    // row.
    if (base.size() > 4) {
        std::string tail = base.substr(base.size() - 4);
        for (char& c : tail)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (tail == ".exe" || tail == ".com" || tail == ".cmd")
            base.resize(base.size() - 4);
    }
    return base;
}

// Unknown words are passed over, so a wrapper is harmless: "nice /usr/bin/unzip -t" skips "nice"
// and returns the unzip row.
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
        std::string const base
            = tester_base_name(std::string_view(start, static_cast<std::size_t>(p - start)));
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
    // By shell convention 126 and 127 mean the command could not run, and higher values a signal.
    if (tester == nullptr)
        return status >= 1 && status <= 125;
    for (int const code : tester->codes) {
        if (code != 0 && code == status)
            return true;
    }
    return false;
}

bool is_own_extension(char const* extension, char const* entry_name)
{
    if (extension[0] == '\0')
        return false;
    char const* const dot = std::strrchr(entry_name, '.');
    if (dot == nullptr)
        return false;
    std::string type_ext = extension[0] == '.' ? "" : ".";
    type_ext += extension;
    // Only the part from the last dot counts: "a.tar.gz" matches "gz" but never "tar.gz".
    return upper(dot) == upper(type_ext);
}

std::vector<std::string> split_set_parts(char const* entry_name)
{
    std::string const name = entry_name;
    std::size_t const dot = name.rfind('.');
    if (dot == std::string::npos || upper(name.substr(dot)) != ".ZIP")
        return {};
    // unzip cannot test the last part of a split set on its own.
    std::string const stem = name.substr(0, dot);
    return { stem + ".z01", stem + ".Z01" };
}

removal_rule removal_allowed(removal_facts const& facts)
{
    if (!facts.damage || !facts.own_extension || facts.earlier_good || facts.split_last || !facts.same_file)
        return removal_rule::keep;
    // Tested before read_only, so a read-only file at the limit is kept, not refused.
    if (facts.at_limit)
        return removal_rule::keep_at_limit;
    return facts.read_only ? removal_rule::refuse : removal_rule::remove;
}
