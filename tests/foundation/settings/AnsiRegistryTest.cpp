/*
 * Tests TAnsiRegistry, each test first creating a TConfigFolder that lives for the whole test:
 * relative and absolute key paths, typed values and the exception texts for wrong types, text
 * forms of data, read-only access, and deleting and moving trees. RaisedMessage turns an
 * ERegistryException into its text so checks compare exact wording, and Names copies a
 * TAnsiStrings list into a comparable value.
 */
#include "foundation/settings/AnsiRegistry.h"
#include "foundation/core/KZAnsiStrings.h"
#include "tests/support/ConfigFolder.h"

#include <gtest/gtest.h>

namespace {

// Only ERegistryException is caught; any other exception leaves the helper, and a call that raises
// nothing yields a marker no expectation uses.
QString RaisedMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ERegistryException& e) {
        return e.Message();
    }
    return QStringLiteral("<nothing raised>");
}

// Names are compared as raw bytes, in list order.
QList<QByteArray> Names(TAnsiStrings& list)
{
    QList<QByteArray> names;
    for (int i = 0; i < list.GetCount(); ++i)
        names << list.Get(i);
    return names;
}

} // namespace

TEST(AnsiRegistryTest, RelativeAndAbsoluteLocationsMakeTheCurrentPath)
{
    TConfigFolder folder;
    TAnsiRegistry setup;
    // One call creates both levels, A and A\B.
    ASSERT_TRUE(setup.CreateLocation("Software\\A\\B"));

    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenLocation("Software\\A", false));
    // A name without a leading backslash opens below the current path, giving Software\A\B; a
    // leading backslash starts again from the base.
    ASSERT_TRUE(reg.OpenLocation("B", false));
    EXPECT_EQ(reg.CurrentPath(), "Software\\A\\B");
    ASSERT_TRUE(reg.OpenLocation("\\Software", false));
    EXPECT_EQ(reg.CurrentPath(), "Software");
    // A failed open sets LastError and its text but keeps the path that was open.
    EXPECT_FALSE(reg.OpenLocation("Missing", false));
    EXPECT_EQ(reg.LastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(reg.LastErrorMsg().isEmpty());
    EXPECT_EQ(reg.CurrentPath(), "Software");
    EXPECT_EQ(reg.BaseLocationName(), "HKEY_CURRENT_USER");
    // Closing zeroes the handle and clears the path.
    reg.CloseLocation();
    EXPECT_EQ(reg.CurrentLocation(), 0u);
    EXPECT_TRUE(reg.CurrentPath().isEmpty());
}

TEST(AnsiRegistryTest, TypedValuesComeBackAndWrongTypesAreRefused)
{
    TConfigFolder folder;
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenLocation("Software\\Values", true));
    // Strings are stored as bytes, so the UTF-8 bytes go in and come back unchanged.
    reg.WriteString("s", "K\xc3\xa4se");
    reg.WriteExpandString("e", "%HOME%");
    reg.WriteInteger("i", -5);
    reg.WriteBool("b", true);
    reg.WriteFloat("f", 2.5);
    reg.WriteCurrency("c", 123456789012345);
    reg.WriteDateTime("d", 45000.25);
    const char bytes[] = {1, static_cast<char>(0xAB)};
    reg.WriteBinaryData("bin", bytes, 2);

    EXPECT_EQ(reg.ReadString("s"), "K\xc3\xa4se");
    EXPECT_EQ(reg.ReadString("e"), "%HOME%");
    EXPECT_EQ(reg.ReadString("missing"), "");
    EXPECT_EQ(reg.ReadInteger("i"), -5);
    EXPECT_TRUE(reg.ReadBool("b"));
    EXPECT_EQ(reg.ReadFloat("f"), 2.5);
    EXPECT_EQ(reg.ReadCurrency("c"), 123456789012345);
    EXPECT_EQ(reg.ReadDateTime("d"), 45000.25);
    char back[4] = {};
    EXPECT_EQ(reg.ReadBinaryData("bin", back, sizeof back), 2);
    EXPECT_EQ(QByteArray(back, 2), QByteArray(bytes, 2));
    EXPECT_EQ(reg.ReadBinaryData("missing", back, sizeof back), 0);
    EXPECT_EQ(reg.GetDataType("e"), rdExpandString);
    // s holds five bytes plus a terminating zero, so its size is 6; a missing value reports -1.
    EXPECT_EQ(reg.GetDataSize("s"), 6);
    EXPECT_EQ(reg.GetDataSize("missing"), -1);

    EXPECT_EQ(RaisedMessage([&] { reg.ReadInteger("missing"); }), "Failed to get data for 'missing'");
    reg.WriteString("short", "ab");
    // ReadInteger raises Invalid data type for the 3-byte short, but Failed to get data for the
    // 6-byte s and for a missing name.
    EXPECT_EQ(RaisedMessage([&] { reg.ReadInteger("short"); }), "Invalid data type for 'short'");
    EXPECT_EQ(RaisedMessage([&] { reg.ReadInteger("s"); }), "Failed to get data for 's'");
    EXPECT_EQ(RaisedMessage([&] { reg.ReadString("i"); }), "Invalid data type for 'i'");
    EXPECT_EQ(RaisedMessage([&] { reg.ReadFloat("i"); }), "Invalid data type for 'i'");
    // A 1-byte buffer for 2 stored bytes is refused as a type mismatch, as is a string read as
    // binary.
    EXPECT_EQ(RaisedMessage([&] { reg.ReadBinaryData("bin", back, 1); }), "Invalid data type for 'bin'");
    EXPECT_EQ(RaisedMessage([&] { reg.ReadBinaryData("s", back, sizeof back); }),
              "Invalid data type for 's'");
}

TEST(AnsiRegistryTest, DataAsStringWithAndWithoutTypePrefix)
{
    TConfigFolder folder;
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenLocation("Software\\Text", true));
    reg.WriteInteger("ten", 10);
    reg.WriteInteger("minus", -2);
    const char bytes[] = {1, static_cast<char>(0xAB)};
    reg.WriteBinaryData("bin", bytes, 2);
    reg.WriteString("str", "abc");
    // A dword prints as eight upper-case hex digits after dword:, so -2 shows as FFFFFFFE; binary
    // prints comma-separated bytes after hex:, a string gets no prefix even when asked, and a
    // missing value gives empty text.
    const struct
    {
        const char* Name;
        bool Prefix;
        QByteArray Expected;
    } cases[] = {
        {"ten", true, "dword:0000000A"},
        {"ten", false, "10"},
        {"minus", true, "dword:FFFFFFFE"},
        {"minus", false, "-2"},
        {"bin", true, "hex:01,AB"},
        {"bin", false, "01,AB"},
        {"str", true, "abc"},
        {"missing", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reg.GetDataAsString(c.Name, c.Prefix), c.Expected) << c.Name << " " << c.Prefix;
}

TEST(AnsiRegistryTest, ReadOnlyOpeningNarrowsTheAccessForLaterOpens)
{
    TConfigFolder folder;
    TAnsiRegistry setup;
    ASSERT_TRUE(setup.CreateLocation("Software\\R"));

    // Opening read-only replaces the access with KEY_READ but keeps the KEY_WOW64_64KEY flag.
    TAnsiRegistry reg(KEY_ALL_ACCESS | KEY_WOW64_64KEY);
    ASSERT_TRUE(reg.OpenLocationReadOnly("Software\\R"));
    EXPECT_EQ(reg.Access(), KEY_READ | KEY_WOW64_64KEY);
    // With read access only, a write raises Failed to set data.
    EXPECT_EQ(RaisedMessage([&] { reg.WriteString("x", "y"); }), "Failed to set data for 'x'");

    // The machine branch opens for reading only.
    TAnsiRegistry machine;
    // On the machine branch a writable open is refused with ERROR_ACCESS_DENIED, while the
    // read-only open succeeds.
    machine.SetBaseLocation(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(machine.OpenLocation("SOFTWARE\\Microsoft\\Cryptography", false));
    EXPECT_EQ(machine.LastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(machine.OpenLocationReadOnly("SOFTWARE\\Microsoft\\Cryptography"));
    EXPECT_EQ(machine.Access(), KEY_READ);
    EXPECT_EQ(machine.BaseLocationName(), "HKEY_LOCAL_MACHINE");
}

TEST(AnsiRegistryTest, DeletesATreeButNeverOnAnEmptyName)
{
    TConfigFolder folder;
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.CreateLocation("Software\\Tree\\A\\A1"));
    ASSERT_TRUE(reg.CreateLocation("Software\\Tree\\B"));
    ASSERT_TRUE(reg.CreateLocation("Software\\Keep"));

    ASSERT_TRUE(reg.OpenLocation("Software", false));
    // An empty name, a lone backslash and a double backslash are each refused with
    // ERROR_INVALID_PARAMETER, and the tree is still there afterwards.
    for (const QByteArray& empty : {QByteArray(), QByteArray("\\"), QByteArray("\\\\")}) {
        EXPECT_FALSE(reg.DeleteLocation(empty)) << empty.constData();
        EXPECT_EQ(reg.LastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(reg.LocationExists("Tree\\A\\A1"));

    // Deleting Tree takes A, A1 and B with it and leaves the current path at Software.
    EXPECT_TRUE(reg.DeleteLocation("Tree"));
    EXPECT_FALSE(reg.LocationExists("Tree"));
    EXPECT_TRUE(reg.LocationExists("Keep"));
    EXPECT_EQ(reg.CurrentPath(), "Software");
    TAnsiStringList names;
    reg.GetLocationNames(names);
    EXPECT_EQ(Names(names), QList<QByteArray>{"Keep"});
    // Deleting a key that is already gone returns false.
    EXPECT_FALSE(reg.DeleteLocation("Tree"));
}

TEST(AnsiRegistryTest, MovesATreeWithItsValuesUnlessTheTargetExists)
{
    TConfigFolder folder;
    TAnsiRegistry reg;
    ASSERT_TRUE(reg.OpenLocation("\\Software\\Old\\Sub", true));
    reg.WriteInteger("n", 7);
    ASSERT_TRUE(reg.OpenLocation("\\Software\\Old", false));
    // The empty name addresses the key's default value.
    reg.WriteString("", "default");
    reg.WriteString("s", "text");
    ASSERT_TRUE(reg.CreateLocation("\\Software\\Taken"));

    // A taken target leaves the source in place and copies none of its values.
    reg.MoveLocation("\\Software\\Old", "\\Software\\Taken", true);
    EXPECT_TRUE(reg.LocationExists("\\Software\\Old"));
    ASSERT_TRUE(reg.OpenLocation("\\Software\\Taken", false));
    EXPECT_FALSE(reg.ValueExists("s"));

    // A free target receives the values, the default one included, and Sub with its own value, and
    // the source is removed.
    reg.MoveLocation("\\Software\\Old", "\\Software\\New", true);
    EXPECT_FALSE(reg.LocationExists("\\Software\\Old"));
    ASSERT_TRUE(reg.OpenLocation("\\Software\\New", false));
    TAnsiStringList values;
    reg.GetValueNames(values);
    // The default value is listed under an empty name.
    EXPECT_EQ(Names(values), (QList<QByteArray>{"", "s"}));
    EXPECT_EQ(reg.ReadString(""), "default");
    EXPECT_TRUE(reg.HasSubLocations());
    ASSERT_TRUE(reg.OpenLocation("Sub", false));
    EXPECT_EQ(reg.ReadInteger("n"), 7);

    // RenameValue keeps the data under the new name and removes the old one.
    reg.RenameValue("n", "m");
    EXPECT_FALSE(reg.ValueExists("n"));
    EXPECT_EQ(reg.ReadInteger("m"), 7);
}
