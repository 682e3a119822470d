/*
 * Exercises the 64-bit integer list and its locked variant through their public calls: ordering by
 * the full signed value, the duplicate rules, index checks that depend on whether a debugger is
 * reported, ownership of attached objects, copying, equality and concurrent use. Every test reads
 * a list back through Values, which walks the enumerator, so the order the list itself reports is
 * what gets compared. The debugger override is set to true in one test and reset to std::nullopt
 * before that test ends, so later tests see the normal detection again.
 */
#include "foundation/core/KZInt64List.h"
#include "foundation/core/KZDebugger.h"

#include <QPointer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Collects the entries in enumerator order; an empty list gives an empty vector, because MoveNext
// is asked before Current is ever read.
std::vector<std::int64_t> Values(const TInt64s& list)
{
    std::vector<std::int64_t> values;
    for (auto e = list.GetEnumerator(); e->MoveNext();)
        values.push_back(e->Current());
    return values;
}

} // namespace

TEST(KZInt64List, SortedListsOrderByTheFullSignedValue)
{
    TInt64List list;
    // 2^32 + 3 = 4294967299, whose low 32 bits equal 3, so sorting and look-up must use all 64
    // bits for the checks below to pass.
    const std::int64_t big = (std::int64_t{1} << 32) + 3;
    for (const std::int64_t v : {big, std::int64_t{5}, std::int64_t{-1}, INT64_MIN, INT64_MAX})
        list.Add(v);
    // Sorted after filling; INT64_MIN and INT64_MAX sit among the values so the order is checked
    // at both ends of the signed range.
    list.SetSorted(true);
    EXPECT_EQ(Values(list), (std::vector<std::int64_t>{INT64_MIN, -1, 5, big, INT64_MAX}));
    EXPECT_EQ(list.IndexOf(3), -1); // the low word of 2^32 + 3 is no match
    EXPECT_EQ(list.IndexOf(big), 3);
    // In the sorted list {MIN, -1, 5, big, MAX}, 4 falls between -1 and 5, so Add answers the
    // insert position 2 rather than the end.
    EXPECT_EQ(list.Add(4), 2);

    // A new list accepts duplicates, also when sorted; dupError refuses them and keeps the list.
    TInt64List dups;
    dups.SetSorted(true);
    dups.Add(7);
    dups.Add(7);
    EXPECT_EQ(dups.Count(), 2);
    // Switching to dupError keeps the two 7s already held; the rule only governs later adds.
    dups.SetDuplicates(dupError);
    try {
        dups.Add(7);
        ADD_FAILURE() << "no error";
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Duplicate Int64 value"));
    }
    // The count is still 2, so the refused add raised before anything was inserted.
    EXPECT_EQ(dups.Count(), 2);
}

// With one entry, reads and deletes at a bad index are silent while no debugger is reported, while
// writes and moves raise every time.
TEST(KZInt64List, BadIndexesAreToleratedForReadingOnlyOutsideADebugger)
{
    TInt64List list;
    list.Add(1);
    // Get past the end answers 0 and GetObject answers nullptr instead of raising, because no
    // debugger is reported here.
    EXPECT_EQ(list.Get(1), 0);
    EXPECT_EQ(list.GetObject(-1), nullptr);
    // Delete at index 1 of a one-entry list is ignored, so the count stays 1.
    list.Delete(1);
    EXPECT_EQ(list.Count(), 1);
    // Each writing call paired with the message it must raise; the message quotes the bad index,
    // e.g. Move(0, 3) reports 3 because 0 is valid.
    const struct
    {
        const char* Operation;
        std::function<void()> Call;
        const char* Message;
    } errors[] = {
        {"Exchange", [&] { list.Exchange(0, 1); }, "List index out of bounds (1)"},
        {"Put", [&] { list.Put(-1, 2); }, "List index out of bounds (-1)"},
        {"PutObject", [&] { list.PutObject(1, nullptr); }, "List index out of bounds (1)"},
        {"Insert", [&] { list.Insert(2, 2); }, "List index out of bounds (2)"},
        {"Move", [&] { list.Move(0, 3); }, "List index out of bounds (3)"},
    };
    // Every call must throw EStringListError with its own message; reaching ADD_FAILURE means it
    // returned normally.
    for (const auto& c : errors) {
        try {
            c.Call();
            ADD_FAILURE() << c.Operation << ": no error";
        } catch (const EStringListError& e) {
            EXPECT_EQ(e.Message(), QLatin1String(c.Message)) << c.Operation;
        }
        // After each failed call the list still holds just 1, so every check comes before any
        // change.
        EXPECT_EQ(Values(list), std::vector<std::int64_t>{1}) << c.Operation;
    }
    // With the debugger flag forced on, the same reads that were tolerated above raise; nullopt
    // afterwards returns to the real detection.
    SetDebuggerAttachedOverride(true);
    EXPECT_THROW(list.Get(1), EStringListError);
    EXPECT_THROW(list.Delete(1), EStringListError);
    SetDebuggerAttachedOverride(std::nullopt);

    // Once sorted, Put and Insert raise even at the valid index 0, because they place a value by
    // position in a list that keeps its own order.
    list.SetSorted(true);
    EXPECT_THROW(list.Put(0, 3), EStringListError);
    EXPECT_THROW(list.Insert(0, 3), EStringListError);
}

// With OwnsObjects set, deleting an entry frees its object, while a pop hands the object to the
// caller and leaves the owning flag set.
TEST(KZInt64List, OwnedObjectsAreFreedWithTheirEntriesButNeverWhenPoppedOrIgnored)
{
    TThreadsafeInt64List list;
    list.SetOwnsObjects(true);
    // QPointer turns null when its QObject is destroyed, which shows whether the list freed it.
    QPointer<QObject> deleted = new QObject;
    QPointer<QObject> popped = new QObject;
    list.AddObject(1, deleted);
    list.AddObject(2, popped);
    list.Delete(0);
    EXPECT_TRUE(deleted.isNull());
    std::int64_t value = 0;
    // The pop answers the object and writes its value through the reference; the caller owns the
    // object from here and deletes it below.
    QObject* const taken = list.PopFirstObjectAndValue(value);
    EXPECT_EQ(taken, popped.data());
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(list.OwnsObjects());
    delete taken;
    // On an empty list every pop answers nullptr, and PopFirstObjectAndValue leaves value at its
    // earlier 2.
    EXPECT_EQ(list.PopFirstObject(), nullptr);
    EXPECT_EQ(list.PopRandomObject(), nullptr);
    EXPECT_EQ(list.PopFirstObjectAndValue(value), nullptr);
    EXPECT_EQ(value, 2);

    // An ignored duplicate leaves the caller's object alone unless it is to replace the entry's.
    list.SetSorted(true);
    list.SetDuplicates(dupIgnore);
    QPointer<QObject> first = new QObject;
    list.AddObject(5, first);
    QObject callers;
    // dupIgnore answers the existing index 0 and keeps the first object; the stack object is not
    // taken over, so it is not freed by the list.
    EXPECT_EQ(list.AddObject(5, &callers), 0);
    EXPECT_EQ(list.GetObject(0), first.data());
    // UpdateObjectOnDuplicate makes an ignored duplicate replace the entry's object, and the
    // owning list frees the one it held.
    list.UpdateObjectOnDuplicate = true;
    QPointer<QObject> replacement = new QObject;
    list.AddObject(5, replacement);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(list.GetObject(0), replacement.data());
}

// Assign replaces earlier content, Equals compares values, DeleteString removes by value, and
// ThreadSafeFree frees the list and resets the caller's pointer.
TEST(KZInt64List, AssignEqualsAndThreadSafeFree)
{
    TInt64List source;
    QObject object;
    source.AddObject(3, &object);
    source.Add(-4);
    auto copy = std::make_unique<TThreadsafeInt64List>(QStringLiteral("copy"));
    copy->Add(99);
    // Assign drops the 99 and takes the source's values with their objects; the copy's first entry
    // points to the same QObject.
    copy->Assign(source);
    EXPECT_TRUE(copy->Equals(source));
    EXPECT_EQ(copy->GetObject(0), &object);
    // Put(1, -5) turns -4 into -5, so the lists no longer compare equal.
    copy->Put(1, -5);
    EXPECT_FALSE(copy->Equals(source));
    // Deletes the entry whose value is 3, leaving only -5.
    copy->DeleteString(3);
    EXPECT_EQ(Values(*copy), std::vector<std::int64_t>{-5});
    // Takes the unique_ptr itself, so after the call the pointer checked below is null.
    TThreadsafeInt64List::ThreadSafeFree(copy);
    EXPECT_EQ(copy, nullptr);
}

// The first AddInt64s into an empty list is a direct copy that fires neither event; the second
// adds one value at a time and fires each event once for the whole batch.
TEST(KZInt64List, CopyingIntoAnEmptyListReportsNoChange)
{
    TInt64List source;
    source.Add(2);
    source.Add(1);
    TInt64List copy;
    int changing = 0;
    int changed = 0;
    copy.OnChanging = [&](TInt64List&) { ++changing; };
    copy.OnChange = [&](TInt64List&) { ++changed; };
    copy.AddInt64s(source); // the direct copy, as the byte-string list's
    EXPECT_EQ(Values(copy), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(changing, 0);
    EXPECT_EQ(changed, 0);
    copy.AddInt64s(source); // one by one, reported as one change
    EXPECT_EQ(Values(copy), (std::vector<std::int64_t>{2, 1, 2, 1}));
    EXPECT_EQ(changing, 1);
    EXPECT_EQ(changed, 1);
}

// The changer clears and refills with 40 sevens; a copy taken under the shared list's lock sees
// one state, at most 40 entries all equal to 7.
TEST(KZInt64List, CopyingFromALockedListReadsItUnderItsLock)
{
    TThreadsafeInt64List shared;
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        while (!stop.load()) {
            shared.Clear();
            for (int i = 0; i < 40; ++i)
                shared.Add(7);
        }
    });
    for (int round = 0; round < 20000; ++round) {
        TInt64List copy;
        copy.AddInt64s(shared);
        ASSERT_LE(copy.Count(), 40);
        for (int i = 0; i < copy.Count(); ++i)
            ASSERT_EQ(copy.Get(i), 7) << "round " << round;
    }
    stop.store(true);
    changer.join();
}

// Four threads add 500 distinct values each, t * 1000 + i, so any lost add shows in the count.
TEST(KZInt64List, ThreadsAddingAtOnceLoseNoEntry)
{
    TThreadsafeInt64List list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&list, t] {
            for (int i = 0; i < 500; ++i)
                list.Add(t * 1000 + i);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(list.Count(), 2000);
    // Sorting is done under the list's own lock; sorted, thread 3's last value 3499 follows three
    // full blocks of 500 and its own first 499 values, at 1999.
    list.EnterCriticalSection();
    list.SetSorted(true);
    list.LeaveCriticalSection();
    EXPECT_EQ(list.IndexOf(3499), 3 * 500 + 499);
}
