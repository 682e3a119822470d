/*
 * Exercises the dialog returned by ShowStuffDialog. It checks where the buttons sit with OK alone
 * or with OK and Cancel, and how Esc ends the dialog in each case. It also checks the layout after
 * resizing and a first button that copies the memo text. Modal runs are answered by
 * TDialogAnswers: each Then callback is registered before the ShowModal it acts on and runs
 * against the shown dialog.
 */
#include "foundation/ui/ShowStuff.h"

#include "foundation/ui/KZButton.h"
#include "tests/support/DialogAnswers.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>

TEST(ShowStuffTest, OKAloneIsCentredAndTakesEsc)
{
    TDialogAnswers answers;
    std::unique_ptr<TFShowStuff> form = ShowStuffDialog(QStringLiteral("Enter addresses"), true, false);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Enter addresses"));
    answers.Then<TFShowStuff>([](TFShowStuff& d) {
        EXPECT_TRUE(d.btOne->isHidden());
        EXPECT_TRUE(d.btTwo->isHidden());
        // With OK alone the button is centred: a 400-wide dialog and an 80-wide button give a left
        // edge of (400 - 80) / 2 = 160.
        EXPECT_EQ(d.btOK->Left(), (d.width() - d.btOK->Width()) / 2);
        // OptionSelected is set to a non-zero value so the check after ShowModal proves that Esc
        // resets it to 0.
        d.OptionSelected = 7;
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(form->ShowModal(), QDialog::Accepted);
    EXPECT_EQ(form->OptionSelected, 0);

    std::unique_ptr<TFShowStuff> withCancel = ShowStuffDialog(QStringLiteral("Import"), true, true);
    answers.Then<TFShowStuff>([](TFShowStuff& d) {
        // With Cancel present the pair sits around the centre with 20 pixels on each side: width
        // 400 and buttons 80 wide put OK at 100 and Cancel at 220.
        EXPECT_EQ(d.btOK->Left(), d.width() / 2 - d.btOK->Width() - 20);
        EXPECT_EQ(d.btCancel->Left(), d.width() / 2 + 20);
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    // Once a Cancel button exists, Esc rejects the dialog instead of accepting it.
    EXPECT_EQ(withCancel->ShowModal(), QDialog::Rejected);
}

TEST(ShowStuffTest, ResizingKeepsTheButtonsAtTheBottomAndTheMemoAboveThem)
{
    std::unique_ptr<TFShowStuff> form = ShowStuffDialog(QStringLiteral("Log"), true, true);
    form->show();
    for (const QSize size : {QSize(500, 400), QSize(900, 700)}) {
        form->resize(size);
        // processEvents lets the resize reach the layout code before any positions are read.
        QCoreApplication::processEvents();
        // All four buttons share one row 10 pixels above the bottom edge: a height of 400 and a
        // button height of 25 give a top of 365.
        for (TKZButton* button : {form->btOK, form->btOne, form->btTwo, form->btCancel})
            EXPECT_EQ(button->Top(), size.height() - form->btOK->Height() - 10)
                << button->objectName().toStdString();
        EXPECT_EQ(form->Memo1->y() + form->Memo1->height(), form->btOne->Top() - ScaleForDPI(19));
        EXPECT_EQ(form->Memo1->width(), size.width() - 2 * form->Memo1->x());
    }
    form->hide();
}

TEST(ShowStuffTest, CopyToClipboardCopiesTheMemoAndKeepsTheWindowOpen)
{
    TDialogAnswers answers;
    std::unique_ptr<TFShowStuff> form = ShowStuffDialog(QStringLiteral("Report"), true, false);
    form->Memo1->setPlainText(QStringLiteral("line one\nline two"));
    form->btOne->setText(QStringLiteral("Copy to Clipboard"));
    form->btOne->show();
    answers.Then<TFShowStuff>([](TFShowStuff& d) {
        // With the copy caption, a click copies the memo and records option 1 but leaves the
        // dialog open.
        d.btOne->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.OptionSelected, 1);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("line one\nline two"));
        // After the caption changes, the same button closes the dialog as Accepted and keeps
        // OptionSelected at 1.
        d.btOne->setText(QStringLiteral("Details"));
        d.btOne->click();
    });
    EXPECT_EQ(form->ShowModal(), QDialog::Accepted);
    EXPECT_EQ(form->OptionSelected, 1);
}
