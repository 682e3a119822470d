#pragma once

#include "tests/support/devicesim/TTempFolder.h"
#include "tests/support/devicesim/TTestDevice.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

// A test device that serves SFTP from a folder of its own, and the files of a test beside it.
struct TSftpDevice
{
    TTempFolder Served{"sftp-served"};
    TTempFolder Local{"sftp-local"};
    TTestDevice Device;

    // The login as the options say; the folder served is the device's own.
    explicit TSftpDevice(TTestDeviceOptions options = {})
        : Device([&] {
              options.SftpFolder = Served.Path();
              return std::move(options);
          }())
    {}
    static TTestDeviceOptions WithKeys(std::vector<std::filesystem::path> authorizedKeys)
    {
        TTestDeviceOptions options;
        options.AuthorizedKeys = std::move(authorizedKeys);
        return options;
    }

    std::filesystem::path Remote(const std::string& name) const { return Served.Path() / name; }
    std::filesystem::path LocalPath(const std::string& name) const { return Local.Path() / name; }
};

// Bytes that differ from block to block, so a block out of place shows.
inline std::string Pattern(std::size_t size, unsigned seed = 1)
{
    std::string data(size, '\0');
    unsigned value = seed * 2654435761u;
    for (char& c : data) {
        value = value * 1103515245u + 12345u;
        c = static_cast<char>(value >> 16);
    }
    return data;
}

inline void WriteFile(const std::filesystem::path& file, const std::string& data)
{
    std::ofstream(file, std::ios::binary) << data;
}

inline std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}
