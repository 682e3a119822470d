// One main for every test program: a QApplication exists (offscreen unless the caller chose
// a platform), so code that needs Qt's event loop or widgets runs as it does in the program.
#include "tests/support/ConfigFolder.h"

#include <QApplication>
#include <gtest/gtest.h>

// The sanitizers' options, whoever starts a test program: ctest or a developer by hand. An unknown
// option is ignored, so these do no harm in a build without the sanitizer.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}

#ifdef QLI_TSAN_SUPPRESSIONS
extern "C" const char* __tsan_default_options()
{
    return "halt_on_error=1 history_size=7 suppressions=" QLI_TSAN_SUPPRESSIONS;
}
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // No test touches the settings of the user who runs it: a window shown loads them, and closed
    // saves them.
    const TConfigFolder settings;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
