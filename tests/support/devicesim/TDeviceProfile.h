#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>

// What one simulated device looks like from its shell: the files and folders that exist, the greeting
// after login, the shell's prompt, and the busybox tools it lacks. Device tools (uname, sudo, su, the
// package managers) are small sh scripts among the files. A profile is plain data: the builders in
// TDeviceProfiles.h make one in a few lines, and a test may change it before starting the device.
//
// Texts in files may hold @USER@ (the login user), @HOME@ (that user's home folder) and @HOSTNAME@;
// they are filled in when the device root is made. Scripts that check the login password read it
// from PasswordFile.
struct TDeviceFile
{
    std::string Content;
    mode_t Mode = 0644;
};

// The answers of the device's `uname`; `All` is the whole "uname -a" line, since its field order and
// its optional fields differ between systems.
struct TUnameAnswers
{
    std::string All;
    std::string KernelName;      // -s
    std::string NodeName;        // -n
    std::string Release;         // -r
    std::string Version;         // -v
    std::string Machine;         // -m
    std::string Processor;       // -p
    std::string OperatingSystem; // -o
};

class TDeviceProfile
{
public:
    static constexpr const char* PasswordFile = "/etc/.login-password";
    // Shell functions that put the profile's tools before busybox's own; every script sources it.
    static constexpr const char* ToolsFile = "/etc/device-tools.sh";
    // The profile's ShellInit, sourced by interactive shells only.
    static constexpr const char* ShellInitFile = "/etc/device-shell.sh";

    std::string Name;
    std::string HostName = "device";
    // Sent once after login, before the shell's first prompt; line feeds go out as CR LF, as a terminal
    // shows them.
    std::string Greeting;
    // The first shell's PS1 (busybox escapes such as \w work).
    std::string Prompt = "@USER@@@HOSTNAME@:~$ ";
    // Text and status of a command the shell does not find; %s is the command's name.
    std::string CommandNotFound = "-sh: %s: command not found";
    // Bytes of a typed line that the shell's line editor keeps (busybox's: 1022); the rest of the
    // line is dropped. 0 keeps everything.
    std::size_t LineEditorKeeps = 1022;
    std::map<std::string, TDeviceFile> Files; // absolute path on the device -> file
    std::set<std::string> Folders;            // absolute paths on the device
    std::set<std::string> MissingTools;       // busybox tools that the device does not have
    std::map<std::string, std::string> Links; // absolute path on the device -> link target
    // Shell code that every interactive shell of the device runs first (aliases, a shell's own
    // built-ins); device tools, which are not interactive, never see it.
    std::string ShellInit;

    TDeviceProfile& File(const std::string& path, std::string content, mode_t mode = 0644);
    // A tool: an executable sh script; the "#!/bin/sh" line and the sourcing of ToolsFile are added.
    TDeviceProfile& Script(const std::string& path, const std::string& body);
    TDeviceProfile& Folder(const std::string& path);
    TDeviceProfile& Without(const std::string& tool);
    TDeviceProfile& Link(const std::string& path, const std::string& target);
    TDeviceProfile& Remove(const std::string& path);
    // Installs /bin/uname answering from the table.
    TDeviceProfile& Uname(const TUnameAnswers& answers);
};
