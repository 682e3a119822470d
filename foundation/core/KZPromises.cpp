#include "KZPromises.h"

TPasswordCipherHook PasswordCipherHook = nullptr;
TCRC32Hook CRC32Hook = nullptr;
TTimeLimitHook TimeLimitHook = nullptr;
TFileAgeHook FileAgeHook = nullptr;
TFileAgeDosHook FileAgeDosHook = nullptr;
TFileExistsHook FileExistsHook = nullptr;
TDeleteFileHook DeleteFileHook = nullptr;

void CheckPromise(const void* p)
{
    if (p == nullptr)
        throw PromiseException(QStringLiteral("Broken Promise"));
}
