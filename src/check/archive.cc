#include "check/archive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "check/disposal.h"
#include "check/jobs.h"
#include "report/log.h"
#include "report/report.h"
#include "report/screen.h"
#include "report/text.h"
#include "run/platform.h"
#include "run/settings.h"

namespace {

write_failure first_failure;

// Every Testing text shows the entry's full path, not only under -R.
bool full_paths = false;

// The files the run writes, which it never tests or removes.
std::vector<platform_identity> own_files;

// Files removed so far, and whether the removal limit has kept one.
long removed_count = 0;
bool limit_kept = false;

} // namespace

void note_own_files()
{
    own_files.clear();
    platform_identity id;
    if (log_file != nullptr && platform_fd_identity(fileno(log_file), id))
        own_files.push_back(id);
    if (report_identity(id))
        own_files.push_back(id);
}

namespace {

// True when type claims entry_name: its extension occurs in the text from
// the name's last dot on, in upper case, however long the name.
bool type_claims(archiver const& type, char const* entry_name)
{
    char const* dot = std::strrchr(entry_name, '.');
    if (dot == nullptr)
        return false;
    std::string extension = dot;
    str_upper(extension.data());
    return extension.find(type.extension) != std::string::npos;
}

void note_failure(char const* what)
{
    if (first_failure.failed)
        return;
    first_failure.failed = true;
    first_failure.what = what;
    first_failure.error = errno;
}

// Writes one piece to the screen and one to the log, the log's flushed.
bool emit(std::string const& screen, std::string const& log)
{
    if (first_failure.failed)
        return false;
    if (!screen_write(screen)) {
        note_failure("standard output");
        return false;
    }
    if (!log.empty() && log_file != nullptr) {
        errno = 0;
        if (std::fwrite(log.data(), 1, log.size(), log_file) != log.size() || std::fflush(log_file) != 0) {
            note_failure("log file");
            return false;
        }
    }
    return true;
}

std::string printed(char const* format, int value)
{
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The Testing text of test.
std::string testing_line(entry_test const& test)
{
    std::string const path = settings.recursive != 0 || full_paths ? test.dir->shown + test.name : test.name;
    return "Testing '" + shown_name(path) + "'";
}

// Counts the entry for its type and starts its line: the Testing text. A
// quiet screen shows it only with the verdict, once that is known.
void testing_text(entry_test const& test, std::string& screen, std::string& log)
{
    counter_add(settings.archivers[test.type].count);
    std::string const text = testing_line(test);
    if (extra.quiet != 1)
        screen += text;
    log += text;
}

} // namespace

namespace {

// The flat scan's listing, handed to the window one entry at a time.
struct flat_walk {
    std::shared_ptr<listed_dir> dir;
    platform_dir listing;
    std::size_t next = 0;
} flat;

} // namespace

void flat_begin(std::shared_ptr<listed_dir> dir, platform_dir listing)
{
    flat.dir = std::move(dir);
    flat.listing = std::move(listing);
    flat.next = 0;
}

bool flat_next(window_item& item)
{
    while (flat.next < flat.listing.entries.size()) {
        std::size_t const i = flat.next++;
        std::string const& name = flat.listing.entries[i];
        item.types = claiming_types(name.c_str());
        if (item.types.empty() || is_own_file(flat.dir->fd, flat.listing, i))
            continue;
        item.what = window_item::kind::entry;
        item.dir = flat.dir;
        item.name = name;
        item.link = flat.listing.link[i]
            || (!flat.listing.plain[i] && platform_is_link_at(flat.dir->fd, name.c_str()));
        return true;
    }
    // The directory is closed once its last entry is reported.
    flat.dir.reset();
    flat.listing = platform_dir {};
    return false;
}

std::shared_ptr<listed_dir> open_test_dir(std::string const& path)
{
    platform_dir listing;
    if (!platform_dir_open(path, false, listing)) {
        jobs_report_dir_error(path, errno);
        platform_exit(1);
    }
    // Entered once, only to learn its full path as the system names it.
    std::string cwd;
    if (!platform_dir_enter(listing) || !platform_cwd(cwd)) {
        jobs_report_dir_error(path, errno);
        platform_exit(1);
    }
    // A backslash is part of a name here, so only the trailing "/" is ensured.
    if (cwd.back() != '/')
        cwd += '/';
    auto dir = std::make_shared<listed_dir>();
    dir->fd = listing.fd;
    dir->shown = cwd;
    listing.fd = -1;
    flat.listing = std::move(listing);
    return dir;
}

platform_dir& test_dir_listing()
{
    return flat.listing;
}

jobs_end scan_flat(std::string const& path)
{
    flat.dir = open_test_dir(path);
    flat.next = 0;
    jobs_end const end = jobs_run(flat_next);
    flat.dir.reset();
    flat.listing = platform_dir {};
    return end;
}

void testing_shows_paths(bool on)
{
    full_paths = on;
}

bool is_own_file(int dir_fd, platform_dir const& listing, std::size_t i)
{
    // The listing's inode number rules out nearly every entry without a look at the file.
    bool candidate = false;
    for (platform_identity const& own : own_files)
        candidate = candidate || own.ino == listing.inode[i];
    if (!candidate)
        return false;
    platform_identity id;
    if (platform_kind_at(dir_fd, listing.entries[i].c_str(), id) != entry_kind::other)
        return false;
    for (platform_identity const& own : own_files) {
        if (own == id)
            return true;
    }
    return false;
}

bool is_own_entry(int dir_fd, std::string const& name)
{
    platform_identity id;
    if (own_files.empty() || platform_kind_at(dir_fd, name.c_str(), id) != entry_kind::other)
        return false;
    for (platform_identity const& own : own_files) {
        if (own == id)
            return true;
    }
    return false;
}

std::vector<std::int16_t> claiming_types(char const* entry_name)
{
    std::vector<std::int16_t> types;
    if (settings.test_all == 1) {
        for (std::int16_t i = 0; i < settings.archiver_count; ++i) {
            if (type_claims(settings.archivers[i], entry_name))
                types.push_back(i);
        }
    } else if (type_claims(settings.archivers[settings.default_archiver], entry_name)) {
        types.push_back(settings.default_archiver);
    }
    return types;
}

bool show_testing(entry_test const& test)
{
    std::string screen;
    std::string log;
    testing_text(test, screen, log);
    return emit(screen, log);
}

bool show_line(std::string const& text)
{
    return emit(text, text);
}

bool apply_verdict(entry_test const& test, bool shown)
{
    archiver const& type = settings.archivers[test.type];
    std::string screen;
    std::string log;
    if (!shown)
        testing_text(test, screen, log);
    // A quiet screen leaves out a good file's lines.
    bool const quiet = extra.quiet == 1;
    if (quiet && test.outcome != test_outcome::good)
        screen = testing_line(test);
    report_record record;
    record.path = test.dir->shown + test.name;
    record.type = test.type;
    record.status = test.status;
    record.seconds = test.seconds;
    disposal_plan plan;
    bool removing = false;
    switch (test.outcome) {
    case test_outcome::locked:
        screen += "....File locked or in use. Skipping.\n";
        log += "....File locked or in use.  Skipping.\n";
        record.has_status = false;
        record.verdict = "locked";
        break;
    case test_outcome::interrupted:
        screen += "....Interrupted.\n";
        log += "....Interrupted.\n";
        record.has_status = false;
        record.verdict = "interrupted";
        break;
    case test_outcome::timeout:
        screen += printed("....Timed Out.  Limit: %d s\n", extra.time_limit);
        log += printed("....Timed Out.  Limit: %d s\n", extra.time_limit);
        counter_add(settings.bad_files);
        record.has_status = false;
        record.verdict = "timeout";
        break;
    case test_outcome::good:
        if (!quiet)
            screen += "....Good File.\n";
        if (settings.loglevel == 2)
            log += "....Good File.\n";
        counter_add(settings.good_files);
        break;
    case test_outcome::bad:
        screen += printed("....Bad File.  Status: %d\n", test.status);
        log += printed("....Bad File.  Status: %d\n", test.status);
        counter_add(settings.bad_files);
        record.verdict = "bad";
        if (settings.delete_bad == 1) {
            disposal_request request;
            request.command = type.command;
            request.extension = type.extension;
            request.status = test.status;
            request.earlier_good = test.earlier_good;
            request.same_file = !test.withhold;
            request.dir_fd = test.dir->fd;
            request.rel = test.dir->rel;
            request.name = test.name;
            request.limit = extra.max_remove;
            request.removed = removed_count;
            request.limit_shown = limit_kept;
            disposal_decide(plan, request, disposal_current_place());
            limit_kept = limit_kept || plan.rule == removal_rule::keep_at_limit;
            screen += plan.screen;
            log += plan.log;
            removing = plan.action != disposal_action::keep;
            record.action = plan.action_text();
            if (plan.action == disposal_action::move)
                record.moved_to = plan.target;
        }
        break;
    }
    // The lines and the record that announce a removal are written, and
    // flushed, before it is made. A report that cannot be cut back (a pipe)
    // gets the record once the outcome is known.
    if (!emit(screen, log))
        return false;
    bool const record_first = report_can_amend();
    if ((!removing || record_first) && !report_write(record)) {
        note_failure("report file");
        return false;
    }
    if (removing) {
        int const error = disposal_carry_out(plan, test.dir->fd, test.name);
        if (error == 0) {
            ++removed_count;
            counter_add(settings.deleted_files);
        } else {
            record.action = plan.failed_text();
            record.moved_to.clear();
        }
        if (error != 0 || !record_first) {
            if (!(record_first ? report_amend(record) : report_write(record))) {
                note_failure("report file");
                return false;
            }
        }
        if (error != 0) {
            std::string const failure = disposal_failure_line(plan, test.name, error);
            if (!emit(failure, failure))
                return false;
        }
    }
    bool const tested = test.outcome == test_outcome::good || test.outcome == test_outcome::bad
        || test.outcome == test_outcome::timeout;
    screen_progress(test.outcome == test_outcome::bad || test.outcome == test_outcome::timeout,
        tested && screen_progress_on() ? platform_size_at(test.dir->fd, test.name.c_str()) : 0);
    return true;
}

write_failure const& output_failure()
{
    return first_failure;
}

void fail_run(char const* what, int error)
{
    errno = error;
    note_failure(what);
}

bool removal_limit_kept()
{
    return limit_kept;
}
