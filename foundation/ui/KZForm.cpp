#include "foundation/ui/KZForm.h"

#include "foundation/core/Exception.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

std::int32_t GlobalFormPercentage = 0;
std::int32_t ScreenPixelsPerInchOverride = 0;

namespace {

std::int32_t CheckedMulDiv(std::int32_t value, std::int32_t factor, std::int32_t divisor)
{
    std::int32_t product = 0;
    if (__builtin_mul_overflow(value, factor, &product))
        throw EIntOverflow(QStringLiteral("Integer overflow"));
    return product / divisor; // C++ division truncates toward zero, as the scaling expects
}

} // namespace

std::int32_t ScreenPixelsPerInch()
{
    if (ScreenPixelsPerInchOverride != 0)
        return ScreenPixelsPerInchOverride;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return 96;
    return static_cast<std::int32_t>(std::lround(screen->logicalDotsPerInch()));
}

std::int32_t ScaleForDPI(std::int32_t value)
{
    std::int32_t result = CheckedMulDiv(value, ScreenPixelsPerInch(), 96);
    if (GlobalFormPercentage != 100 && GlobalFormPercentage != 0)
        result = CheckedMulDiv(result, GlobalFormPercentage, 100);
    return result;
}
