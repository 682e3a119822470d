#pragma once

#include <QByteArray>

// The Base64 encoding of the bytes of s with the standard alphabet, "=" padding and no line breaks;
// the empty string for an empty s. Safe on any thread.
QByteArray Base64EncodeA(const QByteArray& s);
