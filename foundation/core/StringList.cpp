#include "foundation/core/StringList.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

int Sign(int value)
{
    return (value > 0) - (value < 0);
}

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
        for (TItem& item : FList)
            FreeObject(std::exchange(item.FObject, nullptr));
    }
}

void TStringList::CheckIndex(int index, int limit) const
{
    if (index < 0 || index >= limit)
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

QString TStringList::Get(int index) const
{
    CheckIndex(index, static_cast<int>(FList.size()));
    return FList[static_cast<std::size_t>(index)].FString;
}

int TStringList::GetCount() const
{
    return static_cast<int>(FList.size());
}

QObject* TStringList::GetObject(int index) const
{
    CheckIndex(index, static_cast<int>(FList.size()));
    return FList[static_cast<std::size_t>(index)].FObject;
}

void TStringList::Put(int index, const QString& s)
{
    if (FSorted)
        SortedListError();
    CheckIndex(index, static_cast<int>(FList.size()));
    FList[static_cast<std::size_t>(index)].FString = s;
}

void TStringList::PutObject(int index, QObject* aObject)
{
    CheckIndex(index, static_cast<int>(FList.size()));
    FList[static_cast<std::size_t>(index)].FObject = aObject;
}

int TStringList::CompareStrings(const QString& s1, const QString& s2) const
{
    return Sign(QString::compare(s1, s2, FCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive));
}

int TStringList::Add(const QString& s)
{
    return AddObject(s, nullptr);
}

int TStringList::AddObject(const QString& s, QObject* aObject)
{
    int index = GetCount();
    if (FSorted && Find(s, index)) {
        switch (FDuplicates) {
        case dupIgnore:
            return index;
        case dupError:
            throw EStringListError(QStringLiteral("String list does not allow duplicates"));
        case dupAccept:
            break;
        }
    }
    InsertItem(index, s, aObject);
    return index;
}

void TStringList::Clear()
{
    std::vector<TItem> old;
    old.swap(FList);
    if (FOwnsObjects) {
        for (TItem& item : old)
            FreeObject(item.FObject);
    }
}

void TStringList::Delete(int index)
{
    CheckIndex(index, static_cast<int>(FList.size()));
    QObject* object = FList[static_cast<std::size_t>(index)].FObject;
    FList.erase(FList.begin() + index);
    if (FOwnsObjects)
        FreeObject(object);
}

void TStringList::Exchange(int index1, int index2)
{
    CheckIndex(index1, static_cast<int>(FList.size()));
    CheckIndex(index2, static_cast<int>(FList.size()));
    std::swap(FList[static_cast<std::size_t>(index1)], FList[static_cast<std::size_t>(index2)]);
}

int TStringList::IndexOf(const QString& s) const
{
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
    CheckIndex(index, static_cast<int>(FList.size()) + 1);
    InsertItem(index, s, aObject);
}

void TStringList::InsertItem(int index, const QString& s, QObject* aObject)
{
    FList.insert(FList.begin() + index, TItem{s, aObject});
}

bool TStringList::Find(const QString& s, int& index) const
{
    bool found = false;
    int low = 0;
    int high = static_cast<int>(FList.size()) - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int c = CompareStrings(FList[static_cast<std::size_t>(middle)].FString, s);
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (c == 0) {
                found = true;
                if (FDuplicates != dupAccept)
                    low = middle;
            }
        }
    }
    index = low;
    return found;
}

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

void TStringList::SetValue(const QString& name, const QString& value)
{
    int index = IndexOfName(name);
    if (!value.isEmpty()) {
        if (index < 0)
            index = Add(QString());
        Put(index, name + FNameValueSeparator + value);
    } else if (index >= 0) {
        Delete(index);
    }
}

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
    if (!value.isEmpty()) {
        if (index < 0)
            index = Add(QString());
        Put(index, GetName(index) + FNameValueSeparator + value);
    } else if (index >= 0) {
        Delete(index);
    }
}

QString TStringList::GetTextStr() const
{
    const QString lineBreak = LineBreak();
    QString result;
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
        result += Get(i) + lineBreak;
    return result;
}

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
    if (FList.size() < 2)
        return;
    std::stable_sort(FList.begin(), FList.end(), [this](const TItem& a, const TItem& b) {
        return CompareStrings(a.FString, b.FString) < 0;
    });
}

void TStringList::SetSorted(bool value)
{
    if (value == FSorted)
        return;
    if (value)
        Sort();
    FSorted = value;
}

void TStringList::SetCaseSensitive(bool value)
{
    if (value == FCaseSensitive)
        return;
    FCaseSensitive = value;
    if (FSorted)
        Sort();
}
