#include "tests/support/devicesim/TTypedLineLimit.h"

std::string TTypedLineLimit::Feed(const std::string& typed)
{
    std::string kept;
    kept.reserve(typed.size());
    for (const char c : typed) {
        // A line break ends the line; ^C and ^U throw the line typed so far away.
        if (c == '\n' || c == '\r' || c == '\x03' || c == '\x15') {
            FLength = 0;
            kept += c;
        } else if (FKeeps == 0 || FLength < FKeeps) {
            ++FLength;
            kept += c;
        }
    }
    return kept;
}
