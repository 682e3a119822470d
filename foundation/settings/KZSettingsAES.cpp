#include "foundation/settings/KZSettingsAES.h"

#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZPromises.h"

// The plain SHA-1 routines, which the key derivation needs for speed, are deprecated in OpenSSL 3
// but kept.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <memory>

namespace {

constexpr int SaltSize = 16;
constexpr int TrailerSize = SaltSize + 4;
constexpr int Iterations = 1000;
// The scheme derives the AES key, an authentication key and a verification value; only the first
// is used.
constexpr int AESKeySize = 32;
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

// A hash state that follows from the key, wiped when it goes.
struct TWipedSha1
{
    SHA_CTX State{};
    ~TWipedSha1() { OPENSSL_cleanse(&State, sizeof State); }
};

std::uint32_t SaltChecksum(const TSalt& salt)
{
    CheckPromise(CRC32Hook);
    return CRC32Hook(salt.data(), SaltSize, 0xFFFFFFFF);
}

// PBKDF2 with HMAC-SHA1, as the scheme defines it, for the AES key only: each block of derived
// bytes depends on its own number alone, so the two blocks that make the key are the same as the
// start of the longer derivation. The hash states after the padded key are kept for every round,
// and a round is two compressions of one prepared block, which makes a key many times quicker than
// the general routine, so that a table of a thousand passwords loads without a wait.
void DeriveAESKey(const TPasswordString& key, const TSalt& salt, TWipedBytes<AESKeySize>& aesKey)
{
    constexpr int HashSize = SHA_DIGEST_LENGTH;
    constexpr int HashBlock = SHA_CBLOCK;
    QByteArray keyText = key.GetAnsiString();
    TWipedBytes<HashBlock> pad;
    if (keyText.size() > HashBlock)
        SHA1(reinterpret_cast<const unsigned char*>(keyText.constData()),
             static_cast<std::size_t>(keyText.size()), pad.Bytes.data());
    else
        std::copy(keyText.constBegin(), keyText.constEnd(), pad.Bytes.begin());
    WipeAnsiString(keyText);
    TWipedSha1 innerStart;
    TWipedSha1 outerStart;
    SHA_CTX* inner = &innerStart.State;
    SHA_CTX* outer = &outerStart.State;
    TWipedBytes<HashBlock> xored;
    for (int i = 0; i < HashBlock; ++i)
        xored.Bytes[i] = pad.Bytes[i] ^ 0x36;
    SHA1_Init(inner);
    SHA1_Update(inner, xored.Bytes.data(), HashBlock);
    for (int i = 0; i < HashBlock; ++i)
        xored.Bytes[i] = pad.Bytes[i] ^ 0x5C;
    SHA1_Init(outer);
    SHA1_Update(outer, xored.Bytes.data(), HashBlock);

    // The first HMAC of a block: the inner hash of the salt and the block's number, then the outer
    // hash of that.
    TWipedSha1 work;
    SHA_CTX* ctx = &work.State;
    const auto firstHmac = [&](const std::array<unsigned char, 4>& number, unsigned char* out) {
        *ctx = *inner;
        SHA1_Update(ctx, salt.data(), SaltSize);
        SHA1_Update(ctx, number.data(), number.size());
        SHA1_Final(out, ctx);
        *ctx = *outer;
        SHA1_Update(ctx, out, HashSize);
        SHA1_Final(out, ctx);
    };
    // Every further HMAC hashes one hash after a padded key block: inner and outer hash alike are one
    // compression of one block that holds the hash, its end mark and the bit length of 64 + 20 bytes.
    // That block is built once and only the hash in it changes.
    TWipedBytes<HashBlock> block;
    block.Bytes[HashSize] = 0x80;
    constexpr unsigned bits = (HashBlock + HashSize) * 8;
    block.Bytes[HashBlock - 2] = static_cast<unsigned char>(bits >> 8);
    block.Bytes[HashBlock - 1] = static_cast<unsigned char>(bits & 0xFF);
    const auto put = [&](int word, SHA_LONG value) {
        for (int b = 0; b < 4; ++b)
            block.Bytes[word * 4 + b] = static_cast<unsigned char>(value >> (24 - 8 * b));
    };
    const auto compress = [&](const SHA_CTX& start) {
        ctx->h0 = start.h0;
        ctx->h1 = start.h1;
        ctx->h2 = start.h2;
        ctx->h3 = start.h3;
        ctx->h4 = start.h4;
        SHA1_Transform(ctx, block.Bytes.data());
        put(0, ctx->h0);
        put(1, ctx->h1);
        put(2, ctx->h2);
        put(3, ctx->h3);
        put(4, ctx->h4);
    };
    TWipedBytes<HashSize> t;
    for (int number = 1, done = 0; done < AESKeySize; ++number) {
        firstHmac({0, 0, 0, static_cast<unsigned char>(number)}, block.Bytes.data());
        std::copy_n(block.Bytes.begin(), HashSize, t.Bytes.begin());
        for (int round = 1; round < Iterations; ++round) {
            compress(*inner);
            compress(*outer);
            for (int i = 0; i < HashSize; ++i)
                t.Bytes[i] ^= block.Bytes[i];
        }
        const int take = std::min(HashSize, AESKeySize - done);
        std::copy_n(t.Bytes.begin(), take, aesKey.Bytes.begin() + done);
        done += take;
    }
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
