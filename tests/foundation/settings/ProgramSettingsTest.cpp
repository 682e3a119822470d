/*
 * Tests tProgramSettings on top of TSecretsTest, reading the fixture's in-memory settings and
 * registry maps directly to see what was stored. The tests cover defaults, buffer-size bounds and
 * the unpacking of the log option code. They also cover user folder names, mail settings written
 * and read back with and without the credential vault, migration of mail settings found only in
 * the registry, and ClearStrings.
 */
#include "SecretsFixture.h"

#include "foundation/core/KZFilenameTools.h"

using TProgramSettingsTest = TSecretsTest;

TEST_F(TProgramSettingsTest, AFreshObjectScramblesByDefault)
{
    // With the global settings left at legacy by the fixture, ewsDefault gives a value that is not
    // taken as encrypted, yet it still decrypts through the legacy path.
    const tProgramSettings fresh;
    EXPECT_EQ(fresh.SettingsEncryptionType.load(), ewsLegacy);
    EXPECT_EQ(fresh.SettingsEncryptionTypeExceptLegacy(), ewsMachineGUID);
    EXPECT_EQ(fresh.BufSize, 0);
    EXPECT_TRUE(fresh.SMTPPassword.isEmpty());
    const QByteArray stored = EncryptSettingString("secret", ewsDefault);
    EXPECT_FALSE(IsEncryptedSettingString(stored));
    EXPECT_EQ(DecryptSettingString(stored, false, false), QByteArray("secret"));
}

TEST_F(TProgramSettingsTest, BufferSizeIsKeptWithinItsBounds)
{
    const struct
    {
        const char* Text;
        std::int64_t Size;
    } cases[] = {{"abc", 1024}, {"2", 1024},    {"3", 512}, {"20000", 10240},
                 {"-5", 1024},  {"4096", 4096}, {"", 1024}};
    // One object is reused, so after 20000 the case -5 also shows that an invalid value does not
    // keep the previous size.
    tProgramSettings s;
    for (const auto& c : cases) {
        s.ProcessBufSize(QString::fromLatin1(c.Text));
        EXPECT_EQ(s.BufSize, c.Size) << c.Text;
    }
}

TEST_F(TProgramSettingsTest, LogOptionsAreUnpackedFromTheirCode)
{
    tProgramSettings s;
    // The low bits hold logging kind 5, and bits 5, 9, 14, 18 and 19 are set; the flags expected
    // false have no bit set here.
    s.LogOptCode = 5 | (1 << 5) | (1 << 9) | (1 << 14) | (1 << 18) | (1 << 19);
    s.InternalFillFields();
    EXPECT_EQ(s.FLoggingKind, 5);
    EXPECT_TRUE(s.FLogTiming && s.FDetailedSecurityLogging && s.FDeleteNothingToDoLogs &&
                s.FLogTransferDetails && s.FLogProfileChanges);
    EXPECT_FALSE(s.FAbbreviatedLogs || s.FIPLogging || s.FLogTimestamps || s.FWithThreadCPHistory ||
                 s.FOutputFileListings);
    // Filling the fields also sets this global, which is reset at the end so that later tests
    // start without it.
    EXPECT_TRUE(GlobalLogTransferDetails);
    // After filling, the affinity reads 255 and the multi-upload memory limit 314572800; an
    // affinity set beforehand to 0x13 survives a second fill.
    EXPECT_EQ(s.CPUAffinity, 255);
    EXPECT_EQ(s.MaxBufferMemoryForMultiUploads, 314572800);
    EXPECT_TRUE(s.IncompleteExtension.ReadOnly());
    s.CPUAffinity = 0x13;
    s.InternalFillFields();
    EXPECT_EQ(s.CPUAffinity, 0x13);
    GlobalLogTransferDetails = false;
}

TEST_F(TProgramSettingsTest, UserFolderNamesAreStoredInTheirIniForm)
{
    tProgramSettings s;
    // Without a stored value the names read Users, and loading counts zero custom names.
    EXPECT_EQ(s.GetUserFolderNames(), QStringLiteral("Users"));
    s.LoadUserFolderNames();
    EXPECT_EQ(s.FUserFolderNameCount, 0);

    const QString names = QString::fromUtf8("Benutzer,H\xC3\xA4user ");
    // Setting the names writes their INI form under MAIN/USERFOLDERNAMES and parses two names; the
    // getter returns the text with its trailing blank trimmed.
    s.SetUserFolderNames(names);
    EXPECT_EQ(Settings().value(QStringLiteral("MAIN/USERFOLDERNAMES")), StringToIniValue(names));
    EXPECT_EQ(s.FUserFolderNameCount, 2);
    EXPECT_TRUE(s.FUserFolderNames->ReadOnly());
    EXPECT_EQ(s.GetUserFolderNames(), QString::fromUtf8("Benutzer,H\xC3\xA4user"));
}

TEST_F(TProgramSettingsTest, MailSettingsRoundTripWithAndWithoutTheVault)
{
    // The global kind is machine GUID; each round clears the settings map so that the vault and
    // non-vault runs cannot see each other's values.
    ProgramSettings().SettingsEncryptionType = ewsMachineGUID;
    for (const bool vault : {false, true}) {
        Settings().clear();
        tProgramSettings out;
        out.UseSystemVaultForCredentials = vault;
        out.RecipientsText = QStringLiteral("a@example.org");
        out.SenderEmail = QStringLiteral("b@example.org");
        out.SMTPServer = QStringLiteral("mail.example.org");
        out.SMTPPort = QStringLiteral("587");
        out.SMTPUser = QStringLiteral("mailer");
        out.SMTPPassword = TPasswordString(QStringLiteral("mail pass"));
        out.SMTPAuth = true;
        out.EmailSSL = 2;
        out.ExplicitTLS = true;
        out.WriteSMTPSettings();
        // In the vault round the user entry holds a value beginning XAMGV and no password entry is
        // written; without the vault the password entry is present.
        EXPECT_EQ(Settings().value(QStringLiteral("MAIN/EMAILSMTPUSER")).startsWith("XAMGV"), vault);
        EXPECT_EQ(Settings().contains(QStringLiteral("MAIN/EMAILSMTPPASSWORD")), !vault);
        // EmailSSL 2 together with explicit TLS is stored as the text 12.
        EXPECT_EQ(Settings().value(QStringLiteral("MAIN/EMAILSSLV7")), QByteArray("12"));

        tProgramSettings in;
        in.LoadSMTPSettings();
        EXPECT_EQ(in.RecipientsText, out.RecipientsText);
        // Fields that were not written come back with defaults, such as the sender name and SASL
        // off, and GotSettingsFrom names the settings file path the fixture reports.
        EXPECT_EQ(in.SenderName, QStringLiteral("Quorvanta"));
        EXPECT_EQ(in.SMTPPort, QStringLiteral("587"));
        EXPECT_EQ(in.SMTPUser, QStringLiteral("mailer")) << vault;
        EXPECT_EQ(in.SMTPPassword, QStringLiteral("mail pass")) << vault;
        EXPECT_TRUE(in.SMTPAuth);
        EXPECT_FALSE(in.SASL);
        EXPECT_EQ(in.EmailSSL, 2);
        EXPECT_TRUE(in.ExplicitTLS);
        EXPECT_EQ(in.GotSettingsFrom, QStringLiteral("/settings/Quorvanta.ini"));
        // The reentry flag must be cleared again once loading ends.
        EXPECT_FALSE(in.InLoadSMTPSettings);
    }
}

TEST_F(TProgramSettingsTest, MailSettingsFoundOnlyInTheRegistryMoveToTheSettingsFile)
{
    // Values exist only under the registry prefix. Loading takes them, uses port 25 by default,
    // turns the stored 3 into EmailSSL 6, reports Registry as the source and copies the recipients
    // into the MAIN section.
    Settings().insert(QStringLiteral("**REGISTRY**/EMAILRECIPIENTS"), "old@example.org");
    Settings().insert(QStringLiteral("**REGISTRY**/EMAILSSLV7"), "3");
    tProgramSettings s;
    s.LoadSMTPSettings();
    EXPECT_EQ(s.RecipientsText, QStringLiteral("old@example.org"));
    EXPECT_EQ(s.SMTPPort, QStringLiteral("25"));
    EXPECT_EQ(s.EmailSSL, 6);
    EXPECT_EQ(s.GotSettingsFrom, QStringLiteral("Registry"));
    EXPECT_EQ(Settings().value(QStringLiteral("MAIN/EMAILRECIPIENTS")), QByteArray("old@example.org"));
}

TEST_F(TProgramSettingsTest, ClearStringsEmptiesTextsAndGivesPasswordsANewKey)
{
    tProgramSettings s;
    s.SMTPServer = QStringLiteral("x");
    s.LogPath.SetString(QStringLiteral("/log"));
    s.SMTPPassword = TPasswordString(QStringLiteral("pw"));
    // The old key is kept to show that ClearStrings gives the password a new key, not only empty
    // text.
    const QByteArray oldKey = s.SMTPPassword.Key();
    s.ClearStrings();
    EXPECT_TRUE(s.SMTPServer.isEmpty());
    EXPECT_TRUE(s.LogPath.GetString().isEmpty());
    EXPECT_TRUE(s.SMTPPassword.isEmpty());
    EXPECT_NE(s.SMTPPassword.Key(), oldKey);
    EXPECT_TRUE(s.IncompleteExtension.ReadOnly());

    // The change stamp must carry exactly five digits after its decimal separator, which may be
    // either a dot or a comma.
    s.NotifyLogOptChanged();
    const QByteArray stamp = Settings().value(QStringLiteral("MAIN/LOGOPTCHANGEDUTC"));
    EXPECT_EQ(stamp.size() - stamp.indexOf(stamp.contains('.') ? '.' : ',') - 1, 5) << stamp.constData();
}
