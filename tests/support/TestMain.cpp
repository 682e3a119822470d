// One main for every test program: a QApplication exists (offscreen unless the caller chose
// a platform), so code that needs Qt's event loop or widgets runs as it does in the program.
#include <QApplication>
#include <gtest/gtest.h>

#ifdef QLI_TSAN_SUPPRESSIONS
// The race check's options, whoever starts the program: ctest or a developer by hand.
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
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
