/*
 * Exercises TStringList through its public calls: sorted insertion and lookup under the three
 * duplicate rules, index checks that raise EStringListError, name=value lines, splitting and
 * joining text, and deletion of owned objects. Each test builds its own list and reads it back
 * through Lines, so one expectation covers the whole order.
 */
#include "foundation/core/StringList.h"

#include <QPointer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Copies the entries in index order through Get, giving one comparable value for a whole list.
QStringList Lines(const TStringList& list)
{
    QStringList lines;
    for (int i = 0; i < list.Count(); ++i)
        lines << list.Get(i);
    return lines;
}

} // namespace

TEST(StringList, SortedListKeepsOrderAndAppliesItsDuplicateRule)
{
    TStringList list;
    list.Add(QStringLiteral("pear"));
    list.Add(QStringLiteral("Apple"));
    list.Add(QStringLiteral("fig"));
    // Switching sorting on reorders the existing entries; Apple sorts before fig, so the
    // comparison ignores case.
    list.SetSorted(true);
    EXPECT_EQ(Lines(list), QStringList({"Apple", "fig", "pear"}));

    // banana lands between Apple and fig, so Add returns its insertion index 1.
    EXPECT_EQ(list.Add(QStringLiteral("banana")), 1);
    EXPECT_EQ(list.Add(QStringLiteral("APPLE")), 0) << "dupIgnore answers the existing entry";
    EXPECT_EQ(list.Count(), 4);
    int index = -1;
    // Find matches regardless of case; on a miss index is set to the insertion point, here 3,
    // because grape sorts after fig at 2 and before pear.
    EXPECT_TRUE(list.Find(QStringLiteral("FIG"), index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find(QStringLiteral("grape"), index));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(list.IndexOf(QStringLiteral("PEAR")), 3);

    list.SetDuplicates(dupAccept);
    list.Add(QStringLiteral("fig"));
    EXPECT_EQ(list.Count(), 5);
    list.SetDuplicates(dupError);
    // Under dupError a sorted list raises on a duplicate, and Insert and Put at a chosen position
    // raise even for a new string.
    EXPECT_THROW(list.Add(QStringLiteral("fig")), EStringListError);
    EXPECT_THROW(list.Insert(0, QStringLiteral("x")), EStringListError);
    EXPECT_THROW(list.Put(0, QStringLiteral("x")), EStringListError);
}

TEST(StringList, BadIndexesRaise)
{
    TStringList list;
    list.Add(QStringLiteral("a"));
    try {
        list.Get(1);
        FAIL() << "nothing raised";
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (1)"));
    }
    // -1 and an index past the end raise for Delete and Insert alike.
    EXPECT_THROW(list.Delete(-1), EStringListError);
    EXPECT_THROW(list.Insert(2, QStringLiteral("b")), EStringListError);
    list.Insert(1, QStringLiteral("b")); // at the end is allowed
    EXPECT_EQ(Lines(list), QStringList({"a", "b"}));
}

TEST(StringList, NamesAndValues)
{
    TStringList list;
    // The trailing line end adds no empty fourth line; bare has no equals sign, so its name and
    // its value are both empty.
    list.SetText(QStringLiteral("host=alpha\nport=22\nbare\n"));
    EXPECT_EQ(list.GetName(0), QStringLiteral("host"));
    EXPECT_EQ(list.GetName(2), QString());
    EXPECT_EQ(list.GetValue(QStringLiteral("PORT")), QStringLiteral("22"));
    EXPECT_EQ(list.GetValue(QStringLiteral("bare")), QString());
    EXPECT_EQ(list.GetValueFromIndex(1), QStringLiteral("22"));
    // An existing name is replaced in place, a new one is appended, and the empty value removes
    // the host line, which leaves port first.
    list.SetValue(QStringLiteral("port"), QStringLiteral("2222"));
    list.SetValue(QStringLiteral("user"), QStringLiteral("root"));
    list.SetValue(QStringLiteral("host"), QString());
    EXPECT_EQ(Lines(list), QStringList({"port=2222", "bare", "user=root"}));
    list.SetValueFromIndex(0, QStringLiteral("23"));
    EXPECT_EQ(list.Get(0), QStringLiteral("port=23"));
}

TEST(StringList, ASortedListRefusesAValueBeforeAnythingChanges)
{
    // Each change either writes a value that would alter a sorted list or passes a bad index;
    // every one must raise and leave the single line a=1 intact.
    const std::function<void(TStringList&)> changes[] = {
        [](TStringList& l) { l.SetValue(QStringLiteral("new"), QStringLiteral("v")); },
        [](TStringList& l) { l.SetValue(QStringLiteral("a"), QStringLiteral("2")); },
        [](TStringList& l) { l.SetValueFromIndex(-1, QStringLiteral("x")); },
        [](TStringList& l) { l.SetValueFromIndex(0, QStringLiteral("x")); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // A fresh list for each change keeps one failed case from affecting the next.
        TStringList list;
        list.SetSorted(true);
        list.Add(QStringLiteral("a=1"));
        EXPECT_THROW(changes[i](list), EStringListError) << "change #" << i;
        EXPECT_EQ(Lines(list), QStringList({"a=1"})) << "change #" << i;
    }
    TStringList list;
    list.SetSorted(true);
    list.Add(QStringLiteral("b=2"));
    list.Add(QStringLiteral("a=1"));
    list.SetValue(QStringLiteral("a"), QString()); // an empty value deletes the line
    // Removing a=1 moved b=2 to index 0, which this empty value then removes as well.
    list.SetValueFromIndex(0, QString());
    EXPECT_EQ(list.Count(), 0);
}

TEST(StringList, TextSplitsOnEveryLineEndAndJoinsWithTheLineBreak)
{
    TStringList list;
    // \r\n, \n and a lone \r each end a line, so the doubled \r\n yields one empty entry before e.
    list.SetText(QStringLiteral("a\r\nb\nc\rd\r\n\r\ne"));
    EXPECT_EQ(Lines(list), QStringList({"a", "b", "c", "d", "", "e"}));
    list.SetText(QString());
    EXPECT_EQ(list.Count(), 0);
    list.SetText(QStringLiteral("x\n"));
    // Text puts the line break after every entry, the last one included, and SetLineBreak changes
    // that joiner.
    EXPECT_EQ(list.Text(), QStringLiteral("x\n"));
    list.SetLineBreak(QStringLiteral("|"));
    list.Add(QStringLiteral("y"));
    EXPECT_EQ(list.Text(), QStringLiteral("x|y|"));
}

TEST(StringList, OwnedObjectsGoWithTheirEntries)
{
    QPointer<QObject> deleted = new QObject;
    QPointer<QObject> cleared = new QObject;
    QPointer<QObject> kept = new QObject;
    QPointer<QObject> lastOne = new QObject;
    {
        // Passing true makes the list own its objects, so Delete and Clear destroy them; each
        // QPointer turns null once its object is gone.
        TStringList list(true);
        list.AddObject(QStringLiteral("deleted"), deleted);
        list.AddObject(QStringLiteral("cleared"), cleared);
        list.Delete(0);
        EXPECT_TRUE(deleted.isNull());
        list.Clear();
        EXPECT_TRUE(cleared.isNull());
        // With ownership off, Clear leaves kept alive; nothing else deletes it, hence the delete
        // at the end of the test.
        list.SetOwnsObjects(false);
        list.AddObject(QStringLiteral("kept"), kept);
        list.Clear();
        EXPECT_FALSE(kept.isNull());
        list.SetOwnsObjects(true);
        list.AddObject(QStringLiteral("last"), lastOne);
    }
    // Destroying an owning list deletes the objects still in it.
    EXPECT_TRUE(lastOne.isNull());
    delete kept.data();
}
