#pragma once

#include <cstdint>

// GUI enlargement in percent for every form; 0 and 100 both mean none.
extern std::int32_t GlobalFormPercentage;

// Pixels per inch that ScreenPixelsPerInch reports instead of the screen's; 0 asks the screen.
// Lets tests measure the scaling at any resolution.
extern std::int32_t ScreenPixelsPerInchOverride;

// The primary screen's logical pixels per inch (96 when there is no screen).
std::int32_t ScreenPixelsPerInch();

// A pixel value designed for 96 pixels per inch, in the current screen's pixels and enlarged by
// GlobalFormPercentage. Raises EIntOverflow when the product does not fit.
std::int32_t ScaleForDPI(std::int32_t value);
