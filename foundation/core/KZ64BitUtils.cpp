/*
 * Computes once, during static initialisation, whether uname reports an x86_64 or ia64 machine,
 * and IsWindows64 answers that cached value; the redirection pair succeeds with no effect.
 */
#include "foundation/core/KZ64BitUtils.h"

#include "foundation/core/KZPromises.h"

#include <cstring>
#include <sys/utsname.h>

namespace {

bool ReadIsWindows64()
{
    SlotCP(QStringLiteral("IsWindows64"));
    utsname name{};
    bool result = false;
    // A failing uname leaves the answer false.
    if (uname(&name) == 0)
        result = std::strcmp(name.machine, "x86_64") == 0 || std::strcmp(name.machine, "ia64") == 0;
    SlotCP(QStringLiteral("IsWindows64 done"));
    return result;
}

const bool Is64 = ReadIsWindows64();

} // namespace

bool IsWindows64()
{
    return Is64;
}

bool DisableWow64Redirection(void*& oldValue)
{
    // Nothing is switched, so the value handed back for the revert is null.
    oldValue = nullptr;
    return true;
}

bool RevertWow64Redirection(void* /*oldValue*/)
{
    return true;
}
