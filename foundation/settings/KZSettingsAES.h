#pragma once

#include "foundation/core/KZGlobalPasswords.h"

#include <QByteArray>

// AES-256 in the WinZip AES scheme for stored secrets: PBKDF2 with HMAC-SHA1 and 1000 iterations
// turns the key text and a 16-byte salt into the AES key; the data is enciphered in counter mode
// with a little-endian counter that starts at 1, so the result is as long as the data.

// With withSalt a fresh random salt is used and appended with its CRC-32 register (least
// significant byte first); without it the salt is sixteen zero bytes and nothing is appended.
// Empty data gives an empty result.
QByteArray AESEncryptString(const QByteArray& data, const TPasswordString& key, bool withSalt);
// With withSalt and more than 20 bytes, the 20-byte trailer is taken as salt and checksum when
// the checksum matches; otherwise the salt is zero and the data is deciphered whole.
QByteArray AESDecryptString(const QByteArray& data, const TPasswordString& key, bool withSalt);
