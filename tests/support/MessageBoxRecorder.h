#pragma once

#include "foundation/ui/KZMessageBoxAnswer.h"

#include <QList>
#include <QMessageBox>
#include <QString>
#include <functional>

// What a user would have seen of one message box.
struct TShownBox
{
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    Qt::WindowModality Modality = Qt::NonModal;
    bool HasOwner = false;
};

// Answers every message box with OK instead of showing it, and keeps what each box showed.
// WhileOpen runs while the box counts as open, so a test can act "behind" a modal box.
class TMessageBoxRecorder
{
public:
    explicit TMessageBoxRecorder(std::function<void(const TShownBox&)> whileOpen = {})
        : FWhileOpen(std::move(whileOpen))
    {
        SetMessageBoxAnswerHook([this](QMessageBox& box) {
            FBoxes.append({box.windowTitle(), box.text(), box.icon(), box.windowModality(),
                           box.parentWidget() != nullptr});
            if (FWhileOpen)
                FWhileOpen(FBoxes.last());
            return int(QMessageBox::Ok);
        });
    }
    ~TMessageBoxRecorder() { SetMessageBoxAnswerHook({}); }
    TMessageBoxRecorder(const TMessageBoxRecorder&) = delete;
    TMessageBoxRecorder& operator=(const TMessageBoxRecorder&) = delete;

    const QList<TShownBox>& Boxes() const { return FBoxes; }
    QStringList Texts() const
    {
        QStringList texts;
        for (const TShownBox& box : FBoxes)
            texts << box.Text;
        return texts;
    }

private:
    std::function<void(const TShownBox&)> FWhileOpen;
    QList<TShownBox> FBoxes;
};
