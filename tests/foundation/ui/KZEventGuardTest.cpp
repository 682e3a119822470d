/*
 * Tests GuardEvent, which runs a handler and catches whatever it throws: a SoftException, a std
 * exception or a plain value. Each ends in exactly one "Application Error" box, seen through
 * TMessageBoxRecorder, and nothing is rethrown. A handler that returns normally shows no box.
 */
#include "foundation/ui/KZEventGuard.h"
#include "foundation/core/KZGlobal.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>
#include <stdexcept>

TEST(KZEventGuard, ExceptionsEndInTheErrorBoxAndGoNoFurther)
{
    struct TCase
    {
        std::function<void()> Handler;
        QString Expected;
    };
    // The box text is the exception's message followed by CR LF. A thrown value that is no
    // exception, such as 42, shows "Unknown exception".
    const TCase cases[] = {
        {[] { throw SoftException(QStringLiteral("No route to device")); },
         QStringLiteral("No route to device\r\n")},
        {[] { throw std::runtime_error("bad state"); }, QStringLiteral("bad state\r\n")},
        {[] { throw 42; }, QStringLiteral("Unknown exception\r\n")},
    };
    for (const TCase& c : cases) {
        // A fresh recorder for each case, so it holds that case's box only.
        const TMessageBoxRecorder boxes;
        EXPECT_NO_THROW(GuardEvent(c.Handler));
        ASSERT_EQ(boxes.Boxes().size(), 1);
        EXPECT_EQ(boxes.Boxes().front().Title, QStringLiteral("Application Error"));
        EXPECT_EQ(boxes.Boxes().front().Text, c.Expected);
    }
}

TEST(KZEventGuard, AHandlerThatReturnsShowsNothing)
{
    const TMessageBoxRecorder boxes;
    bool ran = false;
    GuardEvent([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}
