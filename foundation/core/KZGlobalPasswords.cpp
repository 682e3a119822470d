/*
 * Secrets are kept in memory as cipher text, and every plain copy is overwritten before it is
 * released. TPasswordString makes a 32-byte random key on its first non-empty assignment and
 * enciphers through PasswordCipherHook. Each read deciphers through the same hook, and the plain
 * temporary is then wiped with WipeString or WipeAnsiString. TDynamicByteArray shares one buffer
 * among its copies, so WipeByteArray reaches every holder. PasswordCipherHook is checked with
 * CheckPromise before any key is made and before any non-empty value is set or read.
 */
#include "foundation/core/KZGlobalPasswords.h"

#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZPromises.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

TWipeStringHook WipeStringHook = &WipeString;
TWipeAnsiStringHook WipeAnsiStringHook = &WipeAnsiString;

TDynamicByteArray::TDynamicByteArray(const QByteArray& bytes)
    : FBytes(std::make_shared<std::vector<std::uint8_t>>(bytes.cbegin(), bytes.cend()))
{}

void TDynamicByteArray::SetLength(std::int32_t length)
{
    if (length < 0)
        throw ERangeError(QStringLiteral("Range check error"));
    // A new vector is built instead of resizing the shared one, so copies still holding the old
    // buffer see no change. For example, going from 3 to 5 bytes keeps the three bytes and adds
    // two zeros.
    auto fresh = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(length), 0);
    if (FBytes)
        std::copy_n(FBytes->cbegin(), std::min(FBytes->size(), fresh->size()), fresh->begin());
    FBytes = std::move(fresh);
}

std::uint8_t& TDynamicByteArray::operator[](std::int32_t index)
{
    if (index < 0 || index >= Length())
        throw ERangeError(QStringLiteral("Range check error"));
    return (*FBytes)[static_cast<std::size_t>(index)];
}

// With no buffer ever set, the result is an empty array rather than a dereference of a null
// pointer.
QByteArray TDynamicByteArray::ToByteArray() const
{
    if (!FBytes)
        return {};
    return QByteArray(reinterpret_cast<const char*>(FBytes->data()), static_cast<qsizetype>(FBytes->size()));
}

// ---------------------------------------------------------------------------------------------

void WipeString(QString& s)
{
    // isDetached() is false for shared and for static (literal) data; data() then cannot copy.
    if (!s.isEmpty() && s.isDetached())
        std::fill(s.data(), s.data() + s.size(), QChar(0x2020));
}

void WipeAnsiString(QByteArray& a)
{
    if (!a.isEmpty() && a.isDetached())
        std::memset(a.data(), 0x20, static_cast<std::size_t>(a.size()));
}

void WipeRawByteString(QByteArray& r)
{
    WipeAnsiString(r);
}

void WipeByteArray(TDynamicByteArray& b)
{
    // There is no sharing check here, unlike the string wipes: the one shared buffer is blanked
    // for every copy.
    if (b.Length() > 0)
        std::memset(b.Data(), 0x20, static_cast<std::size_t>(b.Length()));
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr int KeyLength = 32;

QByteArray Decipher(const QByteArray& data, const QByteArray& key)
{
    CheckPromise(PasswordCipherHook);
    QByteArray plain;
    PasswordCipherHook(data, key, false, plain);
    return plain;
}

// Byte values 32 to 255, evenly: bytes of 224 and above are drawn again.
char RandomKeyChar()
{
    // Bytes 0 to 223 map to 32 to 255, so 0 gives 32 and 223 gives 255. Rejecting 224 to 255 keeps
    // all 224 results equally likely, because 256 is not a multiple of 224.
    for (;;) {
        unsigned char b = 0;
        if (RAND_bytes(&b, 1) != 1)
            throw KZException(QStringLiteral("No random numbers available"));
        if (b < 224)
            return static_cast<char>(32 + b);
    }
}

} // namespace

TPasswordString::TPasswordString(const QString& u)
{
    SetStr(u);
}

TPasswordString::TPasswordString(const QByteArray& a)
{
    SetStr(a);
}

void TPasswordString::Init()
{
    CheckPromise(PasswordCipherHook);
    // Any old cipher text is dropped because it cannot be read under the new key.
    FKey.clear();
    FData.clear();
    FKey.reserve(KeyLength);
    while (FKey.size() < KeyLength)
        FKey.append(RandomKeyChar());
}

void TPasswordString::SetStr(const QByteArray& a)
{
    // An empty input leaves isEmpty true but keeps the key for later values.
    if (a.isEmpty()) {
        FData.clear();
        return;
    }
    // The key is made lazily, so a value that never holds a secret never draws random bytes.
    if (FKey.isEmpty())
        Init();
    CheckPromise(PasswordCipherHook);
    QByteArray cipher;
    PasswordCipherHook(a, FKey, true, cipher);
    FData = std::move(cipher);
}

void TPasswordString::SetStr(const QString& u)
{
    QByteArray utf8;
    StringToUTF8Safe(u, utf8);
    SetStr(utf8);
    // The plain UTF-8 copy is wiped only after SetStr has enciphered it.
    WipeAnsiString(utf8);
}

QByteArray TPasswordString::GetAnsiString() const
{
    if (FData.isEmpty())
        return {};
    return Decipher(FData, FKey);
}

QString TPasswordString::GetUnicodeString() const
{
    if (FData.isEmpty())
        return {};
    QByteArray plain = Decipher(FData, FKey);
    QString result;
    DecodeUTF8OrAnsi(plain, result);
    WipeAnsiString(plain);
    return result;
}

std::int32_t TPasswordString::Length() const
{
    // The whole value is deciphered just to count it. For example, "é" is stored as two UTF-8
    // bytes but gives a length of 1.
    QString plain = GetUnicodeString();
    const auto length = static_cast<std::int32_t>(plain.size());
    WipeString(plain);
    return length;
}

std::uint32_t TPasswordString::GetCRC32() const
{
    if (FData.isEmpty())
        return 0;
    CheckPromise(CRC32Hook);
    QByteArray plain = Decipher(FData, FKey);
    const std::uint32_t crc =
        CRC32Hook(plain.constData(), static_cast<std::int32_t>(plain.size()), 0xFFFFFFFF);
    WipeAnsiString(plain);
    return crc;
}

void TPasswordString::Free()
{
    WipeAnsiString(FKey);
    WipeAnsiString(FData);
    FKey.clear();
    FData.clear();
}

bool operator==(const TPasswordString& a, const TPasswordString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() && b.isEmpty();
    // With one key in common, the cipher texts are compared directly. Otherwise both values are
    // deciphered and compared byte for byte.
    if (a.FKey == b.FKey)
        return a.FData == b.FData;
    QByteArray plainA = a.GetAnsiString();
    QByteArray plainB = b.GetAnsiString();
    const bool equal = plainA == plainB;
    WipeAnsiString(plainA);
    WipeAnsiString(plainB);
    return equal;
}

namespace {

// Both empty: equal; one empty: not; else the deciphered value against b, wiped afterwards.
template <typename Str>
bool EqualsPlain(const TPasswordString& a, const Str& b, Str (TPasswordString::*read)() const,
                 void (*wipe)(Str&))
{
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() && b.isEmpty();
    Str plain = (a.*read)();
    const bool equal = plain == b;
    wipe(plain);
    return equal;
}

} // namespace

bool operator==(const TPasswordString& a, const QString& b)
{
    return EqualsPlain(a, b, &TPasswordString::GetUnicodeString, WipeString);
}

bool operator==(const TPasswordString& a, const QByteArray& b)
{
    return EqualsPlain(a, b, &TPasswordString::GetAnsiString, WipeAnsiString);
}
