#pragma once

#include <QColor>
#include <QPalette>
#include <algorithm>
#include <cmath>

// The contrast of two colours as the accessibility guidelines measure it, from 1 (none) to 21
// (black on white); text needs at least 3 to be read.
inline double ContrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The grey desktop palette of a dark theme, built on the given one.
inline QPalette DarkDesktopPalette(QPalette palette)
{
    const auto set = [&](QPalette::ColorRole role, int grey) {
        palette.setColor(role, QColor(grey, grey, grey));
    };
    set(QPalette::Window, 0x30);
    set(QPalette::WindowText, 0xE0);
    set(QPalette::Base, 0x20);
    set(QPalette::AlternateBase, 0x28);
    set(QPalette::Text, 0xE0);
    set(QPalette::Button, 0x35);
    set(QPalette::ButtonText, 0xE0);
    set(QPalette::ToolTipBase, 0x19);
    set(QPalette::ToolTipText, 0xE0);
    return palette;
}
