#include "report/screen.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "run/platform.h"
#include "run/settings.h"

namespace {

using screen_clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto draw_interval = milliseconds(100); // the progress line is redrawn ten times a second at most

struct screen_state {
    bool to_terminal = true; // the screen is a terminal: every piece is written at once
    bool progress = false; // the progress line is drawn on standard error
    bool shares_terminal = false; // the screen is on the terminal of the progress line
    int report_fd = -1;
    std::string held; // off a terminal, the part of a line not yet handed out
    bool failed = false;
    int error = 0;
    bool half_line = false; // on a terminal, the last piece ended inside a line
    // The progress line.
    bool drawn = false;
    std::size_t drawn_length = 0;
    bool ever_drawn = false;
    screen_clock::time_point last_draw;
    screen_clock::time_point started;
    std::uint64_t checked = 0;
    std::uint64_t bad = 0;
    std::uint64_t bytes = 0;
} state;

bool put(char const* data, std::size_t size)
{
    if (state.failed) {
        errno = state.error;
        return false;
    }
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0) {
        state.failed = true;
        state.error = errno;
        return false;
    }
    return true;
}

void erase_progress()
{
    if (!state.drawn)
        return;
    std::string blank(state.drawn_length, ' ');
    blank += '\r';
    std::fputs(blank.c_str(), stderr);
    state.drawn = false;
}

void draw_progress(screen_clock::time_point now)
{
    double const seconds = std::chrono::duration<double>(now - state.started).count();
    double const rate = seconds > 0 ? static_cast<double>(state.bytes) / seconds : 0;
    std::string text = "quillex: " + screen_count(state.checked) + " checked, " + screen_count(state.bad)
        + " bad, " + screen_bytes(static_cast<double>(state.bytes)) + ", " + screen_bytes(rate) + "/s";
    std::size_t const length = text.size();
    // A shorter line covers what is left of the longer one before it.
    if (state.drawn && state.drawn_length > length)
        text.append(state.drawn_length - length, ' ');
    text += '\r';
    std::fputs(text.c_str(), stderr);
    state.drawn = true;
    state.ever_drawn = true;
    state.drawn_length = length;
    state.last_draw = now;
}

// Hands out the whole lines held, and what the standard stream holds (the
// banner), so that a stream that cannot be written is known at once.
bool hand_lines()
{
    std::size_t const end = state.held.rfind('\n');
    bool const ok = put(state.held.data(), end == std::string::npos ? 0 : end + 1);
    if (end != std::string::npos)
        state.held.erase(0, end + 1);
    return ok;
}

} // namespace

void screen_open(bool report_to_stdout)
{
    bool const same = platform_same_terminal(1, 2);
    // Only where the progress line does not run through the screen, or the
    // screen is quiet; never between report lines on the same terminal.
    state.progress = platform_is_terminal(2) && (!same || (extra.quiet == 1 && !report_to_stdout));
    if (report_to_stdout) {
        // Text already buffered for standard output, the configuration
        // notice among it, is written to standard error with the rest.
        state.report_fd = platform_stdout_to_stderr();
    }
    state.shares_terminal = state.progress && (same || report_to_stdout);
    state.to_terminal = platform_is_terminal(1);
    state.started = screen_clock::now();
}

int screen_report_fd()
{
    return state.report_fd;
}

bool screen_write(std::string const& text)
{
    if (text.empty())
        return !state.failed;
    if (state.to_terminal) {
        if (state.shares_terminal)
            erase_progress();
        state.half_line = text.back() != '\n';
        return put(text.data(), text.size());
    }
    state.held += text;
    return hand_lines();
}

bool screen_flush()
{
    erase_progress();
    state.progress = false;
    bool const ok = put(state.held.data(), state.held.size());
    state.held.clear();
    return ok;
}

void screen_before_error()
{
    int const saved = errno;
    if (!state.failed) {
        errno = 0;
        if (std::fflush(stdout) != 0) {
            state.failed = true; // noted for the next write
            state.error = errno;
        }
    }
    erase_progress();
    errno = saved;
}

void screen_progress(bool bad, std::uint64_t bytes)
{
    ++state.checked;
    if (bad)
        ++state.bad;
    state.bytes += bytes;
    if (!state.progress || (state.shares_terminal && state.half_line))
        return;
    auto const now = screen_clock::now();
    if (state.ever_drawn && now - state.last_draw < draw_interval)
        return;
    draw_progress(now);
}

bool screen_progress_on()
{
    return state.progress;
}

std::string screen_count(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    for (std::size_t i = digits.size(); i > 3; i -= 3)
        digits.insert(i - 3, 1, ',');
    return digits;
}

std::string screen_bytes(double bytes)
{
    static char const* const units[] = { "B", "KB", "MB", "GB", "TB" };
    int unit = 0;
    // Stepping up where the shown figure would round to 1000.
    while (unit < 4 && bytes >= (unit == 0 ? 999.5 : 999.95)) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else
        std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
    return text;
}
