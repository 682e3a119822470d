#pragma once

#include <QString>

// The text that names the user the program runs for, as a security identifier:
// "S-1-22-1-" and the effective user id. Empty when it cannot be read.
QString GetCurrentUserSID();

// Where the identifier comes from; tests replace it (an empty answer: none can be read).
using TUserSIDReader = QString (*)();
extern TUserSIDReader UserSIDReader;
QString SystemUserSID();
