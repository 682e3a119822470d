/*
 * Implements the password cipher and CRC-32 behind the two hook slots, and fills those slots
 * during static initialisation. PasswordCipher derives a 32-byte AES key with DeriveKey, then
 * either pads before one RunCipher call or checks and strips the padding after it, wiping the key,
 * padded and plain buffers with OPENSSL_cleanse. Every failure surfaces as EPasswordCipherError
 * through Fail. CRC32Update reads a table computed at compile time. InstallPasswordHooks assigns
 * both functions, and a static object calls it before main.
 */
#include "foundation/core/PasswordCipher.h"

#include "foundation/core/KZPromises.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace {

constexpr int BlockSize = 16;
constexpr int KeyBlockSize = 256;

// Marked noreturn, so code after a call to Fail only ever runs on success.
[[noreturn]] void Fail(const char* what)
{
    throw EPasswordCipherError(QString::fromLatin1(what));
}

// Cleared on every path out, so no key material stays on the stack.
template <std::size_t N> struct TWipedBytes
{
    std::array<unsigned char, N> Bytes{};
    ~TWipedBytes() { OPENSSL_cleanse(Bytes.data(), Bytes.size()); }
};

// Example: a 5-byte key fills bytes 0 to 4 with the key and the remaining 251 bytes with the value
// 5. A key of 256 bytes or more is cut to its first 256 bytes and leaves nothing to fill.
void DeriveKey(const QByteArray& key, TWipedBytes<32>& aesKey)
{
    TWipedBytes<KeyBlockSize> block;
    const auto used = std::min<qsizetype>(key.size(), KeyBlockSize);
    std::copy_n(key.constData(), used, block.Bytes.begin());
    std::fill(block.Bytes.begin() + used, block.Bytes.end(), static_cast<unsigned char>(key.size()));
    unsigned int digestLength = 0;
    // The digest length is checked against 32, so a short digest cannot leave part of the AES key
    // unset.
    if (EVP_Digest(block.Bytes.data(), block.Bytes.size(), aesKey.Bytes.data(), &digestLength, EVP_sha256(),
                   nullptr) != 1 ||
        digestLength != aesKey.Bytes.size())
        Fail("SHA-256 failed");
}

QByteArray RunCipher(const QByteArray& input, const TWipedBytes<32>& aesKey, bool encrypt)
{
    // The unique_ptr frees the context on every way out, including the throws from Fail.
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
    const std::array<unsigned char, BlockSize> iv{};
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cfb128(), nullptr, aesKey.Bytes.data(), iv.data(),
                                  encrypt ? 1 : 0) != 1)
        Fail("AES set-up failed");
    // One block of spare room is allocated for whatever EVP_CipherFinal_ex writes; truncate then
    // keeps only the bytes actually produced.
    QByteArray output(input.size() + BlockSize, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_CipherUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(input.constData()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + written, &finalWritten) != 1) {
        // Partial output is wiped before the throw, so no half-processed text is left in freed
        // memory.
        OPENSSL_cleanse(output.data(), static_cast<std::size_t>(output.size()));
        Fail("AES failed");
    }
    output.truncate(written + finalWritten);
    return output;
}

} // namespace

void PasswordCipher(const QByteArray& input, const QByteArray& key, bool encrypt, QByteArray& output)
{
    TWipedBytes<32> aesKey;
    DeriveKey(key, aesKey);
    if (encrypt) {
        // Example: 20 bytes give pad 16 - 4 = 12. An input of 32 bytes gives a whole extra block
        // of 16, so every padded text ends in 1 to 16 bytes of padding.
        const int pad = BlockSize - static_cast<int>(input.size() % BlockSize);
        QByteArray padded = input;
        padded.append(pad, static_cast<char>(pad));
        output = RunCipher(padded, aesKey, true);
        OPENSSL_cleanse(padded.data(), static_cast<std::size_t>(padded.size()));
        return;
    }
    // Padded cipher text is always a non-empty whole number of blocks, so anything else is refused
    // before deciphering.
    if (input.isEmpty() || input.size() % BlockSize != 0)
        Fail("Cipher text has a wrong length");
    QByteArray plain = RunCipher(input, aesKey, false);
    // The last byte gives the padding length, and every one of the last pad bytes must hold that
    // same value; for example, a text ending in four bytes of value 4 loses those four.
    const int pad = static_cast<unsigned char>(plain.back());
    bool padOk = pad >= 1 && pad <= BlockSize;
    for (qsizetype i = plain.size() - pad; padOk && i < plain.size(); ++i)
        padOk = static_cast<unsigned char>(plain[i]) == pad;
    if (!padOk) {
        OPENSSL_cleanse(plain.data(), static_cast<std::size_t>(plain.size()));
        Fail("Cipher text has a broken padding");
    }
    // left copies the text out before the full plain buffer is wiped.
    output = plain.left(plain.size() - pad);
    OPENSSL_cleanse(plain.data(), static_cast<std::size_t>(plain.size()));
}

namespace {

// Each entry is its byte index put through eight shift-and-xor steps; constexpr evaluation builds
// the table at compile time.
constexpr std::array<std::uint32_t, 256> MakeCRC32Table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> CRC32Table = MakeCRC32Table();

} // namespace

std::uint32_t CRC32Update(const void* data, std::int32_t length, std::uint32_t crc)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::int32_t i = 0; i < length; ++i)
        crc = CRC32Table[(p[i] ^ crc) & 0xFF] ^ (crc >> 8);
    return crc;
}

void InstallPasswordHooks()
{
    PasswordCipherHook = PasswordCipher;
    CRC32Hook = CRC32Update;
}

// The linker keeps this file in every program that links the library (see CMakeLists.txt), so
// the slots are filled before main() even where nothing calls this unit by name.
extern "C" const int QliPasswordHooksAnchor = 0;

namespace {

// The constructor of this namespace-scope object runs during static initialisation, which fills
// the hooks before main.
const struct TPasswordHooksInstaller
{
    TPasswordHooksInstaller() { InstallPasswordHooks(); }
} PasswordHooksInstaller;

} // namespace
