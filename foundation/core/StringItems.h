#pragma once

#include "foundation/core/Exception.h"

#include <QObject>
#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

// The errors of the string lists: a bad index, a change to a sorted list, a refused duplicate.
QLI_DECLARE_EXCEPTION(EStringListError, Exception);

enum TDuplicates
{
    dupIgnore,
    dupAccept,
    dupError
};

template <typename TString> struct TStringItem
{
    TString FString;
    QObject* FObject = nullptr;

    const TString& Value() const { return FString; }
};

// The entries of a list of values, each with an object reference, and what every such list does
// with them alike, whatever its value type: the binary search, the sort, the place of a new entry
// under the duplicate rule, growing, inserting and removing. The list itself decides what a bad
// index means, whom it notifies and which objects it frees. An entry is built as {value, object}
// and answers its value with Value().
template <typename TItem> class TListItems
{
public:
    using TValue = std::remove_cvref_t<decltype(std::declval<const TItem&>().Value())>;

    int Count() const { return FCount; }
    int Capacity() const { return static_cast<int>(FList.size()); }
    // Never below Count.
    void SetCapacity(int capacity) { FList.resize(static_cast<std::size_t>(std::max(capacity, FCount))); }
    bool ValidIndex(int index) const { return index >= 0 && index < FCount; }
    TItem& operator[](int index) { return FList[static_cast<std::size_t>(index)]; }
    const TItem& operator[](int index) const { return FList[static_cast<std::size_t>(index)]; }

    // Binary search of entries ordered by compare(entry, s): true when found. Index is the first
    // equal entry (with dupAccept any equal one), or where s belongs.
    template <typename Compare>
    bool Find(const TValue& s, int& index, TDuplicates duplicates, Compare compare) const
    {
        bool found = false;
        int low = 0;
        int high = FCount - 1;
        while (low <= high) {
            const int mid = Middle(low, high);
            const int c = compare((*this)[mid].Value(), s);
            if (c < 0) {
                low = mid + 1;
            } else {
                high = mid - 1;
                if (c == 0) {
                    found = true;
                    if (duplicates != dupAccept)
                        low = mid;
                }
            }
        }
        index = low;
        return found;
    }

    // What a sorted list does with a value equal to an entry: true when it goes in all the same
    // (dupAccept), false when dupIgnore drops it; dupError raises EStringListError with the text.
    static bool AcceptDuplicate(TDuplicates duplicates, const QString& duplicateError)
    {
        switch (duplicates) {
        case dupIgnore:
            return false;
        case dupError:
            throw EStringListError(duplicateError);
        case dupAccept:
            break;
        }
        return true;
    }

    // Where a sorted string list puts s: true with the index to insert at; false with the index
    // of the equal entry when dupIgnore drops s. dupError raises.
    template <typename Compare>
    bool PlaceFor(const TValue& s, int& index, TDuplicates duplicates, Compare compare) const
    {
        return !Find(s, index, duplicates, compare) ||
               AcceptDuplicate(duplicates, QStringLiteral("String list does not allow duplicates"));
    }

    // Grows by a quarter above 64 entries, by 16 above 8, else by 4.
    void Insert(int index, const TValue& s, QObject* object)
    {
        if (FCount == Capacity()) {
            const int capacity = Capacity();
            SetCapacity(capacity + (capacity > 64 ? capacity / 4 : capacity > 8 ? 16 : 4));
        }
        const auto at = FList.begin() + index;
        std::move_backward(at, FList.begin() + FCount, FList.begin() + FCount + 1);
        *at = TItem{s, object};
        ++FCount;
    }

    // Removes the entry and answers its object.
    QObject* Remove(int index)
    {
        QObject* const object = (*this)[index].FObject;
        const auto at = FList.begin() + index;
        std::move(at + 1, FList.begin() + FCount, at);
        --FCount;
        (*this)[FCount] = {};
        return object;
    }

    // Empties the list and gives its storage back; answers the objects in order.
    std::vector<QObject*> TakeAll()
    {
        std::vector<QObject*> objects;
        objects.reserve(static_cast<std::size_t>(FCount));
        for (int i = 0; i < FCount; ++i)
            objects.push_back((*this)[i].FObject);
        FList.clear();
        FList.shrink_to_fit();
        FCount = 0;
        return objects;
    }

    void Exchange(int index1, int index2) { std::swap((*this)[index1], (*this)[index2]); }

    // Quicksort of the entries l..r by compare(index1, index2); equal entries keep no order.
    template <typename Compare> void QuickSort(int l, int r, Compare compare)
    {
        int i = 0;
        do {
            i = l;
            int j = r;
            int p = Middle(l, r);
            do {
                // The bounds only matter for a comparison that contradicts itself.
                while (i < r && compare(i, p) < 0)
                    ++i;
                while (j > l && compare(j, p) > 0)
                    --j;
                if (i <= j) {
                    if (i != j)
                        Exchange(i, j);
                    if (p == i)
                        p = j;
                    else if (p == j)
                        p = i;
                    ++i;
                    --j;
                }
            } while (i <= j);
            if (l < j)
                QuickSort(l, j, compare);
            l = i;
        } while (i < r);
    }

private:
    // Halved unsigned, so that the sum of two large indexes cannot overflow.
    static int Middle(int low, int high)
    {
        return static_cast<int>((static_cast<unsigned>(low) + static_cast<unsigned>(high)) >> 1);
    }

    std::vector<TItem> FList; // every allocated entry; the first FCount are in use
    int FCount = 0;
};

// The entries of the string lists.
template <typename TString> using TStringItems = TListItems<TStringItem<TString>>;
