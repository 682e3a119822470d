/*
 * Tests the password helpers. PasswordCipher encrypts with AES-256-CFB under a hashed key with
 * whole-block padding, and CRC32Update keeps a running checksum. TPasswordString holds a text only
 * as cipher text under its own random 32-byte key and reaches both functions through
 * PasswordCipherHook and CRC32Hook. WipeString and WipeAnsiString overwrite only buffers nobody
 * else shares, while WipeByteArray overwrites the buffer that all holders of a TDynamicByteArray
 * share. TEmptiedSlot runs a test with a hook missing and restores it on every exit path.
 */
#include "foundation/core/KZGlobalPasswords.h"
#include "foundation/core/KZPromises.h"
#include "foundation/core/PasswordCipher.h"

#include <gtest/gtest.h>

namespace {

// Empties a hook slot for one test and puts it back, also when the test fails.
template <typename Hook> class TEmptiedSlot
{
public:
    // Keeps the slot's value before nulling it, so the destructor restores exactly what was there.
    explicit TEmptiedSlot(Hook& slot) : FSlot(slot), FSaved(slot) { FSlot = nullptr; }
    ~TEmptiedSlot() { FSlot = FSaved; }
    TEmptiedSlot(const TEmptiedSlot&) = delete;
    TEmptiedSlot& operator=(const TEmptiedSlot&) = delete;

private:
    Hook& FSlot;
    Hook FSaved;
};

} // namespace

// The commands pad the key with 224 spaces to 256 bytes and take its SHA-256 as the AES key, with
// a zero IV. Six-byte "secret" gets ten padding bytes of 0x0A to fill one block.
TEST(PasswordCipher, KnownAnswer)
{
    // Made once with:
    //   KEY=0123456789ABCDEFGHIJKLMNOPQRSTUV
    //   AESKEY=$(printf '%s%224s' "$KEY" '' | openssl dgst -sha256 -binary | xxd -p -c64)
    //   printf 'secret\012\012\012\012\012\012\012\012\012\012' |
    //     openssl enc -aes-256-cfb -K $AESKEY -iv 00000000000000000000000000000000 | xxd -p
    const QByteArray key("0123456789ABCDEFGHIJKLMNOPQRSTUV");
    const QByteArray expected = QByteArray::fromHex("86e9db31992e71506e4bb9f21dee1437");
    QByteArray cipher;
    PasswordCipher(QByteArray("secret"), key, true, cipher);
    EXPECT_EQ(cipher.toHex(), expected.toHex());
    QByteArray plain;
    PasswordCipher(expected, key, false, plain);
    EXPECT_EQ(plain, QByteArray("secret"));
}

TEST(PasswordCipher, PaddingFillsToTheNextWholeBlock)
{
    const QByteArray key(32, 'k');
    for (const int length : {0, 1, 15, 16, 17, 32}) {
        const QByteArray plain(length, 'p');
        QByteArray cipher;
        PasswordCipher(plain, key, true, cipher);
        // Trace: 0 and 15 bytes give 16, 16 and 17 give 32; an aligned text still gains a whole
        // block, so decryption always has padding to check.
        EXPECT_EQ(cipher.size(), (length / 16 + 1) * 16) << length;
        QByteArray back;
        PasswordCipher(cipher, key, false, back);
        EXPECT_EQ(back, plain) << length;
    }
}

TEST(PasswordCipher, BrokenCipherTextRaises)
{
    const QByteArray key(32, 'k');
    QByteArray cipher;
    PasswordCipher(QByteArray("secret"), key, true, cipher);
    QByteArray out;
    // Fifteen bytes are not a whole block, and empty input has no padding; both are refused.
    EXPECT_THROW(PasswordCipher(cipher.left(15), key, false, out), EPasswordCipherError);
    EXPECT_THROW(PasswordCipher(QByteArray(), key, false, out), EPasswordCipherError);
    // Under another key the padding check catches the garbage (the chance of valid padding is
    // far below one in a million for this pair).
    EXPECT_THROW(PasswordCipher(cipher, QByteArray(32, 'x'), false, out), EPasswordCipherError);
}

// CRC32Update returns the running register without the final inversion: 0xCADBBE3D for "abc" is
// the complement of the usual CRC-32, 0x352441C2. An empty update returns its start value.
TEST(PasswordCipher, CRC32IsTheComplementOfTheCommonOne)
{
    EXPECT_EQ(CRC32Update("abc", 3, 0xFFFFFFFF), 0xCADBBE3Du);
    EXPECT_EQ(CRC32Update("abc", 3, 0xFFFFFFFF) ^ 0xFFFFFFFFu, 0x352441C2u);
    EXPECT_EQ(CRC32Update("", 0, 0x12345678), 0x12345678u);
    // The running value carries over between calls.
    EXPECT_EQ(CRC32Update("c", 1, CRC32Update("ab", 2, 0xFFFFFFFF)), 0xCADBBE3Du);
}

TEST(TPasswordString, HooksAreFilledAtStartUp)
{
    EXPECT_EQ(PasswordCipherHook, &PasswordCipher);
    EXPECT_EQ(CRC32Hook, &CRC32Update);
}

TEST(TPasswordString, EmptyRecord)
{
    const TPasswordString p;
    EXPECT_TRUE(p.isEmpty());
    EXPECT_EQ(p.Length(), 0);
    EXPECT_EQ(p.GetCRC32(), 0u);
    EXPECT_TRUE(p.GetAnsiString().isEmpty());
    EXPECT_TRUE(p.GetUnicodeString().isEmpty());
    EXPECT_TRUE(p == QString());
    EXPECT_TRUE(p == QByteArray());
    EXPECT_TRUE(p == TPasswordString());
    EXPECT_FALSE(p == TPasswordString(QStringLiteral("x")));
    EXPECT_FALSE(p == QStringLiteral("x"));
    EXPECT_TRUE(TPasswordString(QStringLiteral("x")) != p);
}

TEST(TPasswordString, RoundTripsAndHoldsNoPlainText)
{
    const QString cases[] = {QStringLiteral("a"), QStringLiteral("Pa\u00DFw\u00F6rt \u20AC"),
                             QString::fromUtf16(u"\U0001F600x"), QString(40, QLatin1Char('z'))};
    for (const QString& text : cases) {
        const TPasswordString p = text;
        QString back = p;
        EXPECT_EQ(back, text);
        EXPECT_EQ(p.GetString(), text);
        // Each record's key is 32 bytes with no byte below 32, so no control characters.
        EXPECT_EQ(p.Key().size(), 32);
        for (const char c : p.Key())
            EXPECT_GE(static_cast<unsigned char>(c), 32);
        if (text.size() >= 4) { // a shorter text may turn up in random cipher bytes by chance
            EXPECT_FALSE(p.CipherText().contains(text.toUtf8()));
        }
        // Size follows UTF-8 bytes, not characters: the euro text has 9 characters, 13 bytes,
        // padded to 16.
        EXPECT_EQ(p.CipherText().size(), (text.toUtf8().size() / 16 + 1) * 16);
        EXPECT_EQ(p.Length(), text.size());
        QByteArray bytes;
        p.DecryptInto(bytes);
        EXPECT_EQ(bytes, text.toUtf8());
    }
    // Length counts UTF-16 units, so one emoji counts 2.
    EXPECT_EQ(TPasswordString(QString::fromUtf16(u"\U0001F600")).Length(), 2);
}

TEST(TPasswordString, BytesThatAreNotUTF8ReadBackAsWindows1252)
{
    // Not valid UTF-8, so the text form decodes each byte as Windows-1252 (0xE9 to é, 0x80 to the
    // euro sign), while the byte form returns the bytes unchanged.
    const TPasswordString p = QByteArray("caf\xE9 \x80");
    EXPECT_EQ(p.GetUnicodeString(), QStringLiteral("caf\u00E9 \u20AC"));
    EXPECT_EQ(QByteArray(p), QByteArray("caf\xE9 \x80"));
    EXPECT_TRUE(p == QByteArray("caf\xE9 \x80"));
}

// Two records of one text get separate random keys and so different cipher texts, yet must compare
// equal; equality cannot rest on the cipher bytes alone.
TEST(TPasswordString, EqualityAcrossKeys)
{
    const TPasswordString a = QStringLiteral("s3cret");
    const TPasswordString b = QStringLiteral("s3cret");
    EXPECT_NE(a.Key(), b.Key());
    EXPECT_NE(a.CipherText(), b.CipherText());
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a != TPasswordString(QStringLiteral("s3creT")));
    EXPECT_TRUE(a == QStringLiteral("s3cret"));
    EXPECT_TRUE(a != QStringLiteral("S3cret"));
    EXPECT_TRUE(a == QByteArray("s3cret"));
    EXPECT_TRUE(a != QByteArray("s3cre"));
    // Same key: the cipher texts decide.
    TPasswordString c = a;
    EXPECT_TRUE(c == a);
    c.SetStr(QStringLiteral("other"));
    EXPECT_EQ(c.Key(), a.Key());
    EXPECT_TRUE(c != a);
}

TEST(TPasswordString, SetStrEmptyKeepsTheKeyAndFreeEmptiesAll)
{
    TPasswordString p = QStringLiteral("abc");
    const QByteArray key = p.Key();
    p.SetStr(QString());
    EXPECT_TRUE(p.isEmpty());
    EXPECT_EQ(p.Key(), key);
    p.SetStr(QByteArray("abc"));
    EXPECT_EQ(p.Key(), key);
    // The CRC is taken over the UTF-8 bytes from 0xFFFFFFFF, the same value CRC32Update gives for
    // "abc".
    EXPECT_EQ(p.GetCRC32(), 0xCADBBE3Du);

    // Free on one copy leaves the other's shared buffers intact.
    const TPasswordString copy = p;
    p.Free();
    EXPECT_TRUE(p.isEmpty());
    // Unlike SetStr with an empty text, Free also drops the key.
    EXPECT_TRUE(p.Key().isEmpty());
    EXPECT_EQ(copy.GetUnicodeString(), QStringLiteral("abc"));
}

// With the cipher hook empty, Init and SetStr throw PromiseException and leave the record empty.
// With only the CRC hook empty, a non-empty record throws from GetCRC32, while an empty one still
// answers 0.
TEST(TPasswordString, BrokenPromiseWithoutHooks)
{
    {
        const TEmptiedSlot<TPasswordCipherHook> noCipher(PasswordCipherHook);
        TPasswordString p;
        EXPECT_THROW(p.Init(), PromiseException);
        EXPECT_THROW(p.SetStr(QStringLiteral("x")), PromiseException);
        EXPECT_TRUE(p.isEmpty());
    }
    TPasswordString p = QStringLiteral("x");
    const TEmptiedSlot<TCRC32Hook> noCrc(CRC32Hook);
    EXPECT_THROW(p.GetCRC32(), PromiseException);
    EXPECT_EQ(TPasswordString().GetCRC32(), 0u);
}

TEST(Wipe, OverwritesOnlyUnsharedStrings)
{
    // toUpper gives a heap buffer of its own; a literal's data is static and is never written.
    QString s = QStringLiteral("secret").toUpper(); // a heap copy, not the literal
    QString shared = s;
    // s shares its buffer with shared, so this wipe leaves both untouched.
    WipeString(s);
    EXPECT_EQ(s, QStringLiteral("SECRET"));
    EXPECT_EQ(shared, QStringLiteral("SECRET"));
    shared = QString();
    WipeString(s);
    // Once s is sole owner, each of its six characters becomes U+2020.
    EXPECT_EQ(s, QString(6, QChar(0x2020)));

    QString literal = QStringLiteral("const");
    WipeString(literal);
    EXPECT_EQ(literal, QStringLiteral("const"));

    QByteArray a = QByteArray("secret").toUpper();
    QByteArray sharedA = a;
    WipeAnsiString(a);
    EXPECT_EQ(sharedA, QByteArray("SECRET"));
    sharedA.clear();
    WipeAnsiString(a);
    EXPECT_EQ(a, QByteArray(6, ' '));
    QByteArray r = QByteArray("raw").toUpper();
    WipeRawByteString(r);
    EXPECT_EQ(r, QByteArray("   "));
    // fromRawData points at the literal without copying, so the wipe leaves it alone.
    QByteArray raw = QByteArray::fromRawData("static", 6);
    WipeAnsiString(raw);
    EXPECT_EQ(raw, QByteArray("static"));
}

TEST(Wipe, ByteArrayIsWipedForEveryHolder)
{
    TDynamicByteArray b(QByteArray("key"));
    const TDynamicByteArray holder = b;
    // This overwrites the shared buffer, so the other holder sees spaces too and the length stays
    // 3.
    WipeByteArray(b);
    EXPECT_EQ(holder.ToByteArray(), QByteArray("   "));
    EXPECT_EQ(b.Length(), 3);
    TDynamicByteArray empty;
    WipeByteArray(empty);
    EXPECT_EQ(empty.Length(), 0);
}
