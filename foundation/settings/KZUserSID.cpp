#include "foundation/settings/KZUserSID.h"

#include <unistd.h>

TUserSIDReader UserSIDReader = SystemUserSID;

QString SystemUserSID()
{
    // The form file servers give to the users of a Unix system.
    return QStringLiteral("S-1-22-1-%1").arg(::geteuid());
}

QString GetCurrentUserSID()
{
    return UserSIDReader != nullptr ? UserSIDReader() : QString();
}
