// Names as the screen and the log show them.
#pragma once

#include <string>
#include <string_view>

/// name with every byte below 32 and the byte 127 written as "?", so that a
/// name can neither start a line nor send a terminal control sequence.
[[nodiscard]] std::string shown_name(std::string_view name);
