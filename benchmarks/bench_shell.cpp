// Time per command through the shell protocol beside the bare round trip of the same command on the
// same channel. The protocol needs three round trips per command (line feed, command, line feed);
// what it costs beyond them is the tool's own overhead. Needs root for the test device.
//
//   bench_shell [commands]     (default 200)
#include "installer/LinuxInstallerMain.h"
#include "installer/shell/SSHClient.h"
#include "tests/support/devicesim/TDeviceProfiles.h"
#include "tests/support/devicesim/TDeviceRoot.h"
#include "tests/support/devicesim/TTestDevice.h"

#include <QApplication>
#include <QLineEdit>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using TClock = std::chrono::steady_clock;

double MillisecondsSince(TClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// Sends the command on the channel itself and reads until the prompt ends the output.
void BareRoundTrip(TShellTransport& channel, const QByteArray& line, const QByteArray& prompt)
{
    channel.SendBytes(line);
    QByteArray output;
    while (!output.endsWith(prompt) && channel.Active()) {
        if (channel.CanReceive(500)) {
            QByteArray err;
            channel.ReceiveData(output, err);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    if (const std::string reason = RealShellUnavailableReason(); !reason.empty()) {
        std::fprintf(stderr, "bench_shell: no test device: %s\n", reason.c_str());
        return 2;
    }
    TTestDevice device(DeviceProfiles::Debian());
    TForm1 form;
    form.edAddress->setText(QStringLiteral("127.0.0.1"));
    form.edPort->setText(QString::number(device.Port()));
    form.edUser->setText(QString::fromStdString(device.User()));
    form.edPassword->setText(QString::fromStdString(device.Password()));
    form.ConnectSSH();
    form.SetPrompt();

    const QByteArray command = "echo benchmark";
    QByteArray reply;
    form.ExecuteCmd(true, command, true, true, form.ShellTimings.StandardMs, reply); // warm up

    const TClock::time_point protocolStart = TClock::now();
    for (int i = 0; i < count; ++i)
        form.ExecuteCmd(false, command, true, true, form.ShellTimings.StandardMs, reply);
    const double perCommand = MillisecondsSince(protocolStart) / count;

    const TClock::time_point bareStart = TClock::now();
    for (int i = 0; i < count; ++i)
        BareRoundTrip(*form.ShellTransport, command + '\n', form.ShellPrompt);
    const double perRoundTrip = MillisecondsSince(bareStart) / count;

    form.SSHClient->Close();
    form.FreeSSHClient();

    std::printf("commands:                        %d\n", count);
    std::printf("ExecuteCmd per command:          %8.3f ms\n", perCommand);
    std::printf("bare round trip on the channel:  %8.3f ms\n", perRoundTrip);
    std::printf("three round trips:               %8.3f ms\n", 3 * perRoundTrip);
    std::printf("protocol overhead per command:   %8.3f ms (%.1f %% over three round trips)\n",
                perCommand - 3 * perRoundTrip, 100.0 * (perCommand / (3 * perRoundTrip) - 1.0));
    return 0;
}
