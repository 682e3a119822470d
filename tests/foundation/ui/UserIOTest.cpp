#include "foundation/ui/UserIO.h"

#include "foundation/ui/KZMessageBoxAnswer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <atomic>
#include <thread>

namespace {

// What one box showed.
struct TSeenBox
{
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    bool HasCancel = false;
};

// Answers every box with one button and keeps what it showed.
class TBoxAnswer
{
public:
    explicit TBoxAnswer(int answer)
    {
        SetMessageBoxAnswerHook([this, answer](QMessageBox& box) {
            Boxes.push_back(
                {box.windowTitle(), box.text(), box.icon(), box.button(QMessageBox::Cancel) != nullptr});
            return answer;
        });
    }
    ~TBoxAnswer() { SetMessageBoxAnswerHook({}); }
    TBoxAnswer(const TBoxAnswer&) = delete;
    TBoxAnswer& operator=(const TBoxAnswer&) = delete;

    std::vector<TSeenBox> Boxes;
};

} // namespace

TEST(UserIOTest, QuestionOnTheMainThreadAnswersYesNoAndCancel)
{
    {
        TBoxAnswer answer(QMessageBox::Yes);
        EXPECT_TRUE(GetDecision(QStringLiteral("Install now"), false, false, 0, true));
        ASSERT_EQ(answer.Boxes.size(), 1U);
        EXPECT_EQ(answer.Boxes[0].Title, QStringLiteral("Please confirm"));
        EXPECT_EQ(answer.Boxes[0].Text, QStringLiteral("Install now?"))
            << "a question gets its question mark";
        EXPECT_EQ(answer.Boxes[0].Icon, QMessageBox::Question);
        EXPECT_FALSE(answer.Boxes[0].HasCancel);
    }
    {
        TBoxAnswer answer(QMessageBox::No);
        EXPECT_FALSE(
            GetDecisionEx(QStringLiteral("Go on?"), QStringLiteral("Question"), true, false, 0, false));
        EXPECT_FALSE(LastDecisionCanceled);
    }
    {
        TBoxAnswer answer(QMessageBox::Cancel);
        EXPECT_FALSE(
            GetDecisionCore(QStringLiteral("Go on?"), QStringLiteral("Question"), true, true, 0, false));
        EXPECT_TRUE(LastDecisionCanceled);
        EXPECT_TRUE(answer.Boxes.at(0).HasCancel);
    }
}

TEST(UserIOTest, SilentModeAndHandlersAnswerWithoutABox)
{
    TBoxAnswer answer(QMessageBox::No);
    UserIOSilent = true;
    EXPECT_TRUE(GetDecision(QStringLiteral("Q?"), true, false, 0, true));
    EXPECT_TRUE(ShowInfoOrWarning(QStringLiteral("note"), true));
    UserIOSilent = false;

    DecisionHandler = [](const QString&, const QString&, bool, bool, std::int32_t, bool& result,
                         std::intptr_t) {
        result = true;
        return true;
    };
    EXPECT_TRUE(GetDecisionCore(QStringLiteral("Q?"), QStringLiteral("T"), false, false, 0, true));
    DecisionHandler = nullptr;
    EXPECT_TRUE(answer.Boxes.empty());
}

TEST(UserIOTest, NoticeShowsItsIconAndFromAWorkerThreadTheWarningIcon)
{
    TBoxAnswer answer(QMessageBox::Ok);
    ShowInfoOrWarning(QStringLiteral("done"), true);
    ShowInfoOrWarning(QStringLiteral("careful"), false);
    std::atomic<bool> finished = false;
    bool decision = false;
    std::thread worker([&] {
        ShowInfoOrWarning(QStringLiteral("from a worker"), true);
        decision =
            GetDecisionEx(QStringLiteral("Worker asks?"), QStringLiteral("Own title"), true, false, 0, true);
        finished = true;
    });
    while (!finished)
        QCoreApplication::processEvents();
    worker.join();

    ASSERT_EQ(answer.Boxes.size(), 4U);
    EXPECT_EQ(answer.Boxes[0].Title, QStringLiteral("NOTE"));
    EXPECT_EQ(answer.Boxes[0].Icon, QMessageBox::Information);
    EXPECT_EQ(answer.Boxes[1].Icon, QMessageBox::Warning);
    EXPECT_EQ(answer.Boxes[2].Icon, QMessageBox::Warning);
    EXPECT_EQ(answer.Boxes[3].Title, QStringLiteral("Please confirm"));
    EXPECT_FALSE(decision) << "the hook answered OK, which is no Yes";
}
