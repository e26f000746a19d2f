#include "check/archive.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "check/verdict.h"
#include "report/log.h"
#include "run/platform.h"
#include "run/settings.h"
#include "run/spawn.h"

namespace {

// Set when a test of the entry now in test_entry found it good, so that no
// later archive type removes a file that one of them called sound.
bool entry_found_good = false;

bool has_word(char const* command)
{
    for (; *command != '\0'; ++command) {
        if (!is_white(*command))
            return true;
    }
    return false;
}

// True when type claims entry_name: its extension occurs in the text from
// the name's last dot on (its first 254 characters, in upper case).
bool type_claims(archiver const& type, char const* entry_name)
{
    char name[255];
    copy_field(name, entry_name);
    str_upper(name);
    char const* extension = std::strrchr(name, '.');
    return extension != nullptr && std::strstr(extension, type.extension) != nullptr;
}

int run_tester(char const* command, std::string const& path)
{
    if (path.size() > 4095)
        return -1;
    std::string link;
    if (path.find_first_of("*?[") != std::string::npos && !platform_plain_link(path, path.substr(path.rfind('/') + 1), link))
        return -1;
    int status = -1;
    int const pid = spawn_tester(command, link.empty() ? path : link, -1, status);
    if (pid > 0)
        status = spawn_wait_for(pid);
    if (!link.empty())
        platform_drop_link(link);
    return status;
}

} // namespace

void scan_flat()
{
    platform_dir dir;
    if (!platform_dir_open(settings.dir, false, dir)) {
        platform_report_error(settings.dir);
        platform_exit(1);
    }
    // Entered only after listing, so that a relative dir is taken from the starting directory.
    if (!platform_dir_enter(dir)) {
        platform_report_error(settings.dir);
        platform_exit(1);
    }
    for (std::string const& name : dir.entries)
        test_entry(name.c_str());
    platform_dir_close(dir);
}

void test_entry(char const* entry_name)
{
    entry_found_good = false;
    if (settings.test_all == 1) {
        for (std::int16_t i = 0; i < settings.archiver_count; ++i) {
            settings.default_archiver = i;
            test_file(entry_name);
        }
    } else {
        test_file(entry_name);
    }
}

bool entry_is_candidate(char const* entry_name)
{
    if (settings.test_all != 1)
        return type_claims(settings.archivers[settings.default_archiver], entry_name);
    for (std::int16_t i = 0; i < settings.archiver_count; ++i) {
        if (type_claims(settings.archivers[i], entry_name))
            return true;
    }
    return false;
}

void test_file(char const* entry_name)
{
    archiver& type = settings.archivers[settings.default_archiver];
    if (!type_claims(type, entry_name))
        return;
    // Counted before the probe: an entry that is then skipped still counts.
    counter_add(type.count);

    std::string cwd;
    if (!platform_cwd(cwd)) {
        platform_report_error(entry_name);
        platform_exit(1);
    }
    // A backslash is part of a name here, so only the trailing "/" is ensured.
    if (cwd.back() != '/')
        cwd += '/';

    if (settings.recursive != 0) {
        std::printf("Testing '%s%s'", cwd.c_str(), entry_name);
        log_printf("Testing '%s%s'", cwd.c_str(), entry_name);
    } else {
        std::printf("Testing '%s'", entry_name);
        log_printf("Testing '%s'", entry_name);
    }
    std::fflush(stdout);

    if (!platform_probe(entry_name)) {
        std::fputs("....File locked or in use. Skipping.\n", stdout);
        log_printf("....File locked or in use.  Skipping.\n");
        std::fflush(stdout);
        return;
    }

    // A type without a command would make the shell run the archive itself.
    int const status = has_word(type.command) ? run_tester(type.command, cwd + entry_name) : -1;

    if (status != 0) {
        // The bad verdict goes to the log first, then to the screen.
        log_printf("....Bad File.  Status: %d\n", status);
        std::printf("....Bad File.  Status: %d\n", status);
        std::fflush(stdout);
        if (settings.delete_bad == 1) {
            if (removal_allowed(type.command, type.extension, entry_name, status, entry_found_good)) {
                std::printf("*** Deleting Bad File: '%s' Status: %d\n", entry_name, status);
                std::fflush(stdout);
                counter_add(settings.deleted_files);
                log_printf("*** Deleting Bad File: '%s'  Status: %d\n", entry_name, status);
                // Counted as deleted whether or not the removal took effect.
                (void)platform_remove(entry_name);
            } else {
                std::printf("*** Keeping Bad File: '%s' Status: %d\n", entry_name, status);
                std::fflush(stdout);
                log_printf("*** Keeping Bad File: '%s'  Status: %d\n", entry_name, status);
            }
        }
        counter_add(settings.bad_files);
    } else {
        std::fputs("....Good File.\n", stdout);
        std::fflush(stdout);
        counter_add(settings.good_files);
        entry_found_good = true;
        if (settings.loglevel == 2)
            log_printf("....Good File.\n");
    }
    log_flush();
}
