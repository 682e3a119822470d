/*
 * Implements TStringList over TStringItems. Sorted placement and lookup go through PlaceFor and
 * Find, which rank entries by the virtual CompareStrings. Unsorted placement appends. Each
 * changing operation checks its index with CheckIndex, and a list with FOwnsObjects deletes the
 * object of every entry removed by Delete, Clear or the destructor. The name=value and text
 * helpers are built from Get, Put, Add and Delete, so they follow the same sorted-list and
 * duplicate rules. The FSorted flag must be set through SetSorted, which sorts first so the order
 * the binary search relies on holds.
 */
#include "foundation/core/StringList.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

int Sign(int value)
{
    return (value > 0) - (value < 0);
}

// The unique_ptr deletes the object when it goes out of scope; deleting null does nothing.
void FreeObject(QObject* object)
{
    std::unique_ptr<QObject> owned(object);
}

void SortedListError()
{
    throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
}

} // namespace

TStringList::~TStringList()
{
    // The base's Clear: a derived list's operations are gone by now.
    if (FOwnsObjects) {
        // std::exchange nulls each slot before its object is deleted.
        for (int i = 0; i < FItems.Count(); ++i)
            FreeObject(std::exchange(FItems[i].FObject, nullptr));
    }
}

// The limit is Count for reading and changing, and Count + 1 for inserting, so an insert may
// append at the end.
void TStringList::CheckIndex(int index, int limit) const
{
    if (index < 0 || index >= limit)
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

QString TStringList::Get(int index) const
{
    CheckIndex(index, FItems.Count());
    return FItems[index].FString;
}

int TStringList::GetCount() const
{
    return FItems.Count();
}

QObject* TStringList::GetObject(int index) const
{
    CheckIndex(index, FItems.Count());
    return FItems[index].FObject;
}

void TStringList::Put(int index, const QString& s)
{
    if (FSorted)
        SortedListError();
    CheckIndex(index, FItems.Count());
    FItems[index].FString = s;
}

void TStringList::PutObject(int index, QObject* aObject)
{
    CheckIndex(index, FItems.Count());
    FItems[index].FObject = aObject;
}

// QString::compare compares by UTF-16 values, not by locale; case-insensitive mode folds case
// first.
int TStringList::CompareStrings(const QString& s1, const QString& s2) const
{
    return Sign(QString::compare(s1, s2, FCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive));
}

int TStringList::Add(const QString& s)
{
    return AddObject(s, nullptr);
}

// On a sorted list with dupIgnore, a duplicate is not stored, and the index of the equal entry is
// answered.
int TStringList::AddObject(const QString& s, QObject* aObject)
{
    int index = 0;
    if (!PlaceFor(s, index))
        return index;
    InsertItem(index, s, aObject);
    return index;
}

// Example: a sorted list {"a", "c"} places "b" at index 1. An unsorted list always answers true
// with index Count.
bool TStringList::PlaceFor(const QString& s, int& index) const
{
    index = FItems.Count();
    // The lambda calls the virtual CompareStrings, so a derived list's comparison decides the
    // order.
    return !FSorted || FItems.PlaceFor(s, index, FDuplicates, [this](const QString& a, const QString& b) {
        return CompareStrings(a, b);
    });
}

// TakeAll empties the list before any object is deleted, so a destructor that reads the list finds
// it empty.
void TStringList::Clear()
{
    const std::vector<QObject*> objects = FItems.TakeAll();
    if (FOwnsObjects) {
        for (QObject* object : objects)
            FreeObject(object);
    }
}

void TStringList::Delete(int index)
{
    CheckIndex(index, FItems.Count());
    // The entry is removed first and its object deleted afterwards, so the list never holds a
    // dangling pointer.
    QObject* const object = FItems.Remove(index);
    if (FOwnsObjects)
        FreeObject(object);
}

void TStringList::Exchange(int index1, int index2)
{
    CheckIndex(index1, FItems.Count());
    CheckIndex(index2, FItems.Count());
    FItems.Exchange(index1, index2);
}

int TStringList::IndexOf(const QString& s) const
{
    // A sorted list uses binary search; an unsorted one scans through the virtual Get.
    if (FSorted) {
        int index = -1;
        return Find(s, index) ? index : -1;
    }
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        if (CompareStrings(Get(i), s) == 0)
            return i;
    }
    return -1;
}

void TStringList::Insert(int index, const QString& s)
{
    InsertObject(index, s, nullptr);
}

void TStringList::InsertObject(int index, const QString& s, QObject* aObject)
{
    if (FSorted)
        SortedListError();
    CheckIndex(index, FItems.Count() + 1);
    InsertItem(index, s, aObject);
}

void TStringList::InsertItem(int index, const QString& s, QObject* aObject)
{
    FItems.Insert(index, s, aObject);
}

bool TStringList::Find(const QString& s, int& index) const
{
    return FItems.Find(s, index, FDuplicates,
                       [this](const QString& a, const QString& b) { return CompareStrings(a, b); });
}

// The first separator splits the line: "a=b=c" has the name "a" and the value "b=c". A line with
// no separator has an empty name.
QString TStringList::GetName(int index) const
{
    const QString line = Get(index);
    const qsizetype at = line.indexOf(FNameValueSeparator);
    return at < 0 ? QString() : line.left(at);
}

int TStringList::IndexOfName(const QString& name) const
{
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        const QString line = Get(i);
        const qsizetype at = line.indexOf(FNameValueSeparator);
        if (at >= 0 && CompareStrings(line.left(at), name) == 0)
            return i;
    }
    return -1;
}

QString TStringList::GetValue(const QString& name) const
{
    const int index = IndexOfName(name);
    return index < 0 ? QString() : GetValueFromIndex(index);
}

// The sorted-list check runs before the lookup and the Add, because Put would refuse only after a
// new empty line had been added. An empty value on a sorted list is still allowed, since deleting
// a line keeps the order.
void TStringList::SetValue(const QString& name, const QString& value)
{
    RefuseLineChangeIfSorted(value);
    int index = IndexOfName(name);
    if (!value.isEmpty()) {
        if (index < 0)
            index = Add(QString());
        Put(index, name + FNameValueSeparator + value);
    } else if (index >= 0) {
        Delete(index);
    }
}

void TStringList::RefuseLineChangeIfSorted(const QString& value) const
{
    if (FSorted && !value.isEmpty())
        SortedListError();
}

// A negative index answers an empty text, but an index at or past Count still raises through Get.
QString TStringList::GetValueFromIndex(int index) const
{
    if (index < 0)
        return QString();
    const QString line = Get(index);
    const qsizetype at = line.indexOf(FNameValueSeparator);
    return at < 0 ? QString() : line.mid(at + 1);
}

void TStringList::SetValueFromIndex(int index, const QString& value)
{
    RefuseLineChangeIfSorted(value);
    if (!value.isEmpty()) {
        // An appended line has an empty name, so it becomes "=" followed by the value.
        if (index < 0)
            index = Add(QString());
        Put(index, GetName(index) + FNameValueSeparator + value);
    } else if (index >= 0) {
        Delete(index);
    }
}

// The last line also gets a line break; an empty list gives an empty text.
QString TStringList::GetTextStr() const
{
    const QString lineBreak = LineBreak();
    QString result;
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
        result += Get(i) + lineBreak;
    return result;
}

// Lines go through Add, so on a sorted list with dupIgnore repeated lines are dropped. Example
// "a\r\nb": "a" ends at the CR, which is skipped, and the following LF is skipped as part of the
// same break, so the lines are "a" and "b". A final line break adds no empty line.
void TStringList::SetTextStr(const QString& value)
{
    Clear();
    qsizetype start = 0;
    const qsizetype size = value.size();
    while (start < size) {
        qsizetype end = start;
        while (end < size && value.at(end) != QLatin1Char('\r') && value.at(end) != QLatin1Char('\n'))
            ++end;
        Add(value.mid(start, end - start));
        if (end < size && value.at(end) == QLatin1Char('\r'))
            ++end;
        else if (end < size)
            ++end; // the LF
        if (end < size && value.at(end - 1) == QLatin1Char('\r') && value.at(end) == QLatin1Char('\n'))
            ++end;
        start = end;
    }
}

void TStringList::Sort()
{
    // Fewer than two entries are already in order, and QuickSort needs l < r.
    if (FItems.Count() < 2)
        return;
    // The comparison takes indexes, so after each Exchange it reads the entries at their current
    // positions.
    FItems.QuickSort(0, FItems.Count() - 1, [this](int index1, int index2) {
        return CompareStrings(FItems[index1].FString, FItems[index2].FString);
    });
}

void TStringList::SetSorted(bool value)
{
    if (value == FSorted)
        return;
    // The list is sorted before the flag is set, so Find never sees an unordered sorted list.
    // Turning sorting off keeps the current order.
    if (value)
        Sort();
    FSorted = value;
}

void TStringList::SetCaseSensitive(bool value)
{
    if (value == FCaseSensitive)
        return;
    FCaseSensitive = value;
    // The order depends on the case rule, so a sorted list is sorted again under the new one.
    if (FSorted)
        Sort();
}
