/*
 * Checks TAnsiStringList, a list of byte strings, and TAnsiStringStream: delimited and comma text
 * with quoting, line splitting, name=value access, sorting with duplicates, ownership of attached
 * objects, change events, streams and files. The helpers in the anonymous namespace turn a list
 * into a vector of lines and back and check the message of an expected EStringListError. InLocale
 * runs a body on a new thread after changing the default QLocale. Each test builds its own lists,
 * so the default locale is the only state tests share, and InLocale restores it.
 */
#include "foundation/core/KZAnsiStrings.h"

#include <QLocale>
#include <QPointer>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <thread>

namespace {

using Lines = std::vector<QByteArray>;

// Reads through Get, so a whole expected vector can be compared at once and printed with Show on
// failure.
Lines ToLines(const TAnsiStrings& list)
{
    Lines lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list.Get(i));
    return lines;
}

// Clears first, so a list that already holds lines ends up with just the given ones; on a sorted
// list Add still places each line by order.
void Fill(TAnsiStrings& list, const Lines& lines)
{
    list.Clear();
    for (const auto& line : lines)
        list.Add(line);
}

std::string Show(const Lines& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += "[" + line.toStdString() + "]";
    return text;
}

// Fails the test both when nothing is thrown and when the message differs; any other exception
// type escapes to gtest.
void ExpectListError(const std::function<void()>& action, const QString& message)
{
    try {
        action();
        ADD_FAILURE() << "no EStringListError, expected " << message.toStdString();
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), message);
    }
}

// Runs body on a thread of its own, so that the collation it uses follows the locale.
void InLocale(const QLocale& locale, const std::function<void()>& body)
{
    const QLocale saved;
    QLocale::setDefault(locale);
    // The locale is set before the thread starts and restored only after join, so the body sees it
    // for its whole run.
    std::thread(body).join();
    QLocale::setDefault(saved);
}

} // namespace

TEST(KZAnsiStrings, DelimitedTextIsQuotedWhereItMustBe)
{
    // Items holding a blank, quote, delimiter or tab are quoted, with inner quotes doubled. An
    // empty item among others stays bare, but a lone empty item becomes "" so that it is not lost.
    struct
    {
        Lines Items;
        // With StrictDelimiter only the delimiter forces quoting, so "b c" stays bare.
        bool Strict;
        QByteArray Text;
    } const cases[] = {
        {{""}, false, "\"\""},
        {{"", ""}, false, ","},
        {{}, false, ""},
        {{"a", "b c", "x\"y", "d,e", "", "t\tu"}, false, "a,\"b c\",\"x\"\"y\",\"d,e\",,\"t\tu\""},
        {{"b c", "d,e"}, true, "b c,\"d,e\""},
    };
    for (const auto& c : cases) {
        TAnsiStringList list;
        list.SetStrictDelimiter(c.Strict);
        Fill(list, c.Items);
        EXPECT_EQ(list.GetDelimitedText(), c.Text) << Show(c.Items);
    }
}

TEST(KZAnsiStrings, WritingDelimitedTextSplitsAsTheRulesSay)
{
    struct
    {
        // Without StrictDelimiter blanks also split and leading blanks go; with it only commas
        // split. A trailing comma adds an empty item, a trailing comma and blank do not. An
        // unclosed quote runs to the end, text right after a closing quote starts a new item, and
        // a NUL ends the text.
        QByteArray Text;
        bool Strict;
        Lines Items;
    } const cases[] = {
        {"a, b", false, {"a", "b"}},
        {"a, b", true, {"a", " b"}},
        {"a,,b", false, {"a", "", "b"}},
        {"a,", false, {"a", ""}},
        {"a, ", false, {"a"}},
        {"a b", false, {"a", "b"}},
        {"  a", false, {"a"}},
        {"\"x\"\"y\",z", false, {"x\"y", "z"}},
        {"\"open", false, {"open"}},
        {"\"q\"r,s", false, {"q", "r", "s"}},
        {QByteArray("a\0,b", 4), false, {"a"}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        TAnsiStringList list;
        // The "old" line must be gone afterwards, since setting the text replaces the list.
        list.Add("old");
        list.SetStrictDelimiter(c.Strict);
        list.SetDelimitedText(c.Text);
        EXPECT_EQ(ToLines(list), c.Items) << c.Text.toStdString();
    }
    TAnsiStringList list;
    // A doubled quote reads back as one quote and is doubled again on output.
    list.SetDelimitedText("\"x\"\"y\"");
    EXPECT_EQ(list.GetDelimitedText(), "\"x\"\"y\"");
}

TEST(KZAnsiStrings, CommaTextKeepsOrSetsTheDelimiter)
{
    TAnsiStringList list;
    list.SetDelimiter(';');
    list.SetQuoteChar('\'');
    Fill(list, {"a b", "c"});
    // GetCommaText uses a comma and a double quote, whatever the ';' and the single quote set
    // here.
    EXPECT_EQ(list.GetCommaText(), "\"a b\",c");
    EXPECT_EQ(list.GetDelimitedText(), "'a b';c");
    // Setting comma text also resets the delimiter and quote character to comma and double quote.
    list.SetCommaText("x,y");
    EXPECT_EQ(ToLines(list), (Lines{"x", "y"}));
    EXPECT_EQ(list.Delimiter(), ',');
    EXPECT_EQ(list.QuoteChar(), '"');
}

TEST(KZAnsiStrings, TextSplitsOnAnyLineEnd)
{
    TAnsiStringList list;
    Fill(list, {"a", "b"});
    // Each line, the last included, ends with the default CR LF break.
    EXPECT_EQ(list.Text(), "a\r\nb\r\n");
    // GetText returns the same text as a C string held by a smart pointer.
    EXPECT_STREQ(list.GetText().get(), "a\r\nb\r\n");

    // With the default CR LF break, a lone CR, a lone LF and CR LF each end a line, and a NUL
    // stays inside its line. Any other break string is the only separator, so an LF then stays in
    // the line. A final break adds no empty line, but two breaks in a row give one.
    struct
    {
        QByteArray LineBreak;
        QByteArray Text;
        Lines Items;
    } const cases[] = {
        {"\r\n", "a\rb\n\n", {"a", "b", ""}},
        {"\r\n", "a\r\rb", {"a", "", "b"}},
        {"\r\n", "a\r\nb", {"a", "b"}},
        {"\r\n", QByteArray("a\0b\n", 4), {QByteArray("a\0b", 3)}},
        {"|", "a|b|", {"a", "b"}},
        {"|", "a||b", {"a", "", "b"}},
        {"|", "a\nb", {"a\nb"}},
    };
    for (const auto& c : cases) {
        TAnsiStringList split;
        split.SetLineBreak(c.LineBreak);
        split.SetTextStr(c.Text);
        EXPECT_EQ(ToLines(split), c.Items) << c.Text.toStdString();
    }
}

TEST(KZAnsiStrings, NamesAndValues)
{
    TAnsiStringList list;
    Fill(list, {"Host=a=b", "abc", "port=22"});
    // The name stops at the first =, so the value keeps the later one as "a=b"; a line without =
    // has an empty name.
    EXPECT_EQ(list.GetName(0), "Host");
    EXPECT_EQ(list.GetName(1), "");
    EXPECT_EQ(list.GetValue("HOST"), "a=b"); // names compare without case
    EXPECT_EQ(list.GetValue("missing"), "");
    EXPECT_EQ(list.IndexOfName("Port"), 2);
    EXPECT_EQ(list.GetValueFromIndex(1), "bc"); // no separator: the line without its first byte
    EXPECT_EQ(list.GetValueFromIndex(-1), "");

    // Setting a value rewrites the matched line or appends name=value; an empty value deletes the
    // line, as happens to Host.
    list.SetValue("port", "2222");
    list.SetValue("user", "root");
    list.SetValue("Host", "");
    EXPECT_EQ(ToLines(list), (Lines{"abc", "port=2222", "user=root"}));
    // Index -1 appends a line with an empty name; an empty value at index 0 deletes "abc", and the
    // other lines move up.
    list.SetValueFromIndex(-1, "x");
    list.SetValueFromIndex(2, "admin");
    list.SetValueFromIndex(0, "");
    EXPECT_EQ(ToLines(list), (Lines{"port=2222", "user=admin", "=x"}));
}

TEST(KZAnsiStrings, ASortedListRefusesAValueBeforeAnythingChanges)
{
    // Each change would add or rewrite a line, which a sorted list refuses; the refusal comes
    // first, so the list keeps "a=1".
    const std::function<void(TAnsiStringList&)> changes[] = {
        [](TAnsiStringList& l) { l.SetValue("new", "v"); },
        [](TAnsiStringList& l) { l.SetValue("a", "2"); },
        [](TAnsiStringList& l) { l.SetValueFromIndex(-1, "x"); },
        [](TAnsiStringList& l) { l.SetValueFromIndex(0, "x"); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        TAnsiStringList list;
        list.SetSorted(true);
        list.Add("a=1");
        ExpectListError([&] { changes[i](list); }, QStringLiteral("Operation not allowed on sorted list"));
        EXPECT_EQ(ToLines(list), (Lines{"a=1"})) << "change #" << i;
    }
    TAnsiStringList list;
    list.SetSorted(true);
    list.Add("b=2");
    list.Add("a=1");
    list.SetValue("a", ""); // an empty value deletes the line, which a sorted list allows
    // After "a" is gone "b=2" sits at index 0, and an empty value removes it too.
    list.SetValueFromIndex(0, "");
    EXPECT_EQ(ToLines(list), Lines{});
}

TEST(KZAnsiStrings, BadIndexesReadEmptyAndFailWithoutChange)
{
    TAnsiStringList list;
    Fill(list, {"a", "b"});
    QObject object;
    list.PutObject(0, &object);
    // Reads out of range give empty or null and Delete ignores them; writes at a bad index throw
    // with that index in the message.
    EXPECT_EQ(list.Get(-1), "");
    EXPECT_EQ(list.Get(2), "");
    EXPECT_EQ(list.GetObject(2), nullptr);
    list.Delete(2);
    list.Delete(-1);

    ExpectListError([&] { list.Put(2, "x"); }, QStringLiteral("List index out of bounds (2)"));
    ExpectListError([&] { list.PutObject(-1, nullptr); }, QStringLiteral("List index out of bounds (-1)"));
    ExpectListError([&] { list.Insert(3, "x"); }, QStringLiteral("List index out of bounds (3)"));
    // Only the bad index, 9 here, is named.
    ExpectListError([&] { list.Exchange(0, 9); }, QStringLiteral("List index out of bounds (9)"));
    ExpectListError([&] { list.Move(0, 5); }, QStringLiteral("List index out of bounds (5)"));
    EXPECT_EQ(ToLines(list), (Lines{"a", "b"}));
    EXPECT_EQ(list.GetObject(0), &object);

    list.Insert(2, "c"); // at Count is an append
    list.Exchange(0, 2);
    EXPECT_EQ(ToLines(list), (Lines{"c", "b", "a"}));
    EXPECT_EQ(list.GetObject(2), &object);
}

TEST(KZAnsiStrings, SortedListRefusesPositionsAndHandlesDuplicates)
{
    TAnsiStringList list;
    list.SetFastMode(true);
    Fill(list, {"pear", "Apple", "fig"});
    // Turning sorting on reorders the lines already there, ignoring case by default, so "Apple"
    // comes first.
    list.SetSorted(true);
    EXPECT_EQ(ToLines(list), (Lines{"Apple", "fig", "pear"}));
    ExpectListError([&] { list.Insert(0, "x"); }, QStringLiteral("Operation not allowed on sorted list"));
    ExpectListError([&] { list.Put(0, "x"); }, QStringLiteral("Operation not allowed on sorted list"));
    ExpectListError([&] { list.Move(0, 2); }, QStringLiteral("Operation not allowed on sorted list"));

    EXPECT_EQ(list.Add("APPLE"), 0); // dupIgnore: the existing entry, nothing added
    EXPECT_EQ(list.Count(), 3);
    list.SetDuplicates(dupError);
    ExpectListError([&] { list.Add("Fig"); }, QStringLiteral("String list does not allow duplicates"));
    list.SetDuplicates(dupAccept);
    // With dupAccept the new "FIG" goes before the equal "fig", at 1; "banana" then pushes both
    // down to 2 and 3.
    EXPECT_EQ(list.Add("FIG"), 1);
    EXPECT_EQ(list.Add("banana"), 1);
    int index = -1;
    // Find gives the first of equal entries, index 2 here, and on a miss the index where the text
    // would go: "grape" before "pear", at 4.
    EXPECT_TRUE(list.Find("fig", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find("grape", index));
    EXPECT_EQ(index, 4);
    EXPECT_EQ(list.IndexOf("PEAR"), 4);
    EXPECT_EQ(list.IndexOf("grape"), -1);

    list.SetCaseSensitive(true); // re-ordered under the ordinal comparison
    // By byte value capitals sort before small letters, so "FIG" moves ahead of "banana".
    EXPECT_EQ(ToLines(list), (Lines{"Apple", "FIG", "banana", "fig", "pear"}));
}

TEST(KZAnsiStrings, DuplicateCanReplaceTheObjectOfAnOwningList)
{
    TAnsiStringList list;
    list.SetSorted(true);
    list.SetOwnsObjects(true);
    // With UpdateObjectOnDuplicate an ignored duplicate hands over its object, and the owning list
    // frees the one it replaces.
    list.UpdateObjectOnDuplicate = true;
    QPointer<QObject> first = new QObject;
    QPointer<QObject> second = new QObject;
    list.AddObject("host", first);
    EXPECT_EQ(list.AddObject("HOST", second), 0);
    EXPECT_EQ(list.Count(), 1);
    // QPointer turns null once its object is deleted, which shows that the list freed it.
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(list.GetObject(0), second.data());
}

TEST(KZAnsiStrings, OwnedObjectsLiveExactlyAsLongAsTheirEntry)
{
    QPointer<QObject> kept = new QObject;
    QPointer<QObject> deleted = new QObject;
    QPointer<QObject> cleared = new QObject;
    {
        TAnsiStringList list;
        list.SetOwnsObjects(true);
        list.AddObject("kept", kept);
        list.AddObject("deleted", deleted);
        list.Move(0, 1); // moving is no release
        EXPECT_FALSE(kept.isNull());
        EXPECT_EQ(list.GetObject(1), kept.data());
        // After the move index 0 holds "deleted", so deleting it frees that object.
        list.Delete(0);
        EXPECT_TRUE(deleted.isNull());
        list.Clear();
        EXPECT_TRUE(kept.isNull());
        list.AddObject("cleared", cleared);
    }
    // Destroying the list frees the objects still in it.
    EXPECT_TRUE(cleared.isNull());
}

TEST(KZAnsiStrings, SortMatchesAReferenceOrder)
{
    // A fixed seed makes the 300 lines, a number below 50 followed by a, b or c, the same on every
    // run, with many duplicates.
    std::mt19937 random(7);
    Lines lines;
    for (int i = 0; i < 300; ++i)
        lines.push_back(QByteArray::number(static_cast<int>(random() % 50)) + char('a' + random() % 3));
    TAnsiStringList list;
    list.SetFastMode(true);
    // Case-sensitive, so the order can be checked against std::sort of the byte arrays.
    list.SetCaseSensitive(true);
    Fill(list, lines);
    list.Sort();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(ToLines(list), lines);

    // The comparer puts b before a, turning the order around, so the result must equal the
    // reversed reference.
    list.CustomSort([](TAnsiStringList& l, int a, int b) { return l.Get(b).compare(l.Get(a)); });
    std::reverse(lines.begin(), lines.end());
    EXPECT_EQ(ToLines(list), lines);
}

TEST(KZAnsiStrings, LocaleComparisonIgnoresCase)
{
    TAnsiStringList list;
    Fill(list, {"beta", "Alpha", "gamma"});
    // IndexOf ignores case by default.
    EXPECT_EQ(list.IndexOf("ALPHA"), 1);
    list.SetSorted(true);
    EXPECT_EQ(ToLines(list), (Lines{"Alpha", "beta", "gamma"}));
}

TEST(KZAnsiStrings, DifferentBytesCompareEqualOnlyWhenTheyDifferInCaseAlone)
{
    // Different byte sequences must compare unequal even when they stand for the same letter,
    // whether in two code pages or in composed and decomposed form. Only a difference in case
    // makes them equal, and only while case is ignored.
    struct
    {
        QByteArray A;
        QByteArray B;
        bool SameApartFromCase;
    } const cases[] = {
        {"\xC3\xA9", "\xE9", false}, // the same letter in UTF-8 and in Windows-1252
        {"\xFF", "\xC3\xBF", false},
        {"a\x01", "a", false},
        {"e\xCC\x81", "\xC3\xA9", false}, // decomposed and composed
        {"ABC", "abc", true},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},
        {"\xC9", "\xE9", true},
    };
    InLocale(QLocale(QLocale::English, QLocale::UnitedStates), [&] {
        for (const bool caseSensitive : {false, true}) {
            for (const auto& c : cases) {
                const std::string shown = c.A.toHex(' ').toStdString() + " | " +
                                          c.B.toHex(' ').toStdString() +
                                          (caseSensitive ? " case-sensitive" : " ignoring case");
                const bool same = c.SameApartFromCase && !caseSensitive;
                TAnsiStringList list;
                list.SetCaseSensitive(caseSensitive);
                // Swapping the arguments must give exactly the negated result.
                const int order = list.CompareItems(c.A, c.B);
                EXPECT_EQ(order == 0, same) << shown;
                EXPECT_EQ(list.CompareItems(c.B, c.A), -order) << shown;

                // A sorted cache that owns its objects and replaces them on a duplicate.
                list.SetSorted(true);
                list.SetOwnsObjects(true);
                list.UpdateObjectOnDuplicate = true;
                QPointer<QObject> a = new QObject;
                QPointer<QObject> b = new QObject;
                list.AddObject(c.A, a);
                list.AddObject(c.B, b);
                // Equal items collapse into one entry whose object is replaced, freeing a; unequal
                // items keep both entries, each found through IndexOf.
                EXPECT_EQ(list.Count(), same ? 1 : 2) << shown;
                EXPECT_EQ(a.isNull(), same) << shown;
                EXPECT_EQ(list.GetObject(list.IndexOf(c.B)), b.data()) << shown;
                if (!same) {
                    EXPECT_EQ(list.GetObject(list.IndexOf(c.A)), a.data()) << shown;
                }
            }
        }
    });
}

TEST(KZAnsiStrings, ChangesAreReportedOncePerBulkOperation)
{
    TAnsiStringList list;
    int changing = 0;
    int changed = 0;
    list.OnChanging = [&](TAnsiStringList&) { ++changing; };
    list.OnChange = [&](TAnsiStringList&) { ++changed; };
    // A single Add raises OnChanging and OnChange once each.
    list.Add("a");
    EXPECT_EQ(changing, 1);
    EXPECT_EQ(changed, 1);
    // Setting three lines of text still counts once, not once per line.
    list.SetTextStr("x\ny\nz");
    EXPECT_EQ(changing, 2);
    EXPECT_EQ(changed, 2);
    // Clearing a filled list reports once; the second Clear and a Delete at a bad index report
    // nothing.
    list.Clear();
    list.Clear(); // an empty list has nothing to report
    list.Delete(5);
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(changing, 3);
}

TEST(KZAnsiStrings, AssignAddStringsAndEquals)
{
    TAnsiStringList source;
    source.SetDelimiter(';');
    Fill(source, {"c", "a", "b"});
    TAnsiStringList copy;
    // Assign copies the delimiter too, as the ';' in the delimited text shows.
    copy.Assign(source);
    EXPECT_TRUE(copy.Equals(source));
    EXPECT_EQ(copy.GetDelimitedText(), "c;a;b");
    // Assigning a list to itself must keep its lines.
    copy.Assign(copy);
    EXPECT_EQ(ToLines(copy), (Lines{"c", "a", "b"}));

    TAnsiStringList sorted;
    sorted.SetSorted(true);
    // AddStrings into a sorted list inserts by order, so Equals sees a different order and answers
    // false.
    sorted.AddStrings(source);
    EXPECT_EQ(ToLines(sorted), (Lines{"a", "b", "c"}));
    EXPECT_FALSE(sorted.Equals(source));

    // Adding a list to itself appends the original three lines once each.
    copy.AddStrings(copy);
    EXPECT_EQ(ToLines(copy), (Lines{"c", "a", "b", "c", "a", "b"}));

    // The enumerator yields the lines in index order.
    auto it = source.GetEnumerator();
    Lines seen;
    while (it->MoveNext())
        seen.push_back(it->Current());
    EXPECT_EQ(seen, ToLines(source));
}

TEST(KZAnsiStrings, StringStream)
{
    TAnsiStringStream stream("0123456789");
    // From the end a positive offset counts backward: 10 - 3 = 7. Seeks are clamped to 0 and to
    // the size, 10.
    EXPECT_EQ(stream.Seek(3, TStream::soFromEnd), 7);
    EXPECT_EQ(stream.Seek(-20, TStream::soFromCurrent), 0);
    EXPECT_EQ(stream.Seek(50, TStream::soFromBeginning), 10);
    stream.SetPosition(2);
    // Writing at 2 drops everything after the written bytes, leaving "01" plus "abc".
    EXPECT_EQ(stream.Write("abc", 3), 3);
    EXPECT_EQ(stream.DataString(), "01abc");
    stream.SetPosition(1);
    EXPECT_EQ(stream.ReadString(3), "1ab");
    char buffer[8] = {};
    // ReadString left the position at 4, so only "c" remains and Read returns 1 of the 8 bytes
    // asked for.
    EXPECT_EQ(stream.Read(buffer, 8), 1);
    EXPECT_EQ(stream.ReadString(4), "");
    // Shrinking to 2 pulls the position back from 5 to 2.
    stream.SetSize(2);
    EXPECT_EQ(stream.Position(), 2);
    stream.WriteString("Z");
    EXPECT_EQ(stream.DataString(), "01Z");
    // A negative count reads nothing.
    EXPECT_EQ(stream.Read(buffer, -1), 0);
}

TEST(KZAnsiStrings, StreamsAndFiles)
{
    TAnsiStringStream stream("one\r\ntwo\r\n");
    stream.Seek(0, TStream::soFromEnd);
    TAnsiStringList list;
    list.LoadFromStream(stream); // from the start, wherever the stream stood
    EXPECT_EQ(ToLines(list), (Lines{"one", "two"}));
    TAnsiStringStream out;
    list.SaveToStream(out);
    EXPECT_EQ(out.DataString(), "one\r\ntwo\r\n");

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("lines.txt"));
    Fill(list, {"caf\xE9", "\xC3\xA9t\xC3\xA9"}); // bytes, whatever their code page
    // Saving and loading must give back the very same bytes.
    list.SaveToFile(file);
    TAnsiStringList loaded;
    loaded.LoadFromFile(file);
    EXPECT_TRUE(loaded.Equals(list));
    // A missing file throws EFOpenError and a missing folder EFCreateError, and neither failure
    // may change the loaded list.
    EXPECT_THROW(loaded.LoadFromFile(dir.filePath(QStringLiteral("missing.txt"))), EFOpenError);
    EXPECT_THROW(loaded.SaveToFile(dir.filePath(QStringLiteral("no/such/dir.txt"))), EFCreateError);
    EXPECT_TRUE(loaded.Equals(list));
}

TEST(KZAnsiStrings, StringsPropertyIsStoredAsUtf8)
{
    TAnsiStringList list;
    // With no ancestor, an empty list has nothing to store.
    EXPECT_FALSE(list.StoresStrings(nullptr));
    // ReadStringsProperty turns each QString into UTF-8 bytes, so U+00E9 becomes C3 A9, and
    // WriteStringsProperty decodes them back.
    list.ReadStringsProperty({QStringLiteral("a"), QString::fromUtf16(u"\x00E9")});
    EXPECT_EQ(ToLines(list), (Lines{"a", "\xC3\xA9"}));
    EXPECT_EQ(list.WriteStringsProperty(), (QStringList{QStringLiteral("a"), QString::fromUtf16(u"\x00E9")}));
    TAnsiStringList ancestor;
    ancestor.Assign(list);
    // A list equal to its ancestor stores nothing; compared with no ancestor, it stores its lines.
    EXPECT_FALSE(list.StoresStrings(&ancestor));
    EXPECT_TRUE(list.StoresStrings(nullptr));
}

TEST(KZAnsiStrings, IgnoredDuplicateLeavesTheObjectWithTheCaller)
{
    TAnsiStringList list;
    list.SetSorted(true);
    list.SetOwnsObjects(true);
    QPointer<QObject> first = new QObject;
    // The unique_ptr frees the refused object at the end of the test, so the list must not free it
    // as well.
    auto refused = std::make_unique<QObject>();
    list.AddObject("host", first);
    EXPECT_EQ(list.AddObject("HOST", refused.get()), 0);
    // Still the caller's to use (a freed object would be reported by the address sanitizer).
    refused->setObjectName(QStringLiteral("still the caller's"));
    EXPECT_EQ(refused->objectName(), QStringLiteral("still the caller's"));
    EXPECT_EQ(list.GetObject(0), first.data());
    EXPECT_EQ(list.AddObject("host", first), 0); // the entry's own object is never freed
    EXPECT_FALSE(first.isNull());
}
