#pragma once

#include <QPushButton>
#include <cstdint>

// The push button of every dialog of the library. Its Left, Top, Width and Height describe the
// rectangle inside a one-pixel frame: the control itself always reaches one pixel further on
// every side. Qt's own geometry (the layout's view) is the outer rectangle.
class TKZButton : public QPushButton
{
    Q_OBJECT

public:
    explicit TKZButton(const QString& text, QWidget* parent);

    // Each raises EIntOverflow at the integer limits.
    std::int32_t Left() const;
    std::int32_t Top() const;
    std::int32_t Width() const;
    std::int32_t Height() const;
    void SetLeft(std::int32_t value);
    void SetTop(std::int32_t value);
    void SetWidth(std::int32_t value);
    void SetHeight(std::int32_t value);
    // The four at once, as a form design gives them.
    void SetBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);
    std::int32_t Right() const { return Left() + Width(); }
    std::int32_t Bottom() const { return Top() + Height(); }
};
