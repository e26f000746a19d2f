/*
 * Masks control bytes in a name one for one, keeping its length.
 */
#include "report/text.h"

std::string shown_name(std::string_view name)
{
    std::string shown(name);
    for (char& c : shown) {
        // Without the cast, bytes above 127 could be negative and count as below 32.
        auto const code = static_cast<unsigned char>(c);
        if (code < 32 || code == 127)
            c = '?';
    }
    return shown;
}
