#pragma once

#include "tests/support/devicesim/TDeviceProfile.h"
#include "tests/support/devicesim/TTempFolder.h"

#include <filesystem>
#include <string>

// The root folder of one simulated device, made from a profile: busybox and its tool links, /dev's
// few nodes, /tmp, the login user's home, /etc/profile and every file and folder of the profile.
// Needs root (device nodes, and the chroot that uses it). When the object dies, every process still
// running inside the folder is killed and the folder removed.
class TDeviceRoot
{
public:
    TDeviceRoot(const TDeviceProfile& profile, const std::string& user, const std::string& password);
    ~TDeviceRoot();
    TDeviceRoot(const TDeviceRoot&) = delete;
    TDeviceRoot& operator=(const TDeviceRoot&) = delete;

    const std::filesystem::path& Path() const { return FFolder.Path(); }
    // The host path of an absolute path on the device.
    std::filesystem::path HostPath(const std::string& devicePath) const;
    std::string Home() const { return FHome; }
    const TDeviceProfile& Profile() const { return FProfile; }

    // Kills every process whose root is this folder (started by the device's shells).
    void KillProcesses() const;

private:
    TDeviceProfile FProfile;
    std::string FHome;
    TTempFolder FFolder;
};

// Why the real-shell device cannot run here, or empty when it can.
std::string RealShellUnavailableReason();
