/*
 * Google Test cases for TThreadsafeStringList and TNamedStringList. They cover how the list and
 * its lock are named, the global count of live lists, CRLF text output, refusal of writes on a
 * read-only list, duplicate handling and who owns the objects, sort order, popping, and behaviour
 * under several threads. ExpectLockFree runs after writes that raise, or after threaded work, to
 * show that no thread was left holding the list's critical section. TInterruptedList overrides Get
 * so that a deleting thread starts partway through a read. This shows that Text is built while the
 * lock is held.
 */
#include "foundation/core/BasicsStringLists.h"
#include "tests/support/HeldElsewhere.h"

#include <QPointer>
#include <QSet>
#include <atomic>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Passes only when no thread owns the list's critical section: the recursion count is zero and the
// owner id is zero.
void ExpectLockFree(const TThreadsafeStringList& list)
{
    EXPECT_EQ(list.CS()->RecursionCount(), 0);
    EXPECT_EQ(list.CS()->OwnedByThreadId(), 0u);
}

// Starts count threads and gives each its index 0..count-1. It joins every thread before
// returning, so the caller sees all of their effects.
void RunThreads(int count, const std::function<void(int)>& body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back(body, t);
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace

TEST(ThreadsafeStringList, NamesItsLockAfterTheList)
{
    const TThreadsafeStringList servers(QStringLiteral("Servers"));
    EXPECT_EQ(servers.Name(), QStringLiteral("Servers"));
    // The lock is named after the list, as a byte array with the prefix "TsfStrLst:".
    EXPECT_EQ(servers.CS()->Name(), QByteArray("TsfStrLst:Servers"));
    EXPECT_FALSE(servers.OwnsObjects());

    // A list built with only the ownership flag takes the name "na".
    const TThreadsafeStringList unnamed(true);
    EXPECT_EQ(unnamed.Name(), QStringLiteral("na"));
    EXPECT_EQ(unnamed.CS()->Name(), QByteArray("TsfStrLst:na"));
    EXPECT_TRUE(unnamed.OwnsObjects());

    const TThreadsafeStringList wide(QStringLiteral("\u00E9\u03A9"));
    // The lock name is narrowed to one byte per character: é becomes the single byte 0xE9, and Ω,
    // which has no such byte, becomes '?'.
    EXPECT_EQ(wide.CS()->Name(), QByteArray("TsfStrLst:\xE9?"));

    const TNamedStringList plain(QStringLiteral("Plain"), true);
    EXPECT_EQ(plain.Name(), QStringLiteral("Plain"));
    EXPECT_TRUE(plain.OwnsObjects());
}

TEST(ThreadsafeStringList, LiveListsAreCountedAndThreadSafeFreeClearsTheVariable)
{
    // The counter is global, so the test compares against the value read here rather than a fixed
    // number.
    const std::int32_t before = ThreadsafeStringListCount.load();
    // A QPointer becomes null when the object is deleted, which shows whether the owning list
    // freed it.
    QPointer<QObject> owned = new QObject;
    auto list = std::make_unique<TThreadsafeStringList>(QStringLiteral("Temp"), true);
    list->AddObject(QStringLiteral("a"), owned);
    EXPECT_EQ(ThreadsafeStringListCount.load(), before + 1);
    // ThreadSafeFree takes the pointer variable by reference, destroys the list and clears the
    // variable. The list owns its objects, so `owned` is deleted with it.
    TThreadsafeStringList::ThreadSafeFree(list);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(owned.isNull());
    EXPECT_EQ(ThreadsafeStringListCount.load(), before);
    // A second call, on the now-null variable, must do nothing.
    TThreadsafeStringList::ThreadSafeFree(list); // nothing left to free
}

TEST(ThreadsafeStringList, TextAlwaysEndsLinesWithCrLf)
{
    TThreadsafeStringList list(QStringLiteral("Lines"));
    // The line break set here is not kept: LineBreak reads back CRLF, and Text ends every line
    // with CRLF, the last one included, whether the input used LF or CRLF.
    list.SetLineBreak(QStringLiteral("\n"));
    list.SetText(QStringLiteral("one\ntwo\r\nthree"));
    EXPECT_EQ(list.LineBreak(), QStringLiteral("\r\n"));
    EXPECT_EQ(list.Text(), QStringLiteral("one\r\ntwo\r\nthree\r\n"));
}

TEST(ThreadsafeStringList, ReadOnlyListRefusesEveryWriteAndStillReads)
{
    TThreadsafeStringList list(QStringLiteral("Known"));
    list.SetText(QStringLiteral("a=1\nb=2"));
    list.SetReadOnly(true);

    // Each entry is one kind of write. Every one must raise the same soft exception, which names
    // the list.
    const std::vector<std::function<void()>> writes = {
        [&] { list.Add(QStringLiteral("c")); },
        [&] { list.Add(TThreadSafeUnicodeString(QStringLiteral("c"))); },
        [&] { list.AddObject(QStringLiteral("c"), nullptr); },
        [&] { list.Clear(); },
        [&] { list.Delete(0); },
        [&] { list.Exchange(0, 1); },
        [&] { list.Insert(0, QStringLiteral("c")); },
        [&] { list.InsertObject(0, QStringLiteral("c"), nullptr); },
        [&] { list.Put(0, QStringLiteral("c")); },
        [&] { list.PutObject(0, nullptr); },
        [&] { list.SetValue(QStringLiteral("a"), QStringLiteral("9")); },
        [&] { list.SetValueFromIndex(0, QStringLiteral("9")); },
        [&] { list.SetText(QStringLiteral("c")); },
        [&] { list.DeleteString(QStringLiteral("a=1")); },
        [&] { list.PopFirstObject(); },
        [&] { list.PopRandomObject(); },
        [&] { list.Sort(); },
        [&] { list.SetSorted(true); },
        [&] { list.SetCaseSensitive(true); },
    };
    for (std::size_t i = 0; i < writes.size(); ++i) {
        // The streamed index tells which write failed to raise the expected message.
        EXPECT_EQ(SoftExceptionText(writes[i]), QStringLiteral("StringList Known is readonly"))
            << "write #" << i;
        // A write that raises must still release the lock on its way out.
        ExpectLockFree(list);
    }
    // None of the refused writes changed the content, the sorted flag or the case flag.
    EXPECT_EQ(list.Text(), QStringLiteral("a=1\r\nb=2\r\n"));
    EXPECT_FALSE(list.Sorted());
    EXPECT_FALSE(list.CaseSensitive());

    // Readers take no lock: a holder on another thread does not stop them.
    THeldElsewhere holder([&] { list.EnterCriticalSection(); }, [&] { list.LeaveCriticalSection(); });
    // Lookup ignores case by default, so "B=2" finds "b=2" at index 1.
    EXPECT_EQ(list.IndexOf(QStringLiteral("B=2")), 1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0), QStringLiteral("a=1"));
    // GetValue matches on the name part before '=' and returns the part after it.
    EXPECT_EQ(list.GetValue(QStringLiteral("b")), QStringLiteral("2"));
    EXPECT_EQ(list.GetName(1), QStringLiteral("b"));
    EXPECT_EQ(list.GetValueFromIndex(0), QStringLiteral("1"));
    EXPECT_EQ(list.GetObject(0), nullptr);
    EXPECT_EQ(list.Text(), QStringLiteral("a=1\r\nb=2\r\n"));
    // The other thread's hold is released before the list becomes writable, because Add would
    // otherwise wait for it.
    holder.LetGo();

    list.SetReadOnly(false);
    list.Add(QStringLiteral("c"));
    EXPECT_EQ(list.Count(), 3);
}

// The list is sorted and owns its objects, so a key that is already present is a duplicate, and
// what happens to the offered object depends on UpdateObjectOnDuplicate.
TEST(ThreadsafeStringList, IgnoredDuplicateLeavesTheObjectWithTheCaller)
{
    TThreadsafeStringList list(QStringLiteral("Cache"), true);
    list.SetSorted(true);
    QPointer<QObject> first = new QObject;
    auto second = std::make_unique<QObject>();
    QPointer<QObject> third = new QObject;
    // "b" sorts before "key", so every "key" entry lands at index 1.
    list.AddObject(QStringLiteral("b"), nullptr);
    // AddObject returns the index of the entry.
    EXPECT_EQ(list.AddObject(QStringLiteral("key"), first), 1);

    // Without the update the list keeps its own object; the caller goes on using the one it
    // offered (a freed object would be reported by the address sanitizer here).
    EXPECT_EQ(list.AddObject(QStringLiteral("KEY"), second.get()), 1);
    second->setObjectName(QStringLiteral("still the caller's"));
    EXPECT_EQ(second->objectName(), QStringLiteral("still the caller's"));
    // The stored object is still the first one offered.
    EXPECT_EQ(list.GetObject(1), first.data());
    // Offering the already stored object again must not free it.
    EXPECT_EQ(list.AddObject(QStringLiteral("key"), first), 1) << "the same object again";
    EXPECT_FALSE(first.isNull());

    // UpdateObjectOnDuplicate is a public field. When it is set, the duplicate's object replaces
    // the stored one, and an owning list deletes the one it replaced.
    list.UpdateObjectOnDuplicate = true;
    EXPECT_EQ(list.AddObject(QStringLiteral("key"), third), 1);
    // The replacement does not add an entry.
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetObject(1), third.data());
    EXPECT_TRUE(first.isNull()) << "the replaced object belonged to the list";
}

// The objects are on the stack, so a list that does not own them must never delete them, whether
// it replaces them or keeps them.
TEST(ThreadsafeStringList, DuplicatesOfAListThatDoesNotOwnItsObjectsStayTheCallers)
{
    TThreadsafeStringList list(QStringLiteral("Refs"));
    list.SetSorted(true);
    list.UpdateObjectOnDuplicate = true;
    QObject first;
    QObject second;
    QObject third;
    list.AddObject(QStringLiteral("key"), &first);
    list.AddObject(QStringLiteral("key"), &second);
    // With the update flag on, the second object replaces the first.
    EXPECT_EQ(list.GetObject(0), &second);
    list.UpdateObjectOnDuplicate = false;
    list.AddObject(QStringLiteral("key"), &third);
    EXPECT_EQ(list.GetObject(0), &second);

    // With dupAccept an equal key adds a second entry. In the sorted list it goes in at index 0,
    // ahead of the existing one.
    list.SetDuplicates(dupAccept);
    EXPECT_EQ(list.AddObject(QStringLiteral("key"), &third), 0);
    EXPECT_EQ(list.Count(), 2);
    // With dupError the duplicate raises EStringListError, and the lock is released afterwards.
    list.SetDuplicates(dupError);
    EXPECT_THROW(list.AddObject(QStringLiteral("key"), &third), EStringListError);
    ExpectLockFree(list);
}

TEST(ThreadsafeStringList, SortsAndFindsWithTheLibrarysTextOrder)
{
    TThreadsafeStringList list(QStringLiteral("Hosts"));
    list.SetSorted(true);
    list.Add(QStringLiteral("Caf\u00E9"));
    list.Add(QStringLiteral("abd"));
    list.Add(QStringLiteral("ABC"));
    // The order ignores case: "ABC" < "abd" < "Café".
    EXPECT_EQ(list.Text(), QStringLiteral("ABC\r\nabd\r\nCaf\u00E9\r\n"));
    // The decomposed spelling (e followed by a combining acute accent) finds the precomposed
    // "Café" at index 2.
    EXPECT_EQ(list.IndexOf(QStringLiteral("cafe\u0301")), 2) << "composition does not count";
    // The default duplicate rule ignores "abc", which matches "ABC" apart from case, and returns
    // the existing entry's index, 0.
    EXPECT_EQ(list.Add(QStringLiteral("abc")), 0) << "a duplicate apart from case";

    // Once the list is case-sensitive, "abc" no longer matches "ABC".
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf(QStringLiteral("abc")), -1);
    EXPECT_EQ(list.IndexOf(QStringLiteral("ABC")), list.IndexOf(QStringLiteral("ABC")));
    EXPECT_GE(list.IndexOf(QStringLiteral("ABC")), 0);
}

TEST(ThreadsafeStringList, PoppingHandsTheObjectToTheCaller)
{
    TThreadsafeStringList list(QStringLiteral("Work"), true);
    EXPECT_EQ(list.PopFirstObject(), nullptr);
    EXPECT_EQ(list.PopRandomObject(), nullptr);
    QPointer<QObject> a = new QObject;
    QPointer<QObject> b = new QObject;
    list.AddObject(QStringLiteral("a"), a);
    list.AddObject(QStringLiteral("b"), b);

    // PopFirstObject removes the first entry and hands back its object without deleting it, even
    // though the list owns its objects. The unique_ptr takes over ownership.
    std::unique_ptr<QObject> popped(list.PopFirstObject());
    EXPECT_EQ(popped.get(), a.data());
    EXPECT_FALSE(a.isNull());
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.OwnsObjects());
    // Only "b" is left, so the random pop can return nothing else.
    std::unique_ptr<QObject> random(list.PopRandomObject());
    EXPECT_EQ(random.get(), b.data());
    EXPECT_EQ(list.Count(), 0);

    list.Add(QStringLiteral("x"));
    // Deleting a string that is not in the list changes nothing. Deleting "X" removes "x", because
    // the match ignores case.
    list.DeleteString(QStringLiteral("absent"));
    EXPECT_EQ(list.Count(), 1);
    list.DeleteString(QStringLiteral("X"));
    EXPECT_EQ(list.Count(), 0);
}

TEST(ThreadsafeStringList, ConcurrentAddersAndPoppersLoseAndDoubleNothing)
{
    // The 8 threads add 150 keys each, 1200 distinct keys in all. The index is padded to three
    // digits.
    constexpr int Threads = 8;
    constexpr int PerThread = 150;
    TThreadsafeStringList list(QStringLiteral("Shared"), true);
    list.SetSorted(true);
    RunThreads(Threads, [&](int t) {
        for (int i = 0; i < PerThread; ++i)
            list.AddObject(QStringLiteral("t%1-%2").arg(t).arg(i, 3, 10, QLatin1Char('0')), new QObject);
    });
    ASSERT_EQ(list.Count(), Threads * PerThread);
    // Concurrent adds must still leave the list strictly ascending by the list's own comparison.
    for (int i = 1; i < list.Count(); ++i)
        ASSERT_LT(list.CompareStrings(list.Get(i - 1), list.Get(i)), 0);

    std::mutex seenMutex;
    QSet<QObject*> seen;
    std::atomic<int> duplicates{0};
    // Odd-numbered threads pop at random and even-numbered ones pop from the front. Each thread
    // stops when a pop returns null, and the unique_ptr deletes every object it receives.
    RunThreads(Threads, [&](int t) {
        while (std::unique_ptr<QObject> object{t % 2 ? list.PopRandomObject() : list.PopFirstObject()}) {
            // The set of seen objects is shared, so it is updated under the mutex.
            std::lock_guard<std::mutex> guard(seenMutex);
            if (seen.contains(object.get()))
                ++duplicates;
            seen.insert(object.get());
        }
    });
    EXPECT_EQ(duplicates.load(), 0);
    EXPECT_EQ(list.Count(), 0);
}

TEST(ThreadsafeStringList, SortingBesideAddersAndFindersLosesNothing)
{
    // Seven threads add 200 strings each while the main thread keeps sorting and toggling the case
    // and sorted flags.
    constexpr int Threads = 7;
    constexpr int PerThread = 200;
    TThreadsafeStringList list(QStringLiteral("Busy"));
    std::atomic<int> lost{0};
    std::atomic<int> running{Threads};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                const QString s = QStringLiteral("t%1-%2").arg(t).arg(i);
                list.Add(s);
                // Each adder must find its own string right after adding it, even if the list was
                // re-sorted in between.
                if (list.IndexOf(s) < 0)
                    ++lost;
            }
            --running;
        });
    // The loop runs until every adder has decremented running. Case sensitivity alternates each
    // round, and every third round (round 0, 3, 6, …) turns sorting off.
    for (int round = 0; running.load() > 0; ++round) {
        list.Sort();
        list.SetCaseSensitive(round % 2 == 0);
        list.SetSorted(round % 3 != 0);
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(lost.load(), 0);
    // 7 × 200 = 1400 entries: nothing was lost while sorting.
    EXPECT_EQ(list.Count(), Threads * PerThread);
    ExpectLockFree(list);
}

TEST(ThreadsafeStringList, LookUpThenInsertIsOneStepUnderTheCallersHold)
{
    TThreadsafeStringList list(QStringLiteral("Once"));
    // dupAccept stops the list from rejecting repeats, so only the caller's check-then-add under
    // its hold keeps the count at 100.
    list.SetDuplicates(dupAccept);
    RunThreads(8, [&](int) {
        for (int i = 0; i < 100; ++i) {
            const QString key = QStringLiteral("k%1").arg(i);
            // The critical section is recursive, so Add can take it again inside the caller's
            // hold.
            list.EnterCriticalSection();
            if (list.IndexOf(key) < 0)
                list.Add(key);
            list.LeaveCriticalSection();
        }
    });
    EXPECT_EQ(list.Count(), 100);
    ExpectLockFree(list);
}

namespace {

// Lets another thread try to delete a line while the text is being read.
class TInterruptedList : public TThreadsafeStringList
{
public:
    using TThreadsafeStringList::TThreadsafeStringList;
    // On the first read of index 1, starts a thread that deletes index 2. It then yields until
    // that thread's wait shows up in DelayCount or the delete has finished.
    QString Get(int index) const override
    {
        // The exchange makes only the first call start the deleter.
        if (index == 1 && !FStarted.exchange(true)) {
            // This baseline lets a later change in DelayCount show that the deleter has started
            // waiting for the lock.
            const std::int32_t delays = CS()->DelayCount();
            FDeleter = std::thread([this] {
                // Get is const, while Delete needs a non-const list.
                const_cast<TInterruptedList*>(this)->Delete(2);
                FDeleted.store(true);
            });
            // Until the deleter is blocked by our hold, or has got through.
            while (CS()->DelayCount() == delays && !FDeleted.load())
                std::this_thread::yield();
        }
        return TThreadsafeStringList::Get(index);
    }
    // Must be called before the list is destroyed: destroying a std::thread that is still joinable
    // terminates the program.
    void Join() { FDeleter.join(); }

private:
    // These members are mutable because the const Get sets them.
    mutable std::thread FDeleter;
    mutable std::atomic<bool> FDeleted{false};
    mutable std::atomic<bool> FStarted{false};
};

} // namespace

TEST(ThreadsafeStringList, TextIsOneSnapshotEvenWhileAnotherThreadDeletes)
{
    TInterruptedList list(QStringLiteral("Snapshot"));
    list.SetText(QStringLiteral("a\nb\nc"));
    QString text;
    EXPECT_NO_THROW(text = list.Text());
    list.Join();
    // Text held the lock across all three reads, so the deleter waited and the snapshot still has
    // "c".
    EXPECT_EQ(text, QStringLiteral("a\r\nb\r\nc\r\n"));
    // Once the deleter has run, "c" is gone.
    EXPECT_EQ(list.Text(), QStringLiteral("a\r\nb\r\n"));
}
