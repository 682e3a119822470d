#pragma once

#include "foundation/core/Exception.h"

#include <QByteArray>
#include <cstdint>

// The cipher and checksum behind PasswordCipherHook and CRC32Hook; this unit fills both slots
// when the program starts.

// Cipher text that cannot be deciphered (wrong length or broken padding).
QLI_DECLARE_EXCEPTION(EPasswordCipherError, Exception);

// AES-256 in CFB mode, IV of sixteen zero bytes, PKCS#7 padding of 1 to 16 bytes. The AES key is
// the SHA-256 digest of a 256-byte block: the key's bytes, then bytes whose value is the key's
// length.
void PasswordCipher(const QByteArray& input, const QByteArray& key, bool encrypt, QByteArray& output);

// Reflected CRC-32 (polynomial 0xEDB88320), one table step per byte; the running value goes in
// and comes out with no inversion on either side.
std::uint32_t CRC32Update(const void* data, std::int32_t length, std::uint32_t crc);

// Fills both hook slots; runs at start-up, tests call it to restore the slots.
void InstallPasswordHooks();
