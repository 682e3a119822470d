/*
 * Strips cursor-position questions and the busybox banner from shell output that arrives in
 * chunks. Bytes whose meaning depends on the next chunk are kept in FHeld, and Feed prepends them
 * to the new data before searching.
 */
#include "tests/support/devicesim/TShellOutputFilter.h"

#include <algorithm>

namespace {

const std::string CursorQuestion = "\x1b[6n";
const std::string BannerStart = "\r\n\r\nBusyBox v";
const std::string BannerEnd = "built-in commands.\r\n\r\n";
// A banner longer than this is not the banner: let it through.
constexpr std::size_t MaxBanner = 512;

// Length of the longest tail of text that is a proper beginning of pattern.
std::size_t PartialTail(const std::string& text, const std::string& pattern)
{
    // For a text ending in "\r\n\r\nBus" and BannerStart this returns 7; a full match does not
    // count, since at most the pattern's length minus one is tried.
    for (std::size_t length = std::min(text.size(), pattern.size() - 1); length > 0; --length)
        if (text.compare(text.size() - length, length, pattern, 0, length) == 0)
            return length;
    return 0;
}

} // namespace

std::string TShellOutputFilter::Feed(const std::string& data)
{
    std::string text = FHeld + data;
    FHeld.clear();
    for (std::size_t at; (at = text.find(CursorQuestion)) != std::string::npos;) {
        text.erase(at, CursorQuestion.size());
        ++FCursorQuestions;
    }

    std::string out;
    for (;;) {
        const std::size_t start = text.find(BannerStart);
        if (start == std::string::npos)
            break;
        const std::size_t end = text.find(BannerEnd, start);
        if (end == std::string::npos) {
            // A start marker with no end within MaxBanner bytes is passed through, and the search
            // goes on after it.
            if (text.size() - start < MaxBanner) {
                FHeld = text.substr(start);
                return out + text.substr(0, start);
            }
            out += text.substr(0, start + BannerStart.size());
            text.erase(0, start + BannerStart.size());
            continue;
        }
        out += text.substr(0, start);
        text.erase(0, end + BannerEnd.size());
    }
    // Holds back whichever partial beginning is longer.
    const std::size_t held = std::max(PartialTail(text, CursorQuestion), PartialTail(text, BannerStart));
    FHeld = text.substr(text.size() - held);
    text.erase(text.size() - held);
    return out + text;
}

std::string TShellOutputFilter::Release()
{
    std::string held;
    held.swap(FHeld);
    return held;
}
