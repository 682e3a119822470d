#include "foundation/core/KZNiftyClasses.h"

#include <QPointer>
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

TEST(KZNiftyClasses, LiveListsAreCounted)
{
    const auto before = ThreadsafeAnsiStringListCount.load();
    {
        TThreadsafeAnsiStringList list(QStringLiteral("ignored"));
        EXPECT_EQ(ThreadsafeAnsiStringListCount.load(), before + 1);
    }
    EXPECT_EQ(ThreadsafeAnsiStringListCount.load(), before);
}

TEST(KZNiftyClasses, PoppedObjectsBelongToTheCaller)
{
    TThreadsafeAnsiStringList list;
    list.SetOwnsObjects(true);
    EXPECT_EQ(list.PopFirstObject(), nullptr);
    EXPECT_EQ(list.PopRandomObject(), nullptr);

    QPointer<QObject> first = new QObject;
    QPointer<QObject> second = new QObject;
    list.AddObject("a", first);
    list.AddObject("b", second);
    std::unique_ptr<QObject> popped(list.PopFirstObject());
    EXPECT_EQ(popped.get(), first.data());
    EXPECT_FALSE(first.isNull());
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.OwnsObjects());
    list.DeleteString("missing");
    EXPECT_EQ(list.Count(), 1);
    list.DeleteString("B");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(second.isNull()); // deleting is no pop: the list still owns its objects
}

TEST(KZNiftyClasses, ConcurrentAddsAndPopsLoseNothing)
{
    constexpr int Threads = 4;
    constexpr int PerThread = 500;
    TThreadsafeAnsiStringList list;
    list.SetSorted(true);
    list.SetFastMode(true);
    std::vector<std::unique_ptr<QObject>> objects;
    for (int i = 0; i < Threads * PerThread; ++i)
        objects.push_back(std::make_unique<QObject>());

    std::vector<std::thread> adders;
    for (int t = 0; t < Threads; ++t)
        adders.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                const int n = t * PerThread + i;
                list.AddObject(QByteArray::number(n), objects[static_cast<std::size_t>(n)].get());
                list.AddObject(QByteArray::number(n), nullptr); // a duplicate, ignored
            }
        });
    for (auto& adder : adders)
        adder.join();
    ASSERT_EQ(list.Count(), Threads * PerThread);
    for (int i = 1; i < list.Count(); ++i)
        EXPECT_LT(list.CompareItems(list.Get(i - 1), list.Get(i)), 0);

    std::vector<std::vector<QObject*>> received(Threads);
    std::vector<std::thread> poppers;
    for (int t = 0; t < Threads; ++t)
        poppers.emplace_back([&, t] {
            while (QObject* object = t % 2 ? list.PopRandomObject() : list.PopFirstObject())
                received[static_cast<std::size_t>(t)].push_back(object);
        });
    for (auto& popper : poppers)
        popper.join();
    std::set<QObject*> unique;
    std::size_t total = 0;
    for (const auto& batch : received) {
        unique.insert(batch.begin(), batch.end());
        total += batch.size();
    }
    EXPECT_EQ(total, objects.size());
    EXPECT_EQ(unique.size(), objects.size());
}

TEST(KZNiftyClasses, CopyingFromASharedListReadsItUnderItsLock)
{
    TThreadsafeAnsiStringList shared;
    std::atomic<bool> stop{false};
    // Clearing gives the entries' storage back, so a copy that read it without the lock would
    // read freed memory (the address sanitizer reports it) or a torn list.
    std::thread changer([&] {
        while (!stop.load()) {
            shared.Clear();
            for (int i = 0; i < 40; ++i)
                shared.Add("line");
        }
    });
    for (int round = 0; round < 20000; ++round) {
        TAnsiStringList copy;
        if (round % 2 == 0)
            copy.AddStrings(shared);
        else
            copy.Assign(shared);
        ASSERT_LE(copy.Count(), 40);
        for (int i = 0; i < copy.Count(); ++i)
            ASSERT_EQ(copy.Get(i), "line") << "round " << round;
    }
    stop.store(true);
    changer.join();
}

TEST(KZNiftyClasses, ReorderingAndCopyingBesideAddersAndFindersLosesNothing)
{
    constexpr int Threads = 7;
    constexpr int PerThread = 200;
    constexpr int Rounds = 40;
    TThreadsafeAnsiStringList list;
    list.SetFastMode(true);
    // The duplicate rule is a plain setting, set while no other thread uses the list.
    list.SetDuplicates(dupAccept);
    TAnsiStringList extra;
    extra.Add("extra");
    std::atomic<int> lost{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // Each thread adds its entries and then goes on finding them until the reordering ends.
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            const auto entry = [t](int i) {
                return "t" + QByteArray::number(t) + "-" + QByteArray::number(i);
            };
            for (int i = 0; i < PerThread; ++i) {
                list.Add(entry(i));
                if (list.IndexOf(entry(i)) < 0)
                    ++lost;
            }
            for (int i = 0; !done.load(); i = (i + 1) % PerThread)
                if (list.IndexOf(entry(i)) < 0)
                    ++lost;
        });
    int extras = 0;
    for (int round = 0; round < Rounds; ++round) {
        list.Sort();
        if (round % 10 == 0)
            list.CustomSort([](TAnsiStringList& l, int a, int b) { return l.Get(b).compare(l.Get(a)); });
        list.SetCaseSensitive(round % 2 == 0);
        list.SetSorted(round % 3 == 0);
        if (!list.Sorted())
            list.Move(0, list.Count() - 1);
        list.AddStrings(extra);
        ++extras;
    }
    done.store(true);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(list.Count(), Threads * PerThread + extras);

    // Two lists copied into each other at the same time wait for no one.
    list.SetSorted(true);
    list.SetDuplicates(dupIgnore);
    const int count = list.Count();
    TThreadsafeAnsiStringList copy;
    std::thread copier([&] {
        for (int i = 0; i < 50; ++i)
            copy.Assign(list);
    });
    for (int i = 0; i < 50; ++i)
        list.AddStrings(copy); // nothing new: every entry of the copy is the list's
    copier.join();
    EXPECT_EQ(list.Count(), count);
    EXPECT_EQ(copy.Count(), count);
}

TEST(KZNiftyClasses, CompoundWorkUnderTheListsLock)
{
    TThreadsafeAnsiStringList list;
    std::atomic<bool> added{false};
    list.EnterCriticalSection();
    std::thread other([&] {
        list.Add("second");
        added = true;
    });
    // The other thread cannot get in while this one holds the lock around look-up and insert.
    if (list.IndexOf("first") < 0)
        list.Add("first");
    EXPECT_FALSE(added.load());
    list.LeaveCriticalSection();
    other.join();
    EXPECT_EQ(list.Get(0), "first");
    EXPECT_EQ(list.Get(1), "second");
}

TEST(KZNiftyClasses, TextIsOneStateOfTheList)
{
    TThreadsafeAnsiStringList list;
    for (int i = 0; i < 200; ++i)
        list.Add("line");
    std::atomic<bool> stop{false};
    std::thread shrinker([&] {
        while (!stop && list.Count() > 0)
            list.Delete(list.Count() - 1);
    });
    // Read line by line, a line deleted during the read raised an index error or mixed states.
    for (int i = 0; i < 50; ++i) {
        const QByteArray text = list.Text();
        EXPECT_EQ(text.size() % 6, 0) << text.constData();
    }
    stop = true;
    shrinker.join();
}
