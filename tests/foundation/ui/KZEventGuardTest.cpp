#include "KZEventGuard.h"
#include "KZGlobal.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

QStringList CapturedMessages;

void Capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    CapturedMessages.append(message);
}

} // namespace

TEST(KZEventGuard, ExceptionsEndInTheErrorDisplayAndGoNoFurther)
{
    struct TCase
    {
        std::function<void()> Handler;
        QString Expected;
    };
    const TCase cases[] = {
        {[] { throw SoftException(QStringLiteral("No route to device")); },
         QStringLiteral("Application Error: SoftException: No route to device")},
        {[] { throw std::runtime_error("bad state"); }, QStringLiteral("bad state")},
        {[] { throw 42; }, QStringLiteral("Application Error: unknown exception")},
    };
    for (const TCase& c : cases) {
        CapturedMessages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(Capture);
        EXPECT_NO_THROW(GuardEvent(c.Handler));
        qInstallMessageHandler(previous);
        ASSERT_EQ(CapturedMessages.size(), 1);
        EXPECT_TRUE(CapturedMessages.front().contains(c.Expected)) << CapturedMessages.front().toStdString();
    }
}

TEST(KZEventGuard, AHandlerThatReturnsShowsNothing)
{
    CapturedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    bool ran = false;
    GuardEvent([&] { ran = true; });
    qInstallMessageHandler(previous);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(CapturedMessages.isEmpty());
}
