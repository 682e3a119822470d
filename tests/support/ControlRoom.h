#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>

// What is wrong with the room one control has for its text, or nothing.
inline QString RoomProblem(const QWidget* control)
{
    const QSize hint = control->sizeHint();
    const QSize size = control->size();
    const bool smaller = size.width() < hint.width() || size.height() < hint.height();
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        if (label->wordWrap())
            return size.height() < label->heightForWidth(size.width()) ? QStringLiteral("wrapped text cut")
                                                                       : QString();
        return smaller ? QStringLiteral("text cut") : QString();
    }
    if (const auto* button = qobject_cast<const QPushButton*>(control)) {
        // The style's least width of a push button is no need of its caption.
        const QFontMetrics metrics = button->fontMetrics();
        const QString caption = QString(button->text()).remove(QLatin1Char('&'));
        return size.width() < metrics.horizontalAdvance(caption) + 8 || size.height() < metrics.height() + 4
                   ? QStringLiteral("caption cut")
                   : QString();
    }
    if (qobject_cast<const QCheckBox*>(control) != nullptr ||
        qobject_cast<const QRadioButton*>(control) != nullptr ||
        qobject_cast<const QGroupBox*>(control) != nullptr)
        return smaller ? QStringLiteral("squeezed") : QString();
    // A progress bar shows no text; only its place is checked.
    if (qobject_cast<const QLineEdit*>(control) != nullptr ||
        qobject_cast<const QComboBox*>(control) != nullptr)
        return size.height() < control->minimumSizeHint().height() ? QStringLiteral("too low") : QString();
    return {};
}
