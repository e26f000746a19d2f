/*
 * Adds the per-type counts into the run's totals, builds one text from them and sends it to both
 * standard output and the log. The totals are changed in place, so a second call would count the
 * types twice. The log must still be open to get its copy, and both streams are flushed before
 * success is returned.
 */
#include "report/summary.h"

#include <cstdio>
#include <string>

#include "report/log.h"
#include "run/settings.h"

namespace {

// A counter as the summary shows it: a saturated one as "32767+".
std::string shown(std::int16_t counter)
{
    return counter == counter_max ? "32767+" : std::to_string(counter);
}

// The summary up to the end of the totals line, without its line end.
std::string summary_text(bool moved)
{
    std::string text = "\n";
    // Three saturated totals of "32767+" make a totals line of 61 characters, which fits here with
    // its terminator. A type name too long for the field is cut short by snprintf.
    char field[64];
    for (std::int16_t i = 0; i < settings.archiver_count; ++i) {
        archiver const& type = settings.archivers[i];
        if (type.count > 0) {
            std::snprintf(field, sizeof field, "%-4s Files: %-3s    ", type.name, shown(type.count).c_str());
            text += field;
        }
    }
    text += "\n";
    std::snprintf(field, sizeof field, "Total Files: %-3s   Total Good: %-3s    Total Bad: %-3s",
        shown(settings.total_files).c_str(), shown(settings.good_files).c_str(),
        shown(settings.bad_files).c_str());
    text += field;
    if (settings.delete_bad == 1) {
        std::snprintf(field, sizeof field, moved ? "     Total Moved: %-3s" : "     Total Deleted: %-3s",
            shown(settings.deleted_files).c_str());
        text += field;
    }
    return text;
}

} // namespace

char const* print_summary(bool interrupted, bool moved)
{
    for (std::int16_t i = 0; i < settings.archiver_count; ++i) {
        if (settings.archivers[i].count > 0)
            settings.total_files = counter_sum(settings.total_files, settings.archivers[i].count);
    }
    // The interrupted banner also ends a line that the interrupt left open.
    char const* const end_banner
        = interrupted ? "\n*** Run Interrupted ***\n\n" : "\n*** End Testing Run ***\n\n";
    if (settings.total_files == 0) {
        if (interrupted)
            log_printf("%s", end_banner);
    } else {
        std::string const text = summary_text(moved);
        std::fputs(text.c_str(), stdout);
        // Only the screen needs this line end: in the log, the banner that follows begins with
        // one.
        std::fputs("\n", stdout);
        log_printf("%s%s", text.c_str(), end_banner);
    }
    // ferror also catches an earlier write that failed, which a flush with nothing left to write
    // would not report.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        return "standard output";
    if (log_file != nullptr && (std::fflush(log_file) != 0 || std::ferror(log_file) != 0))
        return "log file";
    return nullptr;
}
