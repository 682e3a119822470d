#include "foundation/ui/KZEventGuard.h"

#include "foundation/core/Exception.h"
#include "foundation/ui/KZExceptionReport.h"

void ShowEventException(const std::exception* e) noexcept
{
    try {
        if (e != nullptr) {
            KZShowException(e, nullptr);
        } else {
            // Whatever was thrown carries no text of its own; the box still says that it happened.
            const Exception unknown(QStringLiteral("Unknown exception"));
            KZShowException(&unknown, nullptr);
        }
    } catch (...) {
        // nothing is left to report with
    }
}

bool TKZApplication::notify(QObject* receiver, QEvent* event)
{
    bool result = false;
    GuardEvent([&] { result = QApplication::notify(receiver, event); });
    return result;
}
