#pragma once

// The installer's run state, grouped by when it starts afresh, and what a run takes from the window
// when it starts: plain values without widgets, so that each group is reset in one statement and a
// test can see that nothing of one device or program reaches the next.
#include "installer/Products.h"

#include <QString>
#include <QStringList>

// What a run reads from the Install and Options pages, taken once when it starts, so that a change
// made in the window while the run works reaches the next run only. Detection writes the install
// type and processor it finds back, and the window shows them.
struct TRunChoices
{
    int InstallType = 0; // item index of cbInstallType; 0 = nothing detected
    int CPUType = 0;     // item index of cbCPUType; 0 = nothing detected
    QString Version;     // trimmed; empty or "latest" asks for the latest
    bool ConfigureRemServ = false;
    QStringList RemServPaths;
    QString DeleteOldFilesMinutes; // as typed
    int DSM7Option = 0;            // item index of rgDSM7: 0 ask, 1 limited application, 2 root

    bool operator==(const TRunChoices&) const = default;
};

// What one run chose for its device (detection and the installers): reset at the start of every
// run.
struct TRunState
{
    QString installPath;
    // The product's folder as detection found it; every program's folder is derived from it.
    QString detectedInstallPath;
    bool NeedInstallationFolder = true;
    QString OverseerPath = QStringLiteral("QuorvantaOverseer");
    bool AvoidKillAll = false;
    bool NeedManualStartAfterBoot = false;
    bool NeedReinstalAfterFirmwareUpdate = false;
    bool SynologyUseDSM7QuorvantaUser = false;
    bool DisallowInitCheck = false;
    bool JustCheck = false;
    bool JustStart = false;
    QString tempFolder2;
    QString LinuxInitDir;
    bool UseCurl = false;

    bool operator==(const TRunState&) const = default;
};

// What detection starts afresh each time it runs (a second detection of the same run included),
// and the run start too.
struct TDetectionState
{
    QString tempFolder = QStringLiteral("/tmp");
    QString QuorvantaRunUserPara;
    QString wgetparam;
    bool KillAllinCheckInstalledVersion = true;
    bool RedetectEveryTime = false;
    bool forceSimpleLinksInLinuxInitDir = false;

    bool operator==(const TDetectionState&) const = default;
};

// The program one installation step works on: set afresh by each step, and at the start of a run.
struct TProgramStep
{
    TQuorvantaProducts WhichProduct = pQuorvanta;
    QString WhichBinary;
    QString StartParam;

    TProgramStep() = default;
    explicit TProgramStep(TQuorvantaProducts which) : WhichProduct(which), WhichBinary(ProductBinaries[which])
    {}

    bool operator==(const TProgramStep&) const = default;
};

// What one connection did: reset when it is opened.
struct TConnectionState
{
    bool OverseerStopCalled = false;
    bool OverseerStopped = false;

    bool operator==(const TConnectionState&) const = default;
};
