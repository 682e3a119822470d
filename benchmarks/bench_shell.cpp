// Time per command through the shell protocol beside the bare round trip of the same command on the
// same channel, and the time and memory a large reply costs. The protocol needs three round trips per
// command (line feed, command, line feed); what it costs beyond them is the tool's own overhead. The
// test device needs root; without it only the large reply on a scripted session is measured.
//
//   bench_shell [commands] [reply megabytes]     (default 200 commands, a 10 MB reply)
#include "benchmarks/OpenSshServer.h"
#include "installer/LinuxInstallerMain.h"
#include "installer/shell/SSHClient.h"
#include "tests/support/FakeShellTransport.h"
#include "tests/support/devicesim/TDeviceProfiles.h"
#include "tests/support/devicesim/TDeviceRoot.h"
#include "tests/support/devicesim/TSshTestClient.h"
#include "tests/support/devicesim/TTestDevice.h"

#include <QApplication>
#include <QLineEdit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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

// The bare round trip of one small client on a shell it has opened, so that two servers are compared
// with nothing else between them. Sets the prompt first; 0 when the shell does not answer.
double ClientRoundTripMs(TSshTestClient& client, int count)
{
    // The echo of this line does not show the prompt itself.
    const std::string prompt = "EwuSxszwq210$";
    client.Write("PS1='EwuSxszwq''210$'; unset PROMPT_COMMAND\n");
    if (!client.ReadUntil(prompt))
        return 0;
    client.ClearOutput();
    const TClock::time_point start = TClock::now();
    for (int i = 0; i < count; ++i) {
        client.Write("echo benchmark\n");
        if (!client.ReadUntil("benchmark\r\n") || !client.ReadUntil(prompt))
            return 0;
        client.ClearOutput();
    }
    return MillisecondsSince(start) / count;
}

// The test device beside a real OpenSSH server with the user's own shell on this machine.
void CompareWithOpenSsh(const TTestDevice& device, int count)
{
    TSshTestClient deviceClient;
    const double onDevice = deviceClient.OpenShell(device.Port(), device.User(), device.Password())
                                ? ClientRoundTripMs(deviceClient, count)
                                : 0;
    std::printf("bare round trip, test device:    %8.3f ms (one small libssh client)\n", onDevice);
    TOpenSshServer server;
    if (!server.Unavailable().empty()) {
        std::printf("bare round trip, OpenSSH:        skipped: %s\n", server.Unavailable().c_str());
        return;
    }
    TSshTestClient realClient;
    const double onServer = realClient.Connect(server.Port(), server.User()) &&
                                    realClient.LoginWithKey(server.KeyFile()) && realClient.OpenShell()
                                ? ClientRoundTripMs(realClient, count)
                                : 0;
    if (onServer <= 0) {
        std::printf("bare round trip, OpenSSH:        failed: %s\n", realClient.Error().c_str());
        return;
    }
    std::printf("bare round trip, OpenSSH:        %8.3f ms (the same client, the user's shell)\n", onServer);
    std::printf("test device / OpenSSH:           %8.2f\n", onDevice / onServer);
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ':';
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

// Forgets the peak resident size so far, so that the next peak belongs to what is measured.
void ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Lines of printable text, as a long listing or a log file would give.
QByteArray LargeReply(qsizetype bytes)
{
    const QByteArray line = "drwxr-xr-x 2 admin users 4096 Jan  1 12:00 a-folder-name-of-some-length\r\n";
    QByteArray reply;
    reply.reserve(bytes);
    while (reply.size() + line.size() <= bytes)
        reply.append(line);
    reply.append(QByteArray(bytes - reply.size(), 'x'));
    return reply;
}

struct TReplyCost
{
    double Ms;
    long PeakGrowthKb;
    qsizetype Bytes;
};

// Reads one command's reply of the given size, chunk by chunk, on the read loop over the given session.
TReplyCost ReadLargeReply(TForm1& form, const QByteArray& command)
{
    const long before = StatusKb("VmRSS");
    ResetPeakMemory();
    QByteArray reply;
    const TClock::time_point start = TClock::now();
    form.ExecuteCmd(false, command, true, true, form.ShellTimings.StandardMs, reply);
    const double ms = MillisecondsSince(start);
    return {ms, StatusKb("VmHWM") - before, reply.size()};
}

void PrintReplyCost(const char* where, const TReplyCost& cost)
{
    std::printf("%-33s%8.0f ms for %lld bytes, peak memory +%ld MB\n", where, cost.Ms,
                static_cast<long long>(cost.Bytes), cost.PeakGrowthKb / 1024);
}

// The tool's own time for a large reply: a scripted session hands it over in pieces of the size a
// terminal gives, on a fake clock, so that only the read loop's work is measured.
void MeasureScriptedLargeReply(qsizetype bytes)
{
    TFakeClock clock;
    TFakeShellTransport transport(clock);
    TFakeShell shell;
    shell.Prompt = "EwuSxszwq210$";
    const QByteArray output = LargeReply(bytes);
    shell.Custom = [&](const QByteArray& line) -> std::optional<QList<TFakeShellTransport::TChunk>> {
        if (line != "cat big")
            return std::nullopt;
        QList<TFakeShellTransport::TChunk> chunks{{line + "\r\n"}};
        for (qsizetype at = 0; at < output.size(); at += 4096)
            chunks.emplaceBack(output.mid(at, 4096));
        chunks.emplaceBack(shell.Prompt);
        return chunks;
    };
    transport.SetResponder(std::ref(shell));
    TForm1 form;
    form.ShellTransport = &transport;
    form.ShellPrompt = shell.Prompt;
    PrintReplyCost("large reply, scripted session:", ReadLargeReply(form, "cat big"));
    form.ShellTransport = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const qsizetype replyBytes = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 10) * qsizetype(1000000);

    MeasureScriptedLargeReply(replyBytes);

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

    const TReplyCost deviceReply = ReadLargeReply(
        form, "yes 'drwxr-xr-x 2 admin users 4096 Jan  1 12:00 a-folder-name-of-some-length' | head -c " +
                  QByteArray::number(replyBytes));

    form.SSHClient->Close();
    form.FreeSSHClient();

    std::printf("commands:                        %d\n", count);
    std::printf("ExecuteCmd per command:          %8.3f ms\n", perCommand);
    std::printf("bare round trip on the channel:  %8.3f ms\n", perRoundTrip);
    std::printf("three round trips:               %8.3f ms\n", 3 * perRoundTrip);
    std::printf("protocol overhead per command:   %8.3f ms (%.1f %% over three round trips)\n",
                perCommand - 3 * perRoundTrip, 100.0 * (perCommand / (3 * perRoundTrip) - 1.0));
    PrintReplyCost("large reply, test device:", deviceReply);
    CompareWithOpenSsh(device, count);
    return 0;
}
