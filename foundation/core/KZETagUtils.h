#pragma once

#include <QByteArray>

// The MD5 digest of the bytes of s as 32 upper-case hexadecimal digits: the fingerprint the library
// keeps of a text. Safe on any thread; any length is hashed in steps of 16384 bytes.
QByteArray MD5Hex(const QByteArray& s);
