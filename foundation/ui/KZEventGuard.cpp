#include "KZEventGuard.h"

#include "Exception.h"

#include <QDebug>
#include <typeinfo>

void ShowEventException(const std::exception* e) noexcept
{
    // Until the error box exists, the message goes to the program's standard error.
    try {
        QString text = QStringLiteral("unknown exception");
        if (const auto* own = dynamic_cast<const Exception*>(e))
            text = own->ClassName() + QStringLiteral(": ") + own->Message();
        else if (e != nullptr)
            text = QString::fromUtf8(typeid(*e).name()) + QStringLiteral(": ") + QString::fromUtf8(e->what());
        qCritical().noquote() << QStringLiteral("Application Error:") << text;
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
