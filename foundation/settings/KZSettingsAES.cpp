#include "foundation/settings/KZSettingsAES.h"

#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZPromises.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

namespace {

constexpr int SaltSize = 16;
constexpr int TrailerSize = SaltSize + 4;
constexpr int Iterations = 1000;
constexpr int AESKeySize = 32;
// AES key, authentication key and verification value of the scheme; only the first is used.
constexpr int DerivedSize = 2 * AESKeySize + 2;
constexpr int BlockSize = 16;

using TSalt = std::array<unsigned char, SaltSize>;

[[noreturn]] void Fail(const char* what)
{
    throw KZException(QString::fromLatin1(what));
}

// Cleared on every way out, so no key material stays on the stack.
template <std::size_t N> struct TWipedBytes
{
    std::array<unsigned char, N> Bytes{};
    ~TWipedBytes() { OPENSSL_cleanse(Bytes.data(), Bytes.size()); }
};

std::uint32_t SaltChecksum(const TSalt& salt)
{
    CheckPromise(CRC32Hook);
    return CRC32Hook(salt.data(), SaltSize, 0xFFFFFFFF);
}

void DeriveAESKey(const TPasswordString& key, const TSalt& salt, TWipedBytes<AESKeySize>& aesKey)
{
    QByteArray keyText = key.GetAnsiString();
    TWipedBytes<DerivedSize> derived;
    const int ok = PKCS5_PBKDF2_HMAC(keyText.constData(), static_cast<int>(keyText.size()), salt.data(),
                                     SaltSize, Iterations, EVP_sha1(), DerivedSize, derived.Bytes.data());
    WipeAnsiString(keyText);
    if (ok != 1)
        Fail("PBKDF2 failed");
    std::copy_n(derived.Bytes.begin(), AESKeySize, aesKey.Bytes.begin());
}

// Counter mode is its own inverse: the data XOR the AES of counter blocks 1, 2, 3, ..., each
// counter a 128-bit little-endian number.
QByteArray CounterMode(const QByteArray& data, const TWipedBytes<AESKeySize>& aesKey)
{
    const qsizetype blocks = (data.size() + BlockSize - 1) / BlockSize;
    QByteArray stream(blocks * BlockSize, '\0');
    std::array<unsigned char, BlockSize> counter{};
    for (qsizetype b = 0; b < blocks; ++b) {
        for (unsigned char& byte : counter)
            if (++byte != 0)
                break;
        std::copy(counter.begin(), counter.end(), stream.begin() + b * BlockSize);
    }
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
    int written = 0;
    auto* s = reinterpret_cast<unsigned char*>(stream.data());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, aesKey.Bytes.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), s, &written, s, static_cast<int>(stream.size())) != 1 ||
        written != stream.size())
        Fail("AES failed");
    QByteArray result(data.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        result[i] = static_cast<char>(data[i] ^ stream[i]);
    OPENSSL_cleanse(stream.data(), static_cast<std::size_t>(stream.size()));
    return result;
}

} // namespace

QByteArray AESEncryptString(const QByteArray& data, const TPasswordString& key, bool withSalt)
{
    if (data.isEmpty())
        return {};
    CP(QStringLiteral("AESEAS"));
    TSalt salt{};
    if (withSalt && RAND_bytes(salt.data(), SaltSize) != 1)
        Fail("No random numbers available");
    TWipedBytes<AESKeySize> aesKey;
    DeriveAESKey(key, salt, aesKey);
    QByteArray result = CounterMode(data, aesKey);
    if (withSalt) {
        result.append(reinterpret_cast<const char*>(salt.data()), SaltSize);
        const std::uint32_t crc = SaltChecksum(salt);
        for (int i = 0; i < 4; ++i)
            result.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    }
    return result;
}

QByteArray AESDecryptString(const QByteArray& data, const TPasswordString& key, bool withSalt)
{
    if (data.isEmpty())
        return {};
    CP(QStringLiteral("AESD0"));
    TSalt salt{};
    QByteArray body = data;
    if (withSalt && data.size() > TrailerSize) {
        CP(QStringLiteral("AESD1"));
        const qsizetype at = data.size() - TrailerSize;
        TSalt stored{};
        std::copy_n(data.constBegin() + at, SaltSize, stored.begin());
        std::uint32_t crc = 0;
        for (int i = 0; i < 4; ++i)
            crc |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + SaltSize + i])) << (8 * i);
        CP(QStringLiteral("AESD2"));
        if (SaltChecksum(stored) == crc) {
            salt = stored;
            body.truncate(at);
        }
    }
    CP(QStringLiteral("AESD3"));
    TWipedBytes<AESKeySize> aesKey;
    DeriveAESKey(key, salt, aesKey);
    CP(QStringLiteral("AESD4"));
    QByteArray result = CounterMode(body, aesKey);
    CP(QStringLiteral("AESDX"));
    return result;
}
