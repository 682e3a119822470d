#pragma once

#include <filesystem>

// A fresh folder under the system's temp folder, removed with everything in it when the object dies.
class TTempFolder
{
public:
    explicit TTempFolder(const char* prefix = "devicesim");
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};
