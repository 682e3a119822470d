/*
 * Computes MD5 through OpenSSL's EVP interface. Each of the 16 digest bytes becomes two
 * hexadecimal digits, high nibble first.
 */
#include "foundation/core/KZETagUtils.h"

#include "foundation/core/Exception.h"
#include "foundation/core/Hex.h"

#include <algorithm>
#include <memory>
#include <openssl/evp.h>

namespace {

// A digest never holds more than one step of its input at a time.
constexpr qsizetype DigestStep = 16384;

} // namespace

QByteArray MD5Hex(const QByteArray& s)
{
    // The unique_ptr frees the context on every exit, the throws below included.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        throw Exception(QStringLiteral("MD5 is not available"));
    // An empty input skips the loop and yields the digest of no bytes.
    for (qsizetype offset = 0; offset < s.size(); offset += DigestStep) {
        const qsizetype piece = std::min(DigestStep, s.size() - offset);
        if (EVP_DigestUpdate(ctx.get(), s.constData() + offset, static_cast<std::size_t>(piece)) != 1)
            throw Exception(QStringLiteral("MD5 is not available"));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Any digest length other than 16 counts as failure, so the returned text always has 32
    // characters.
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 16)
        throw Exception(QStringLiteral("MD5 is not available"));

    QByteArray text;
    text.reserve(32);
    for (unsigned int i = 0; i < length; ++i) {
        text.append(HexDigits[digest[i] >> 4]);
        text.append(HexDigits[digest[i] & 0x0F]);
    }
    return text;
}
