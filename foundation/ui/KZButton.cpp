/*
 * Translates between the button's inner rectangle and Qt's outer geometry by one pixel per side:
 * positions shift by 1 and sizes by 2. Every translation goes through Checked, which throws
 * EIntOverflow instead of wrapping. Example: SetBounds(10, 20, 75, 25) calls setGeometry(9, 19,
 * 77, 27), and Left() then reads back 9 + 1 = 10.
 */
#include "foundation/ui/KZButton.h"

#include "foundation/core/Exception.h"

namespace {

std::int32_t Checked(std::int32_t a, std::int32_t b)
{
    std::int32_t sum = 0;
    // __builtin_add_overflow stores the wrapped sum and returns true when the true sum does not
    // fit in 32 bits.
    if (__builtin_add_overflow(a, b, &sum))
        throw EIntOverflow(QStringLiteral("Integer overflow"));
    return sum;
}

} // namespace

TKZButton::TKZButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

std::int32_t TKZButton::Left() const
{
    return Checked(x(), 1);
}

std::int32_t TKZButton::Top() const
{
    return Checked(y(), 1);
}

std::int32_t TKZButton::Width() const
{
    // The frame takes one pixel on each side, so the inner width is two pixels less.
    return Checked(width(), -2);
}

std::int32_t TKZButton::Height() const
{
    return Checked(height(), -2);
}

void TKZButton::SetLeft(std::int32_t value)
{
    move(Checked(value, -1), y());
}

void TKZButton::SetTop(std::int32_t value)
{
    move(x(), Checked(value, -1));
}

void TKZButton::SetWidth(std::int32_t value)
{
    resize(Checked(value, 2), height());
}

void TKZButton::SetHeight(std::int32_t value)
{
    resize(width(), Checked(value, 2));
}

void TKZButton::SetBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height)
{
    setGeometry(Checked(left, -1), Checked(top, -1), Checked(width, 2), Checked(height, 2));
}
