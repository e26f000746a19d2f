/*
 * Checks that control bytes in a name become question marks, one for one, so that a name cannot
 * break the line it is shown in, while other bytes pass unchanged.
 */
#include "report/text.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

TEST(ShownNameTest, ControlBytesBecomeQuestionMarks)
{
    struct {
        char const* name;
        // A std::string, because a plain literal would end at the zero byte; the s suffix keeps
        // all three bytes.
        std::string raw;
        std::string shown;
    } const cases[] = {
        { "Empty", "", "" },
        { "PlainNameUnchanged", "Arc 1 (old) ~x.zip", "Arc 1 (old) ~x.zip" },
        { "LineEndCannotStartALine", "a.zip'....Good File.\nTesting 'b", "a.zip'....Good File.?Testing 'b" },
        { "CarriageReturnAndTab", "a\r\tb", "a??b" },
        { "EscapeSequence", "\x1b[2Jx.zip", "?[2Jx.zip" },
        { "NulByteInside", "a\0b"s, "a?b" },
        { "LowestAndHighestControlBytes", "\x01\x1f", "??" },
        { "DeleteByte", "x\x7fy", "x?y" },
        { "BlankAndTildeAreNoControls", " ~", " ~" },
        { "HighBytesKept", "caf\xc3\xa9\x80\xff", "caf\xc3\xa9\x80\xff" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown_name(c.raw), c.shown);
    }
}

} // namespace
