#include "foundation/ui/UserIOShared.h"

#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZThreads.h"

#include <QCoreApplication>
#include <QThread>

std::atomic<bool> UserIOSilent{false};
thread_local bool PasswordInput = false;

bool OnMainThread()
{
    QCoreApplication* application = QCoreApplication::instance();
    return IsMainThread() || (application != nullptr && QThread::currentThread() == application->thread());
}

void OnMainThreadAndWait(const std::function<void()>& work)
{
    TKZThread::Synchronize(CurrentKZThread(), TThreadMethod(work));
}
