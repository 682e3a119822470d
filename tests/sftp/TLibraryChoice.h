#pragma once

#include "sftp/rozavezoda.h"

#include <QString>
#include <dlfcn.h>

// Our SFTP library and the stand-ins built beside the tests (paths from the build).
inline QString OurLibrary()
{
    return QStringLiteral(ROZAVEZODA_LIBRARY);
}

inline QString FakeLibrary(const char* name)
{
    return QStringLiteral(ROZAVEZODA_FAKES_DIR "/lib") + QString::fromLatin1(name) + QStringLiteral(".so");
}

// Binds another library for the lifetime of the object, then our own again.
class TLibraryChoice
{
public:
    explicit TLibraryChoice(const QString& file) { SetROZavezOdaLibraryFile(file); }
    ~TLibraryChoice() { SetROZavezOdaLibraryFile(OurLibrary()); }
    TLibraryChoice(const TLibraryChoice&) = delete;
    TLibraryChoice& operator=(const TLibraryChoice&) = delete;
};

// What a stand-in library still holds of what it handed out.
inline int FakeLiveObjects(const QString& file)
{
    void* library = dlopen(file.toUtf8().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return -1;
    const auto live = reinterpret_cast<int (*)()>(dlsym(library, "fake_live_objects"));
    dlclose(library);
    return live ? live() : -1;
}
