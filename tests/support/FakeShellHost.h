#pragma once

#include "installer/shell/ShellSession.h"

#include <QStringList>
#include <functional>

// A shell session's host without a window: the log kept as lines, Cancel and the Bump button as
// flags, and the device login the test gives.
class TFakeShellHost : public TShellHost
{
public:
    void Log(const QString& line) override { Lines.append(line); }
    void ProcessMessages() override
    {
        if (OnProcessMessages)
            OnProcessMessages();
    }
    bool Canceled() const override { return Canceling; }
    bool WantsDetailedLog() const override { return Detailed; }
    void OfferBump(bool offered) override { BumpOffered = offered; }
    const TDeviceLogin& Login() override { return DeviceLogin; }

    QString LogText() const { return Lines.join(QLatin1Char('\n')); }

    QStringList Lines;
    bool Canceling = false;
    bool Detailed = false;
    bool BumpOffered = false;
    TDeviceLogin DeviceLogin;
    std::function<void()> OnProcessMessages;
};
