#include "foundation/ui/UserIOShared.h"

#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZThreads.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QThread>
#include <QTimer>

std::atomic<bool> UserIOSilent{false};
thread_local bool PasswordInput = false;

namespace {

// While it lives, runs its work when the application is told to end, before the application closes
// its windows. Filters installed later run first, so it comes before any handling installed earlier.
class TOnApplicationQuit : public QObject
{
public:
    explicit TOnApplicationQuit(std::function<void()> work) : FWork(std::move(work))
    {
        if (QCoreApplication* application = QCoreApplication::instance(); application != nullptr)
            application->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
            FWork();
        return false;
    }

private:
    std::function<void()> FWork;
};

} // namespace

bool OnMainThread()
{
    QCoreApplication* application = QCoreApplication::instance();
    return IsMainThread() || (application != nullptr && QThread::currentThread() == application->thread());
}

void OnMainThreadAndWait(const std::function<void()>& work)
{
    TKZThread::Synchronize(CurrentKZThread(), TThreadMethod(work));
}

int RunQuestion(QDialog& dialog, const std::function<int()>& exec, const std::function<void()>& answerDefault)
{
    bool answered = false;
    const QMetaObject::Connection done =
        QObject::connect(&dialog, &QDialog::finished, &dialog, [&answered] { answered = true; });
    const auto answerIfUp = [&] {
        if (!answered && dialog.isVisible())
            answerDefault();
    };
    const TOnApplicationQuit quit(answerIfUp);
    // Set once the question's modal loop has run: ended unanswered after that, the loop was ended by
    // the application's exit; not run at all, the application was told to end before.
    const QObject loopMark;
    bool loopRan = false;
    QTimer::singleShot(0, &loopMark, [&loopRan] { loopRan = true; });
    const int result = exec();
    if (loopRan)
        answerIfUp();
    while (!answered && dialog.isVisible())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(done);
    return answered ? dialog.result() : result;
}
