// The listing service's settings file as the installer writes it.
#include "installer/install/RemoteServiceConfig.h"
#include "installer/LinuxInstallerMain.h"

#include <gtest/gtest.h>

// The expected text is compared byte for byte, so any change to value order, indentation, the CRLF
// line ends or a fixed number makes this test fail.
TEST(RemoteServiceConfigTest, SettingsFileHoldsTheFoldersAndTheMinutes)
{
    // The folders go in as a list and the minutes as text; the function joins the folders into one
    // comma text itself.
    const QByteArray xml = RemoteServiceSettingsXml(
        {QStringLiteral("/volume1/photo"), QStringLiteral("/volume1/my docs")}, QStringLiteral("28800"));
    // The comma text quotes the folder with a blank, and the Base64 value encodes those quotes too.
    const QByteArray paths = "/volume1/photo,\"/volume1/my docs\"";
    // The same comma text appears twice: once as the Base64 of its raw bytes, and once as XML text
    // with each quote written as &quot;.
    EXPECT_EQ(
        xml,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<XMLReg>\r\n"
        "  <Key Name=\"HKEY_LOCAL_MACHINE\">\r\n"
        "    <Key Name=\"Software\">\r\n"
        "      <Key Name=\"Quorvanta\">\r\n"
        "        <Value Name=\"RemoteServiceFlag\" Type=\"2\">327680</Value>\r\n"
        "        <Value Name=\"WatchFoldersForChecksummingBinHex\" Type=\"2\">" +
            paths.toBase64() +
            "</Value>\r\n"
            "        <Value Name=\"WatchFoldersForChecksumming\" Type=\"2\">/volume1/photo,&quot;/volume1/"
            "my docs&quot;</Value>\r\n"
            "        <Value Name=\"RemoteServiceCPUUsage\" Type=\"1\">20</Value>\r\n"
            "        <Value Name=\"MaxParallelListings\" Type=\"1\">3</Value>\r\n"
            "        <Value Name=\"RemSrvScanningThreads\" Type=\"1\">5</Value>\r\n"
            "        <Value Name=\"MaxParallelMD5s\" Type=\"1\">3</Value>\r\n"
            "        <Value Name=\"ThreadPriority\" Type=\"1\">3</Value>\r\n"
            "        <Value Name=\"RemServLogLevel\" Type=\"1\">0</Value>\r\n"
            "        <Value Name=\"DeleteListingFilesOlderThanMinutes\" Type=\"1\">28800</Value>\r\n"
            "      </Key>\r\n"
            "    </Key>\r\n"
            "  </Key>\r\n"
            "</XMLReg>\r\n");
}

TEST(RemoteServiceConfigTest, FolderNamesAreEscapedForXmlButEncodedUnchanged)
{
    // The folder holds &, <, > and an apostrophe, which XML escapes, and a blank, which makes the
    // comma text quote it.
    const QString folder = QStringLiteral("/volume1/R&D <old>'s");
    const QByteArray xml = RemoteServiceSettingsXml({folder}, QStringLiteral("5"));
    EXPECT_TRUE(xml.contains(">&quot;/volume1/R&amp;D &lt;old&gt;&apos;s&quot;</Value>")) << xml.constData();
    // The Base64 is taken from the unescaped, quoted text, so XML escaping reaches only the plain
    // value.
    EXPECT_TRUE(xml.contains(QByteArray("\"/volume1/R&D <old>'s\"").toBase64()));
    // Names beyond ASCII are written as UTF-8, as the declaration says.
    const QByteArray umlaut =
        RemoteServiceSettingsXml({QStringLiteral("/volume1/B\u00fcro")}, QStringLiteral("5"));
    // The ü takes two bytes in UTF-8, and they appear in the value as they are.
    EXPECT_TRUE(umlaut.contains("/volume1/B\xc3\xbcro</Value>"));
}

TEST(RemoteServiceConfigTest, CommaTextOfMemoLines)
{
    struct TCase
    {
        QString Memo;
        QString Expected;
    };
    // The cases show these rules. An empty memo gives empty text. A lone line feed is one empty
    // line, which is written as "". A trailing line feed adds no field. CRLF breaks lines like LF.
    // A blank, a comma or a quote makes a field quoted, with inner quotes doubled. An empty line
    // between two others gives an empty, unquoted field.
    const TCase cases[] = {
        {QString(), QString()},
        {QStringLiteral("\n"), QStringLiteral("\"\"")},
        {QStringLiteral("/a\n/b\n"), QStringLiteral("/a,/b")},
        {QStringLiteral("/a\r\n/b c"), QStringLiteral("/a,\"/b c\"")},
        {QStringLiteral("/x,y\n/say \"hi\""), QStringLiteral("\"/x,y\",\"/say \"\"hi\"\"\"")},
        {QStringLiteral("/a\n\n/b"), QStringLiteral("/a,,/b")},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CommaText(MemoLines(c.Memo)), c.Expected) << c.Memo.toStdString();
}

// Blanks around the digits are allowed, as " 60 " shows. Signs, fractions, exponents, units,
// markup, empty or blank text and text beyond ASCII are all rejected.
TEST(RemoteServiceConfigTest, MinutesAreAcceptedOnlyAsAWholeNumber)
{
    for (const char* good : {"0", "28800", " 60 "})
        EXPECT_TRUE(IsWholeNumber(QLatin1String(good))) << good;
    for (const char* bad : {"", " ", "-5", "1.5", "10 min", "1e3", "<1>", "\xd9\xa3"})
        EXPECT_FALSE(IsWholeNumber(QString::fromUtf8(bad))) << bad;
}

TEST(RemoteServiceConfigTest, WithoutMinutesTheirValueIsLeftOut)
{
    // With std::nullopt for the minutes, only that one value is dropped, and the key closes right
    // after RemServLogLevel.
    const QByteArray xml = RemoteServiceSettingsXml({QStringLiteral("/volume1/photo")}, std::nullopt);
    EXPECT_FALSE(xml.contains("DeleteListingFilesOlderThanMinutes"));
    EXPECT_TRUE(xml.endsWith("<Value Name=\"RemServLogLevel\" Type=\"1\">0</Value>\r\n      </Key>\r\n    "
                             "</Key>\r\n  </Key>\r\n</XMLReg>\r\n"));
}
