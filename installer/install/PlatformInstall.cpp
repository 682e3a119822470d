// One program on the connected device: what is installed, the refusals, and the result link. The
// installers of the kinds of system are not here yet: every kind answers "Platform not supported yet".
#include "LinuxInstallerMain.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

bool TForm1::InstallQuorvanta(TQuorvantaProducts which)
{
    WhichProduct = which;
    WhichBinary = ProductBinaries[static_cast<std::size_t>(which)];
    StartParam.clear();
    CheckInstalledVersion(which, true);
    if (JustCheck)
        return true;
    if (NeedInstallationFolder && installPath.isEmpty()) {
        Log(QStringLiteral("No installation folder detected"));
        return false;
    }
    if (cbCPUType->currentIndex() == 0) {
        Log(QStringLiteral("No CPU type detected"));
        return false;
    }
    Log(QStringLiteral("Platform not supported yet"));
    StartOverseer();
    return false;
}
