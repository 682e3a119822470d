/*
 * Checks how a secret is stored under a handle and read back. StorePasswordInVault writes the
 * secret to the credential store and fills in a handle. GetPasswordFromVaultFor checks that handle
 * against the section and name, then returns the secret and the user. DeleteVaultEntry removes the
 * entry. When a secret is too long for a credential, or the store refuses writes, the secret goes
 * to a replacement vault in the settings instead, and the handle's prefix shows which place holds
 * it. The TSecretsTest fixture supplies the store, the settings and the recorded warnings;
 * SetCredentialStore swaps in TRefusingStore to force the fallback.
 */
#include "SecretsFixture.h"

#include "foundation/settings/KZUtilsSettings.h"
#include "tests/support/ConfigFolder.h"

#include <QFile>

namespace {

// A credential store that refuses every write, as a locked-down system does.
class TRefusingStore : public TCredentialStore
{
public:
    // Every call fails, so once this store is installed, each store write in the test falls back
    // to the replacement vault.
    bool Read(const QString&, std::int32_t, TCredential&) override { return false; }
    bool Write(const TCredential&) override { return false; }
    bool Delete(const QString&, std::int32_t) override { return false; }
    // Gives a fixed error text, so any message built from it is predictable.
    QString LastError() const override { return QStringLiteral("refused"); }
};

// Builds the checksum half of a handle from the target as it is built from the section and name.
QByteArray HandleChecksum(const QString& target)
{
    // The target is upper-cased before hashing, so sections that differ only in letter case give
    // the same checksum.
    const QByteArray bytes = target.toUpper().toUtf8();
    const std::uint32_t crc =
        CRC32Hook(bytes.constData(), static_cast<std::int32_t>(bytes.size()), 0xFFFFFFFF);
    // The CRC is written as upper-case hex and padded to eight digits: a CRC of 0xABC, for
    // example, becomes "00000ABC".
    return QByteArray::number(crc, 16).toUpper().rightJustified(8, '0');
}

} // namespace

using TCredentialVaultTest = TSecretsTest;

TEST_F(TCredentialVaultTest, ASecretGoesToTheCredentialStoreAndComesBackByItsHandle)
{
    QByteArray handle;
    StorePasswordInVault(QStringLiteral("Notify"), QStringLiteral("SMTP"), QStringLiteral("mailer"), handle,
                         false,
                         TPasswordString(QString::fromUtf8("s\xC3\xA9"
                                                           "cret")));
    // A handle is the six-character prefix followed by the eight-digit checksum, 14 characters in
    // all.
    EXPECT_EQ(handle, "XAMGVW" + HandleChecksum(QStringLiteral("Quorvanta_[Notify]_SMTP")));

    TCredential credential;
    ASSERT_TRUE(CredRead(QStringLiteral("Quorvanta_[Notify]_SMTP"), CRED_TYPE_GENERIC, credential));
    EXPECT_EQ(credential.UserName, QStringLiteral("mailer"));
    // The user name is stored in clear, but the blob is not the secret's own bytes.
    EXPECT_TRUE(credential.CredentialBlob.startsWith("XAMGU")) << "the store holds the encrypted form only";

    TPasswordString password;
    QString user;
    ASSERT_TRUE(GetPasswordFromVaultFor(QStringLiteral("Notify"), QStringLiteral("SMTP"),
                                        QString::fromLatin1(handle), false, password, user));
    EXPECT_EQ(password, QString::fromUtf8("s\xC3\xA9"
                                          "cret"));
    EXPECT_EQ(user, QStringLiteral("mailer"));
    EXPECT_TRUE(Settings().isEmpty()) << "nothing in the settings";

    // After deletion the same handle no longer resolves to anything.
    DeleteVaultEntry(QStringLiteral("Notify"), QStringLiteral("SMTP"));
    EXPECT_FALSE(GetPasswordFromVaultFor(QStringLiteral("Notify"), QStringLiteral("SMTP"),
                                         QString::fromLatin1(handle), false, password, user));
}

TEST_F(TCredentialVaultTest, HandlesAreCheckedAgainstTheirTarget)
{
    QByteArray handle;
    StorePasswordInVault(QStringLiteral("Notify"), QStringLiteral("SMTP"), QStringLiteral("u"), handle, false,
                         TPasswordString(QStringLiteral("pw")));
    // h is 14 characters, six of prefix and eight of checksum; each case below changes it in one
    // way only.
    const QString h = QString::fromLatin1(handle);
    const struct
    {
        QString Section;
        QString Name;
        QString Handle;
        bool Found;
    } cases[] = {
        {QStringLiteral("Notify"), QStringLiteral("SMTP"), h, true},
        {QStringLiteral("notify"), QStringLiteral("SMTP"), h, true},            // same upper-case form
        {QStringLiteral("Notify"), QStringLiteral("SMTP"), h.toLower(), false}, // "xamgv" is no handle
        {QStringLiteral("Notify"), QStringLiteral("SMTP"), QStringLiteral("  ") + h + QStringLiteral(" "),
         true},
        {QStringLiteral("Notify"), QStringLiteral("SMTP"), h.left(5) + h.mid(6), true}, // 13 characters: "W"
        {QStringLiteral("Notify"), QStringLiteral("SMTP2"), h, false},
        {QStringLiteral("Notify"), QStringLiteral("SMTP"), h.left(5) + QLatin1Char('X') + h.mid(6), false},
        {QStringLiteral("Notify"), QStringLiteral("SMTP"), h + QLatin1Char('0'), false},
        {QStringLiteral("Notify"), QStringLiteral("SMTP"), QString(), false},
    };
    // A failed lookup must return false and must also leave both outputs empty, so a caller never
    // sees stale data.
    for (const auto& c : cases) {
        TPasswordString password;
        QString user;
        EXPECT_EQ(GetPasswordFromVaultFor(c.Section, c.Name, c.Handle, false, password, user), c.Found)
            << c.Section.toStdString() << " " << c.Handle.toStdString();
        if (!c.Found) {
            EXPECT_TRUE(password.isEmpty());
            EXPECT_TRUE(user.isEmpty());
        }
    }
}

TEST_F(TCredentialVaultTest, ALongSecretOrARefusingStoreUsesTheReplacementVault)
{
    // 3000 bytes become a stored form far above the 2560 a credential holds.
    const TPasswordString longSecret(QByteArray(3000, 'x'));
    QByteArray handle;
    StorePasswordInVault(QStringLiteral("Notify"), QStringLiteral("SMTP"), QStringLiteral("u"), handle, false,
                         longSecret);
    // After the long secret, the handle carries the replacement-vault prefix instead of the XAMGVW
    // one that the credential-store path gives.
    EXPECT_TRUE(handle.startsWith("XAMGVR"));
    const QString target = QStringLiteral("Quorvanta_[Notify]_SMTP");
    // The replacement vault keeps the user under VAULT/USR_ followed by the upper-case target, and
    // in encrypted form.
    EXPECT_TRUE(IsEncryptedSettingString(Settings().value(QStringLiteral("VAULT/USR_") + target.toUpper())));
    TPasswordString password;
    QString user;
    ASSERT_TRUE(GetPasswordFromVaultFor(QStringLiteral("Notify"), QStringLiteral("SMTP"),
                                        QString::fromLatin1(handle), false, password, user));
    EXPECT_EQ(password, longSecret);
    EXPECT_EQ(user, QStringLiteral("u"));

    // Once the replacement holds the target, a short secret stays there too.
    StorePasswordInVault(QStringLiteral("Notify"), QStringLiteral("SMTP"), QStringLiteral("u"), handle, false,
                         TPasswordString(QStringLiteral("short")));
    // The target is not moved back to the credential store, even though the new secret would fit
    // there.
    EXPECT_TRUE(handle.startsWith("XAMGVR"));

    // From here on every credential-store write fails, so even a new target lands in the
    // replacement vault.
    SetCredentialStore(std::make_unique<TRefusingStore>());
    StorePasswordInVault(QStringLiteral("Other"), QStringLiteral("Name"), QStringLiteral("u"), handle, false,
                         TPasswordString(QStringLiteral("pw")));
    EXPECT_TRUE(handle.startsWith("XAMGVR"));
    // The settings password never goes into the settings file.
    StorePasswordInVault(QStringLiteral("Global"), QStringLiteral("MainConfigPassword"),
                         QStringLiteral("none"), handle, false, TPasswordString(QStringLiteral("pw")));
    // Unlike the refused writes above, this target gets no handle at all.
    EXPECT_TRUE(handle.isEmpty());
    EXPECT_FALSE(Settings().contains(QStringLiteral("VAULT/PWD_QUORVANTA_[GLOBAL]_MAINCONFIGPASSWORD")));
}

TEST_F(TCredentialVaultTest, AnEmptySecretDeletesTheEntryUnlessTheUserIsKept)
{
    QByteArray handle;
    StorePasswordInVault(QStringLiteral("Notify"), QStringLiteral("SMTP"), QStringLiteral("u"), handle, false,
                         TPasswordString(QStringLiteral("pw")));
    // With the true flag, the empty secret keeps the entry and the user, and the handle still
    // points at the credential store.
    StorePasswordInVault(QStringLiteral("Notify"), QStringLiteral("SMTP"), QStringLiteral("u"), handle, true,
                         TPasswordString());
    EXPECT_TRUE(handle.startsWith("XAMGVW"));
    TPasswordString password;
    QString user;
    ASSERT_TRUE(GetPasswordFromVaultFor(QStringLiteral("Notify"), QStringLiteral("SMTP"),
                                        QString::fromLatin1(handle), false, password, user));
    EXPECT_TRUE(password.isEmpty());
    EXPECT_EQ(user, QStringLiteral("u"));

    StorePasswordInVault(QStringLiteral("Notify"), QStringLiteral("SMTP"), QStringLiteral("u"), handle, false,
                         TPasswordString());
    // With the flag false, the empty secret removes the entry and clears the handle.
    EXPECT_TRUE(handle.isEmpty());
    TCredential credential;
    EXPECT_FALSE(CredRead(QStringLiteral("Quorvanta_[Notify]_SMTP"), CRED_TYPE_GENERIC, credential));
}

TEST_F(TCredentialVaultTest, TheReplacementVaultAndTheVerificationLiveInTheSettingsFiles)
{
    // Uses a temporary configuration folder; the new ini file sends the settings and the vault to
    // real files in it.
    const TConfigFolder config;
    RestoreSettingsValueStore();
    KZUseIniWrite = CreateCommonIniFile(QStringLiteral("Secrets"), IniClassOf<TKZIniFile>, true);
    ThreadSettingsIni() = KZUseIniWrite.get();
    // A refusing store forces the secret into the replacement vault, and so into the files checked
    // below.
    SetCredentialStore(std::make_unique<TRefusingStore>());

    QByteArray handle;
    StorePasswordInVault(QStringLiteral("Notify"), QStringLiteral("SMTP"), QStringLiteral("mailer"), handle,
                         false, TPasswordString(QStringLiteral("mail pass")));
    ASSERT_TRUE(handle.startsWith("XAMGVR"));
    SetSettingsEncryptionPassword(TPasswordString(QStringLiteral("phrase")));
    // Stores a check string for "phrase", which VerifySettingsPassword later compares against.
    SaveVerificationString();
    // Frees the settings objects before the vault file is read directly from disk.
    FreeSettingsObjects();

    // The vault section has a file of its own beside the settings file; nothing in it is plain.
    QFile vault(config.Common() + QStringLiteral("/Secrets/Vault.ini"));
    ASSERT_TRUE(vault.open(QIODevice::ReadOnly));
    const QByteArray vaultText = vault.readAll();
    // The key is written as "pwd_" followed by the target in its original case, and its value is
    // in encrypted form.
    EXPECT_TRUE(vaultText.contains("pwd_Quorvanta_[Notify]_SMTP=XAMG"));
    EXPECT_FALSE(vaultText.contains("mail pass") || vaultText.contains("mailer"));

    // Opens the same files again through a new settings object and clears the key caches, so the
    // lookup below works from what was saved.
    KZUseIniWrite = CreateCommonIniFile(QStringLiteral("Secrets"), IniClassOf<TKZIniFile>, false);
    ThreadSettingsIni() = KZUseIniWrite.get();
    ReleaseSettingsKeyCaches();
    TPasswordString password;
    QString user;
    ASSERT_TRUE(GetPasswordFromVaultFor(QStringLiteral("Notify"), QStringLiteral("SMTP"),
                                        QString::fromLatin1(handle), false, password, user));
    EXPECT_EQ(password, QStringLiteral("mail pass"));
    EXPECT_EQ(user, QStringLiteral("mailer"));
    EXPECT_TRUE(VerifySettingsPassword());
    SetSettingsEncryptionPassword(TPasswordString(QStringLiteral("other")));
    // A different settings password must fail against the saved check string.
    EXPECT_FALSE(VerifySettingsPassword());
    FreeSettingsObjects();
}

// A damaged credential file is left as it is, and the user hears of it once, not at every use.
TEST_F(TCredentialVaultTest, ADamagedCredentialFileIsToldOnceAndLeftAlone)
{
    // FDir belongs to the fixture; the credential file the store uses lives there.
    const QString fileName = FDir.path() + QStringLiteral("/credentials");
    // A valid header line, then an entry whose blob field cannot be decoded.
    const QByteArray damaged("QuorvantaCredentials 1\n1\t2\tnot base64!\t\t\n");
    {
        QFile file(fileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    // Each round both writes to the file and looks up and deletes an absent target, so the file is
    // touched several times.
    for (int round = 0; round < 2; ++round) {
        QByteArray handle;
        StorePasswordInVault(QStringLiteral("Notify"), QStringLiteral("SMTP"), QStringLiteral("mailer"),
                             handle, false, TPasswordString(QStringLiteral("secret")));
        // The damaged file blocks the credential store, so the secret falls back to the settings.
        EXPECT_TRUE(handle.startsWith("XAMGVR")) << "kept in the settings instead";
        TPasswordString password;
        QString user;
        EXPECT_FALSE(GetPasswordFromVaultFor(
            QStringLiteral("Global"), QStringLiteral("Other"),
            QStringLiteral("XAMGVW") +
                QString::fromLatin1(HandleChecksum(QStringLiteral("Quorvanta_[Global]_Other"))),
            false, password, user));
        DeleteVaultEntry(QStringLiteral("Global"), QStringLiteral("Other"));
    }
    // Several uses across two rounds still give exactly one warning.
    ASSERT_EQ(Warnings().size(), 1) << Warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Warnings().first().contains(fileName) &&
                Warnings().first().contains(QStringLiteral("damaged")));
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Nothing rewrote or truncated the damaged file.
    EXPECT_EQ(file.readAll(), damaged);
}
