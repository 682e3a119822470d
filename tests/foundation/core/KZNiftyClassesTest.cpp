#include "foundation/core/KZNiftyClasses.h"

#include <QPointer>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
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

namespace {

// The five text-form settings of a list, as its getters answer them.
struct TTextSettings
{
    char Delimiter;
    char QuoteChar;
    char NameValueSeparator;
    QByteArray LineBreak;
    bool StrictDelimiter;

    bool operator==(const TTextSettings&) const = default;
};

TTextSettings SettingsOf(const TAnsiStrings& list)
{
    return {list.Delimiter(), list.QuoteChar(), list.NameValueSeparator(), list.LineBreak(),
            list.StrictDelimiter()};
}

const TTextSettings DefaultSettings{',', '"', '=', "\r\n", false};
const TTextSettings OwnSettings{';', '\'', ':', "<br>\n", true};

void SetSettings(TAnsiStrings& list, const TTextSettings& settings)
{
    list.SetDelimiter(settings.Delimiter);
    list.SetQuoteChar(settings.QuoteChar);
    list.SetNameValueSeparator(settings.NameValueSeparator);
    // A line break of the list's own, freed when the list lets it go.
    list.SetLineBreak(QByteArray(settings.LineBreak.constData(), settings.LineBreak.size()));
    list.SetStrictDelimiter(settings.StrictDelimiter);
}

} // namespace

TEST(KZNiftyClasses, AssignCopiesTheTextSettingsBetweenPlainAndSharedLists)
{
    // Every pair of plain and shared list, source and copy: the copy answers the source's
    // settings, and a setting the source never held goes back to its default in the copy.
    for (const bool sharedSource : {false, true})
        for (const bool sharedCopy : {false, true}) {
            const auto make = [](bool shared) -> std::unique_ptr<TAnsiStringList> {
                if (shared)
                    return std::make_unique<TThreadsafeAnsiStringList>();
                return std::make_unique<TAnsiStringList>();
            };
            const std::string route =
                std::string(sharedSource ? "shared" : "plain") + " into " + (sharedCopy ? "shared" : "plain");
            const auto source = make(sharedSource);
            SetSettings(*source, OwnSettings);
            source->Add("a:1");
            const auto copy = make(sharedCopy);
            copy->Assign(*source);
            EXPECT_EQ(SettingsOf(*copy), OwnSettings) << route;
            EXPECT_EQ(copy->Text(), "a:1<br>\n") << route;
            EXPECT_EQ(copy->GetValue("a"), "1") << route;

            const auto fresh = make(sharedSource);
            fresh->Add("b");
            copy->Assign(*fresh);
            EXPECT_EQ(SettingsOf(*copy), DefaultSettings) << route;
            EXPECT_EQ(copy->Text(), "b\r\n") << route;
        }
}

TEST(KZNiftyClasses, CopiesOfASharedListAreOneStateOfItWhileOthersAssignIntoIt)
{
    // Two states the shared list takes by turns: its own settings with entries f..., and no
    // settings held (its getters fill in the defaults) with entries d.... A copy takes settings
    // and entries from one state; read apart, a line break replaced meanwhile was read after it
    // was freed (the address sanitizer reports it), or the copy mixed both states.
    const auto assignState = [](TAnsiStrings& list, bool own) {
        TAnsiStringList state;
        if (own) {
            SetSettings(state, OwnSettings);
            state.Add("f1");
            state.Add("f2");
        } else {
            state.Add("d1");
        }
        list.Assign(state);
    };
    TThreadsafeAnsiStringList shared;
    assignState(shared, true);
    std::atomic<bool> stop{false};
    std::thread assigner([&] {
        for (int round = 0; !stop.load(); ++round)
            assignState(shared, round % 2 != 0);
    });
    // The shared list's own getters, which fill in a default while the other thread assigns into
    // it; each answers one of the two states.
    std::atomic<bool> getterFault{false};
    std::thread reader([&] {
        while (!stop.load()) {
            const TTextSettings now = SettingsOf(shared);
            const auto either = [&](auto TTextSettings::*setting) {
                return now.*setting == OwnSettings.*setting || now.*setting == DefaultSettings.*setting;
            };
            if (!either(&TTextSettings::Delimiter) || !either(&TTextSettings::QuoteChar) ||
                !either(&TTextSettings::NameValueSeparator) || !either(&TTextSettings::LineBreak) ||
                !either(&TTextSettings::StrictDelimiter))
                getterFault.store(true);
        }
    });
    // Failures are only noted until the other thread has ended.
    std::string fault;
    for (int round = 0; round < 10000 && fault.empty(); ++round) {
        TAnsiStringList copy;
        copy.Assign(shared);
        const bool isOwn = copy.Get(0).startsWith('f');
        if (SettingsOf(copy) != (isOwn ? OwnSettings : DefaultSettings) || copy.Count() != (isOwn ? 2 : 1))
            fault = "round " + std::to_string(round) + ": the copy mixes two states, text " +
                    copy.Text().toStdString();
        // Added to a list that is not empty, the entries are read one by one: all of one state.
        TAnsiStringList added;
        added.Add("x");
        added.AddStrings(shared);
        const QByteArray lines = added.GetCommaText();
        if (lines != "x,f1,f2" && lines != "x,d1")
            fault = "round " + std::to_string(round) + ": added " + lines.toStdString();
    }
    stop.store(true);
    assigner.join();
    reader.join();
    EXPECT_EQ(fault, "");
    EXPECT_FALSE(getterFault.load()) << "a getter answered neither state";
}
