// Program entry: the application object and the main window, then the message loop until the
// window closes.
#include "KZEventGuard.h"
#include "LinuxInstallerMain.h"

int main(int argc, char** argv)
{
    TKZApplication application(argc, argv);
    TForm1 form;
    Form1 = &form;
    form.show();
    const int result = TKZApplication::exec();
    Form1 = nullptr;
    return result;
}
