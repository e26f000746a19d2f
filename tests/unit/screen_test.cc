#include "report/screen.h"

#include <gtest/gtest.h>

namespace {

// The progress line's figures: counts grouped by threes, bytes by powers of
// 1000, never a figure that rounds up to 1000 of its unit.
TEST(ScreenTest, FiguresOfTheProgressLine)
{
    struct {
        std::uint64_t n;
        char const* text;
    } const counts[] = {
        { 0, "0" },
        { 999, "999" },
        { 1000, "1,000" },
        { 12345, "12,345" },
        { 1234567, "1,234,567" },
        { 18446744073709551615u, "18,446,744,073,709,551,615" },
    };
    for (auto const& c : counts)
        EXPECT_EQ(screen_count(c.n), c.text) << c.n;
    struct {
        double bytes;
        char const* text;
    } const sizes[] = {
        { 0, "0 B" },
        { 999, "999 B" },
        { 999.6, "1.0 KB" },
        { 1000, "1.0 KB" },
        { 1500, "1.5 KB" },
        { 999949, "999.9 KB" },
        { 999950, "1.0 MB" },
        { 2.5e9, "2.5 GB" },
        { 1e12, "1.0 TB" },
        { 5e15, "5000.0 TB" },
    };
    for (auto const& c : sizes)
        EXPECT_EQ(screen_bytes(c.bytes), c.text) << c.bytes;
}

} // namespace
