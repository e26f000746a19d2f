#include "report/report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "report/screen.h"
#include "report/text.h"
#include "run/platform.h"
#include "run/settings.h"

namespace {

using json = nlohmann::ordered_json;

std::FILE* report_stream = nullptr;
bool report_seeks = false;
long long last_start = -1; // where the last record written begins

// The true counts of the records written, for the summary.
struct report_counts {
    long long files = 0;
    long long good = 0;
    long long bad = 0;
    long long removed = 0;
    long long types[max_archivers] = {};
};
report_counts counts;
report_counts counts_before_last; // the counts before the last record was written

// The length of the well-formed UTF-8 sequence at the start of text, or 0
// when it starts with a bad byte: a stray continuation byte, an overlong
// form, a surrogate, a value above U+10FFFF or a sequence cut short.
std::size_t utf8_length(std::string_view text)
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80; // the range of the second byte; the others are 80 to BF
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // below: overlong
        if (lead == 0xED)
            high = 0x9F; // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // below: overlong
        if (lead == 0xF4)
            high = 0x8F; // above: beyond U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

// text with U+FFFD for each byte that is not part of a well-formed sequence.
// Returns whether text was well-formed already.
bool repair_utf8(std::string_view text, std::string& out)
{
    out.clear();
    bool valid = true;
    while (!text.empty()) {
        std::size_t const n = utf8_length(text);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            valid = false;
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return valid;
}

std::string repaired(std::string_view text)
{
    std::string out;
    (void)repair_utf8(text, out);
    return out;
}

std::string base64(std::string_view bytes)
{
    static char const digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::size_t const n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        unsigned long group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? digits[group >> (18 - 6 * k) & 0x3F] : '=';
    }
    return out;
}

// Writes one line whole, or nothing of it, past the stream's buffer. Text
// that is not UTF-8 has been repaired already; the replace handler only
// makes sure a dump cannot throw.
bool write_line(json const& line)
{
    std::string const text = line.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
    return platform_append_whole(report_stream, text, last_start);
}

bool is(char const* text, char const* word)
{
    return std::strcmp(text, word) == 0;
}

} // namespace

void report_open()
{
    report_abandon();
    counts = report_counts {};
    if (extra.report.empty())
        return;
    report_refusal refusal = report_refusal::none;
    // "-" is standard output, kept for the report when the screen moved to standard error.
    if (extra.report == "-")
        report_stream = screen_report_fd() >= 0 ? ::fdopen(screen_report_fd(), "w") : nullptr;
    else
        report_stream = platform_create_report(extra.report.c_str(), log_file, settings.logname, refusal);
    if (report_stream == nullptr) {
        std::fflush(stdout);
        if (refusal == report_refusal::is_log)
            std::fprintf(
                stderr, "quillex: Report '%s': it is the log file.\n", shown_name(extra.report).c_str());
        else if (refusal == report_refusal::foreign_owner)
            std::fprintf(
                stderr, "quillex: Report '%s' is owned by another user.\n", shown_name(extra.report).c_str());
        else
            std::fprintf(
                stderr, "quillex: Report '%s': %s\n", shown_name(extra.report).c_str(), std::strerror(errno));
        platform_exit(1);
    }
    report_seeks = platform_can_seek(report_stream);
}

bool report_identity(platform_identity& id)
{
    return report_stream != nullptr && platform_fd_identity(fileno(report_stream), id);
}

bool report_can_amend()
{
    return report_stream == nullptr || report_seeks;
}

bool report_amend(report_record const& record)
{
    if (report_stream == nullptr)
        return true;
    if (!platform_cut_back(report_stream, last_start))
        return false;
    counts = counts_before_last;
    return report_write(record);
}

bool report_write(report_record const& record)
{
    if (report_stream == nullptr)
        return true;
    if (record.type < 0 || record.type >= max_archivers) {
        errno = EINVAL;
        return false;
    }
    std::string path;
    bool const path_valid = repair_utf8(record.path, path);
    json line;
    line["path"] = path;
    line["type"] = repaired(settings.archivers[record.type].name);
    line["status"] = record.has_status ? json(record.status) : json(nullptr);
    line["verdict"] = record.verdict;
    line["action"] = record.action;
    // Whole milliseconds, which the dump writes in their shortest form (0.012,
    // never 0.012000000000000001); a time that is no positive number is 0.
    line["seconds"] = record.seconds > 0 ? std::round(record.seconds * 1000) / 1000 : 0.0;
    if (is(record.action, "moved"))
        line["moved_to"] = repaired(record.moved_to);
    if (!path_valid)
        line["path_base64"] = base64(record.path);
    if (!write_line(line))
        return false;

    counts_before_last = counts;
    ++counts.files;
    if (is(record.verdict, "good"))
        ++counts.good;
    else if (is(record.verdict, "bad") || is(record.verdict, "timeout"))
        ++counts.bad;
    if (is(record.action, "deleted") || is(record.action, "moved"))
        ++counts.removed;
    ++counts.types[record.type];
    return true;
}

bool report_finish(bool interrupted, int exit_status)
{
    if (report_stream == nullptr)
        return true;
    json types = json::object();
    for (int i = 0; i < max_archivers; ++i) {
        if (counts.types[i] == 0)
            continue;
        // Two types of one name share its key: their counts are added.
        std::string const name = repaired(settings.archivers[i].name);
        types[name] = types.value(name, 0LL) + counts.types[i];
    }
    json line;
    json& summary = line["summary"];
    summary["files"] = counts.files;
    summary["good"] = counts.good;
    summary["bad"] = counts.bad;
    summary["removed"] = counts.removed;
    summary["types"] = types;
    summary["interrupted"] = interrupted;
    summary["exit"] = exit_status;
    bool ok = write_line(line);
    int saved = errno;
    if (std::fclose(report_stream) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    report_stream = nullptr;
    errno = saved;
    return ok;
}

void report_abandon()
{
    if (report_stream != nullptr)
        std::fclose(report_stream);
    report_stream = nullptr;
}
