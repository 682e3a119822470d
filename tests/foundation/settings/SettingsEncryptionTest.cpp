#include "SecretsFixture.h"

#include "platform/registry/RegistryStore.h"
#include "tests/support/ConfigFolder.h"

#include "foundation/core/KZFilenameTools.h"
#include "foundation/settings/KZScrambler.h"
#include "foundation/settings/KZSettingsAES.h"
#include "foundation/settings/KZSharedKey.h"

#include <QDir>
#include <QFile>
#include <array>
#include <openssl/evp.h>
#include <thread>
#include <vector>

namespace {

// Every byte value, zero and 0xFF at both ends.
QByteArray Value(qsizetype length)
{
    QByteArray a(length, '\0');
    for (qsizetype i = 0; i < length; ++i)
        a[i] = static_cast<char>((i * 53 + 7) % 256);
    if (length > 0) {
        a[0] = '\0';
        a[length - 1] = static_cast<char>(0xFF);
    }
    return a;
}

constexpr qsizetype Lengths[] = {0, 1, 49, 50, 51, 5000};

// The cipher blob of a stored value: the encoded part between prefix and checksums, decoded.
QByteArray BlobOf(const QByteArray& stored)
{
    bool ok = false;
    QByteArray blob;
    KZDecodeXY(stored.mid(5, stored.size() - 21), SettingsEncoding, ok, blob);
    EXPECT_TRUE(ok);
    return blob;
}

} // namespace

TEST(SettingsChecksum, IsTheCRC32RegisterWithoutFinalInversion)
{
    // The complement of the common CRC-32 of "123456789" (CBF43926).
    EXPECT_EQ(CRC32Hook("123456789", 9, 0xFFFFFFFF), 0x340BC6D9u);
}

TEST(AESStrings, CounterModeKnownAnswer)
{
    // Made once with the openssl command line:
    //   openssl kdf -keylen 66 -kdfopt digest:SHA1 -kdfopt pass:U2NyYW1ibGVkS2V5VGV4dA==
    //     -kdfopt hexsalt:000102030405060708090a0b0c0d0e0f -kdfopt iter:1000 PBKDF2   (first 32 bytes: K)
    //   counter blocks 01 00 .. 00 and 02 00 .. 00 through openssl enc -aes-256-ecb -nopad -K K,
    //   XOR "0123456789abcdefghij". The salt's CRC-32 register 31311D77 follows the salt, low byte first.
    const TPasswordString key(QByteArray("U2NyYW1ibGVkS2V5VGV4dA=="));
    const QByteArray cipher = QByteArray::fromHex("579c7a36de5c510f88ed417a1b0edcc8fae90067");
    QByteArray salt;
    for (int i = 0; i < 16; ++i)
        salt.append(static_cast<char>(i));
    const QByteArray stored = cipher + salt + QByteArray::fromHex("771d3131");
    EXPECT_EQ(AESDecryptString(stored, key, true), QByteArray("0123456789abcdefghij"));
    // The same blob without a valid trailer is deciphered whole with a zero salt: nothing is cut.
    QByteArray broken = stored;
    broken[broken.size() - 1] = 0x32;
    EXPECT_EQ(AESDecryptString(broken, key, true).size(), broken.size());
}

TEST(AESStrings, RoundTripsWithAndWithoutSalt)
{
    const TPasswordString key(QByteArray("some key text"));
    for (const qsizetype length : Lengths) {
        const QByteArray data = Value(length);
        const QByteArray salted = AESEncryptString(data, key, true);
        EXPECT_EQ(salted.size(), length == 0 ? 0 : length + 20);
        EXPECT_EQ(AESDecryptString(salted, key, true), data) << length;
        const QByteArray plain = AESEncryptString(data, key, false);
        EXPECT_EQ(plain.size(), length);
        EXPECT_EQ(AESDecryptString(plain, key, false), data) << length;
        // One byte ciphered anew, or deciphered with another key, is the same by chance once in 256.
        if (length > 1) {
            EXPECT_NE(AESEncryptString(data, key, true).left(length), salted.left(length)) << "a fresh salt";
            EXPECT_NE(AESDecryptString(salted, TPasswordString(QByteArray("other")), true), data);
        }
    }
}

TEST(AESStrings, TheKeyIsThePbkdf2OfTheSchemeForKeysOfEveryLength)
{
    // Without salt the first block of the result is the AES of the counter 1 under the key that
    // PBKDF2-HMAC-SHA1 (1000 rounds, sixteen zero bytes of salt) derives; keys longer than a hash
    // block are hashed first.
    for (const int length : {1, 20, 63, 64, 65, 200}) {
        const QByteArray keyText = Value(length).replace('\0', 'k');
        const std::array<unsigned char, 16> salt{};
        std::array<unsigned char, 32> aesKey{};
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(keyText.constData(), static_cast<int>(keyText.size()), salt.data(),
                                    static_cast<int>(salt.size()), 1000, EVP_sha1(),
                                    static_cast<int>(aesKey.size()), aesKey.data()),
                  1);
        std::array<unsigned char, 16> counter{1};
        std::array<unsigned char, 32> block{};
        int written = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, aesKey.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, block.data(), &written, counter.data(), static_cast<int>(counter.size()));
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(AESEncryptString(QByteArray(16, '\0'), TPasswordString(keyText), false),
                  QByteArray(reinterpret_cast<const char*>(block.data()), 16))
            << length;
    }
}

TEST(Scrambler, RoundTripsAndKeepsCharacterClasses)
{
    for (const qsizetype length : {1, 2, 5, 49, 50, 51, 5000, 9999}) {
        const QByteArray data = Value(length);
        for (const bool randomFiller : {false, true}) {
            const QByteArray scrambled = ScrambleString(data, randomFiller);
            EXPECT_EQ(UnscrambleString(scrambled), data) << length;
        }
    }
    EXPECT_TRUE(ScrambleString(QByteArray(), true).isEmpty());
    EXPECT_TRUE(UnscrambleString(QByteArray()).isEmpty());
    for (int b = 0; b < 256; ++b) {
        const unsigned char c = ScrambleSubstitution(static_cast<unsigned char>(b));
        EXPECT_EQ(ScrambleSubstitution(c), b);
        EXPECT_EQ(c >= 'A' && c <= 'Z', b >= 'A' && b <= 'Z');
        EXPECT_EQ(c >= 'a' && c <= 'z', b >= 'a' && b <= 'z');
        EXPECT_EQ(c >= ' ' && c <= '@', b >= ' ' && b <= '@');
    }
    // Computed filler depends only on the value.
    EXPECT_EQ(ScrambleString("abc", false), ScrambleString("abc", false));
}

TEST(Scrambler, UnscrambleNeverWritesOutsideWhatItHolds)
{
    // No scramble has a length that is not a square: such a value comes back as it is.
    EXPECT_EQ(UnscrambleString("plain text"), QByteArray("plain text"));
    // 11 bytes and "0011" make 15, in a square of 16; a length field that claims more bytes than stand
    // before it gives the whole unscrambled text instead of reading before its start.
    QByteArray scrambled = ScrambleString("abcdefghijk", false);
    ASSERT_EQ(scrambled.size(), 16);
    scrambled[15] = static_cast<char>(ScrambleSubstitution('5'));
    const QByteArray whole = UnscrambleString(scrambled);
    EXPECT_EQ(whole.size(), 16);
    EXPECT_TRUE(whole.endsWith("abcdefghijk0015"));
}

TEST(SharedKey, BuildsTheSameFortyBytesAndRefusesBadPositions)
{
    const QByteArray key = GetPredefinedKey();
    EXPECT_EQ(key.size(), 40);
    EXPECT_EQ(GetPredefinedKey(), key);
    EXPECT_GT(QSet<char>(key.begin(), key.end()).size(), 10);

    TSharedParameters params;
    InitSharedParameters(params, 6);
    EXPECT_EQ(params.sections.size(), 2u);
    EXPECT_THROW(SetSharedSection(params, 2, 1, {0, 1, 2, 3}), ERangeError);
    EXPECT_THROW(SetSharedSection(params, -1, 1, {0}), ERangeError);
    EXPECT_THROW(SetSharedSection(params, 0, 1, {0, 8}), ERangeError);
    SetSharedSection(params, 0, 7, {7, 6, 5, 4});
    SetSharedSection(params, 1, 7, {7, 6, 5, 4});
    const QByteArray built = BuildSharedKey(params);
    EXPECT_EQ(built.size(), 6);
    EXPECT_EQ(built.left(2), built.mid(4, 2));
    // Byte 7 of a positive double below 2 to the power of 1023 holds the sign bit clear and the exponent.
    EXPECT_EQ(static_cast<unsigned char>(built[0]) & 0x80, 0);
}

using TSettingsEncryptionTest = TSecretsTest;

TEST_F(TSettingsEncryptionTest, EveryKindRoundTripsEveryByteAtEveryLength)
{
    SetSettingsEncryptionPassword(TPasswordString(QStringLiteral("settings pass")));
    SetOtherMachineKey(DeriveMachineGUIDKey(QStringLiteral("{another machine}")));
    ProgramSettings().SettingsEncryptionType = ewsPredefinedPassword;
    const struct
    {
        TSettingsEncryptionType Kind;
        QByteArray Prefix;
    } kinds[] = {
        {ewsLegacy, QByteArray()},    {ewsMachineGUID, "XAMGZ"},      {ewsUserSID, "XAMGU"},
        {ewsPassword, "XAMGP"},       {ewsDefault, "XAMGQ"},          {ewsPredefinedPassword, "XAMGQ"},
        {ewsExportPassword, "XAMGZ"}, {ewsOtherMachineGUID, "XAMGZ"},
    };
    for (const auto& k : kinds) {
        for (const qsizetype length : Lengths) {
            const QByteArray value = Value(length);
            const QByteArray stored = EncryptSettingString(value, k.Kind);
            if (length == 0) {
                EXPECT_TRUE(stored.isEmpty());
                continue;
            }
            EXPECT_EQ(IsEncryptedSettingString(stored), !k.Prefix.isEmpty());
            if (!k.Prefix.isEmpty()) {
                EXPECT_EQ(stored.left(5), k.Prefix) << k.Kind;
                for (const char c : stored)
                    EXPECT_TRUE(c > ' ' && c < 127) << k.Kind << " " << length;
            }
            EXPECT_EQ(DecryptSettingString(stored, false, false), value) << k.Kind << " " << length;
        }
    }
    EXPECT_EQ(EncryptSettingString("as typed", ewsPlainText), QByteArray("as typed"));
    EXPECT_TRUE(EncryptSettingString("gone", ewsRemoveCredentials).isEmpty());
}

TEST_F(TSettingsEncryptionTest, ShortValuesArePaddedToFiftyOneToSixtyBytes)
{
    for (const qsizetype length : {1, 20, 49, 50, 51}) {
        for (int round = 0; round < 8; ++round) {
            const qsizetype padded = BlobOf(EncryptSettingString(Value(length), ewsMachineGUID)).size() - 20;
            if (length < 50) {
                EXPECT_GE(padded, 51);
                EXPECT_LE(padded, 60);
            } else {
                EXPECT_GE(padded, length + 1);
                EXPECT_LE(padded, length + 10);
            }
        }
    }
}

TEST_F(TSettingsEncryptionTest, StoredValuesAreCheckedAndTolerated)
{
    const QByteArray stored = EncryptSettingString("secret", ewsMachineGUID);
    ASSERT_TRUE(stored.startsWith("XAMGZ"));
    EXPECT_EQ(EncryptSettingString(stored, ewsUserSID), stored) << "nothing is encrypted twice";

    bool recognised = false;
    EXPECT_EQ(DecryptSettingStringCore(" \r\n" + stored + "\r\n ", recognised), QByteArray("secret"));
    EXPECT_TRUE(recognised);
    EXPECT_EQ(
        DecryptSettingStringCore(stored.left(stored.size() - 16) + stored.right(16).toLower(), recognised),
        QByteArray("secret"));

    // One character of the encoded blob changed: not recognised, so the caller's choice decides.
    for (const qsizetype at : {qsizetype{5}, stored.size() / 2, stored.size() - 17}) {
        QByteArray changed = stored;
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        EXPECT_TRUE(DecryptSettingStringCore(changed, recognised).isEmpty());
        EXPECT_FALSE(recognised) << at;
        EXPECT_EQ(DecryptSettingString(changed, true, false), changed);
        EXPECT_TRUE(DecryptSettingString(changed, false, true).isEmpty());
    }
    // The inner checksum changed: recognised, but nothing comes out.
    QByteArray innerChanged = stored;
    innerChanged[stored.size() - 9] = innerChanged[stored.size() - 9] == '0' ? '1' : '0';
    EXPECT_TRUE(DecryptSettingStringCore(innerChanged, recognised).isEmpty());
    EXPECT_TRUE(recognised);
    EXPECT_TRUE(DecryptSettingString(innerChanged, true, false).isEmpty());

    for (const char letter : {'A', 'V', 'z', 'W'}) {
        QByteArray other = stored;
        other[4] = letter;
        DecryptSettingStringCore(other, recognised);
        EXPECT_FALSE(recognised) << letter;
    }
    // Not recognised and neither kept nor cleared: the legacy unscramble.
    const QByteArray legacy = ScrambleString("old value", true);
    EXPECT_EQ(DecryptSettingString(legacy, false, false), QByteArray("old value"));
}

// A secret counts as encrypted only when the reader takes it as one; anything else is encrypted and
// reads back as typed, and only a real legacy scramble is ever unscrambled.
TEST_F(TSettingsEncryptionTest, ASecretThatOnlyLooksEncryptedIsEncryptedAndReadsBackAsTyped)
{
    const QByteArray stored = EncryptSettingString("secret", ewsMachineGUID);
    const QByteArray secrets[] = {
        "XAMGmy-own-password-12345",                        // 25 characters: a square
        "XAMGZ" + QByteArray(20, 'A') + "0123456789ABCDEF", // the frame, but no checksum in its place
        stored.left(stored.size() - 1) + (stored.endsWith('0') ? '1' : '0'), // one checksum digit off
    };
    for (const QByteArray& secret : secrets) {
        EXPECT_FALSE(IsEncryptedSettingString(secret)) << secret.constData();
        for (const TSettingsEncryptionType kind : {ewsMachineGUID, ewsUserSID, ewsPredefinedPassword}) {
            const QByteArray value = EncryptSettingString(secret, kind);
            EXPECT_TRUE(value != secret && IsEncryptedSettingString(value))
                << secret.constData() << " " << kind;
            EXPECT_EQ(DecryptSettingString(value, false, false), secret) << kind;
            EXPECT_EQ(DecryptSettingString(value, false, true), secret) << kind;
        }
        // Stored as plain text before: read back as it stands, whatever its length.
        EXPECT_EQ(DecryptSettingString(secret, false, false), secret);
    }
    for (const QByteArray& plain : {QByteArray("abcdefghijklmnop"), QByteArray("0123"), QByteArray(81, 'x')})
        EXPECT_EQ(DecryptSettingString(plain, false, false), plain) << plain.constData();
    for (const qsizetype length : {1, 12, 45, 49, 5000, 9995}) {
        const QByteArray value = Value(length);
        for (const bool randomFiller : {false, true}) {
            const QByteArray legacy = ScrambleString(value, randomFiller);
            EXPECT_TRUE(IsScrambledString(legacy)) << length;
            EXPECT_EQ(DecryptSettingString(legacy, false, false), value) << length;
        }
    }
    EXPECT_EQ(EncryptSettingString(stored, ewsMachineGUID), stored) << "a real one is left as it is";
}

TEST_F(TSettingsEncryptionTest, AMachineWithoutMachineIdKeepsOneReplacementGuid)
{
    SetMachineGuid(QString());
    const QByteArray stored = EncryptSettingString("secret", ewsMachineGUID);
    const QString replacement =
        Registry().value(QStringLiteral("HKCU\\SOFTWARE\\Quorvanta\\MachineGuidReplacement"));
    EXPECT_EQ(replacement.size(), 38);
    EXPECT_TRUE(replacement.startsWith(QLatin1Char('{')) && replacement.endsWith(QLatin1Char('}')));
    EXPECT_EQ(replacement, replacement.toUpper());

    // A later run reads the replacement back and decrypts what the first one stored.
    ReleaseSettingsKeyCaches();
    EXPECT_EQ(DecryptSettingString(stored, false, true), QByteArray("secret"));
    EXPECT_EQ(RegistryWrites(), 1);

    // Another machine cannot, unless the thread holds that machine's key.
    ReleaseSettingsKeyCaches();
    SetMachineGuid(QStringLiteral("another"));
    EXPECT_TRUE(DecryptSettingString(stored, false, true).isEmpty());
    SetOtherMachineKey(DeriveMachineGUIDKey(replacement));
    EXPECT_EQ(DecryptSettingString(stored, false, true), QByteArray("secret"));
}

TEST_F(TSettingsEncryptionTest, ThreadsThatFillTheCachesAtOnceAgreeOnOneKey)
{
    SetMachineGuid(QString());
    std::vector<QByteArray> keys(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < keys.size(); ++i)
        threads.emplace_back([&keys, i] {
            keys[i] = GetMachineGUIDKey().GetAnsiString();
            keys[i] += GetUserSIDKey().GetAnsiString();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(RegistryWrites(), 1) << "one replacement GUID, not one per thread";
    for (const QByteArray& key : keys)
        EXPECT_EQ(key, keys[0]);
}

TEST_F(TSettingsEncryptionTest, WithoutAUserSIDTheMachineKeyServes)
{
    UserSIDReader = [] { return QString(); };
    ProgramSettings().SettingsEncryptionType = ewsUserSID;
    const QByteArray stored = EncryptSettingString("secret", ewsUserSID);
    EXPECT_TRUE(stored.startsWith("XAMGZ"));
    EXPECT_EQ(ProgramSettings().SettingsEncryptionType.load(), ewsMachineGUID);
    EXPECT_EQ(DecryptSettingString(stored, false, true), QByteArray("secret"));
    EXPECT_TRUE(DeriveUserSIDKey(QString()).isEmpty());
    EXPECT_TRUE(MakeKeyFromPassword(TPasswordString()).isEmpty());
}

TEST_F(TSettingsEncryptionTest, AValueOfAnotherUserDecryptsThroughTheKnownUserList)
{
    UserSIDReader = [] { return QStringLiteral("S-1-22-1-1001"); };
    const QByteArray stored = EncryptSettingString("secret", ewsUserSID);
    ASSERT_TRUE(stored.startsWith("XAMGU"));

    ReleaseSettingsKeyCaches();
    UserSIDReader = [] { return QStringLiteral("S-1-22-1-1002"); };
    EXPECT_TRUE(DecryptSettingString(stored, false, true).isEmpty());

    ReleaseSettingsKeyCaches();
    Registry().insert(QStringLiteral("HKCU\\SOFTWARE\\Quorvanta\\KnownUserSIDs"),
                      QStringLiteral("S-1-22-1-7,S-1-22-1-1001"));
    EXPECT_EQ(DecryptSettingString(stored, false, true), QByteArray("secret"));
    EXPECT_EQ(KnownUserSIDs().GetCount(), 2);
}

TEST_F(TSettingsEncryptionTest, PasswordStringsGoThroughTheSameFormat)
{
    const TPasswordString password(QString::fromUtf8("p\xC3\xA4ss"));
    const QByteArray stored = EncryptPasswordString(password, ewsMachineGUID);
    TPasswordString back;
    EXPECT_TRUE(DecryptToPasswordString(stored, back, false));
    EXPECT_EQ(back, password);
    EXPECT_TRUE(DecryptToPasswordString("plain", back, true));
    EXPECT_EQ(back, QStringLiteral("plain"));
}

TEST_F(TSettingsEncryptionTest, TheMachineKeyComesFromTheRegistryStore)
{
    const TConfigFolder config;
    RestoreKeySourceRegistry();
    const QString idFile = config.Path() + QStringLiteral("/machine-id");
    SetMachineIdFile(idFile);
    {
        QFile file(idFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("0123456789abcdef0123456789abcdef\n");
    }
    EXPECT_EQ(GetMachineGUIDText(), QStringLiteral("01234567-89ab-cdef-0123-456789abcdef"));
    const QByteArray stored = EncryptSettingString("secret", ewsMachineGUID);

    // Without a machine id a replacement is made once and kept in the user's registry.
    ReleaseSettingsKeyCaches();
    QFile::remove(idFile);
    const QString replacement = GetMachineGUIDText();
    EXPECT_EQ(replacement.size(), 38);
    EXPECT_TRUE(DecryptSettingString(stored, false, true).isEmpty());
    const QByteArray storedWithout = EncryptSettingString("other secret", ewsMachineGUID);
    ReleaseSettingsKeyCaches();
    EXPECT_EQ(GetMachineGUIDText(), replacement);
    EXPECT_EQ(DecryptSettingString(storedWithout, false, true), QByteArray("other secret"));
    SetMachineIdFile(QString());
}

// No machine id and a registry store that cannot keep the replacement GUID: the user is told once,
// nothing is stored under a key that the next start would not have, and what was stored stays.
TEST_F(TSettingsEncryptionTest, AMachineGuidThatCannotBeKeptIsToldOnceAndNothingIsStoredUnderIt)
{
    const TConfigFolder config;
    RestoreKeySourceRegistry();
    SetMachineIdFile(config.Path() + QStringLiteral("/no-machine-id"));
    const QString storeFile = RegistryStoreFolder() + QStringLiteral("/HKEY_CURRENT_USER");
    const QByteArray damaged("QLIREG 1\n[] 0\nvalue-without-type\n");
    ASSERT_TRUE(QDir().mkpath(RegistryStoreFolder()));
    {
        QFile file(storeFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    TCredential old;
    old.TargetName = VaultTarget(QStringLiteral("Notify"), QStringLiteral("SMTP"));
    old.UserName = QStringLiteral("mailer");
    old.CredentialBlob = "stored before";
    ASSERT_TRUE(CredWrite(old));
    ProgramSettings().SettingsEncryptionType = ewsUserSID;

    for (int round = 0; round < 2; ++round) {
        for (const TSettingsEncryptionType kind : {ewsMachineGUID, ewsUserSID, ewsDefault})
            EXPECT_THROW(EncryptSettingString("secret", kind), SoftException) << kind;
        QByteArray handle;
        EXPECT_THROW(StorePasswordInVault(QStringLiteral("Notify"), QStringLiteral("SMTP"),
                                          QStringLiteral("mailer"), handle, false,
                                          TPasswordString(QStringLiteral("new"))),
                     SoftException);
        EXPECT_TRUE(GetMachineGUIDText().isEmpty());
    }
    ASSERT_EQ(Warnings().size(), 1) << Warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Warnings().first().contains(QStringLiteral("machine GUID")));
    EXPECT_EQ(ProgramSettings().SettingsEncryptionType.load(), ewsUserSID)
        << "the kind is not changed either";

    TCredential read;
    ASSERT_TRUE(CredRead(old.TargetName, CRED_TYPE_GENERIC, read));
    EXPECT_EQ(read.CredentialBlob, old.CredentialBlob);
    QFile file(storeFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), damaged);
    SetMachineIdFile(QString());
}
