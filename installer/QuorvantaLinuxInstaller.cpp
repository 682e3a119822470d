// Program entry: the application object and the main window, then the message loop until the
// window closes.
#include "foundation/settings/KZUtilsSettings.h"
#include "foundation/settings/RaduDevaradSharedClass.h"
#include "foundation/ui/KZEventGuard.h"
#include "installer/LinuxInstallerMain.h"

int main(int argc, char** argv)
{
    TKZApplication application(argc, argv);
    // The main window is a top-level window, so it has its own task-bar button already.
    TForm1 form;
    Form1 = &form;
    form.show();
    const int result = TKZApplication::exec();
    Form1 = nullptr;
    // The settings file the window registered, with the separate files beside it.
    FreeSettingsObjects();
    // The cached keys are wiped, not left behind in freed memory.
    ReleaseSettingsKeyCaches();
    return result;
}
