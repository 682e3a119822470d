/*
 * Checks TThreadSafeUnicodeString and TThreadSafeAnsiString, from edits on one thread up to races
 * between threads. Most tests pair a value change with checks on the record's TKZCriticalSection.
 * Its recursion count and owner id show whether it was released. Its delay count shows that
 * another thread is blocked on it. THeldElsewhere keeps it entered on a second thread. A read-only
 * Unicode value is expected to be read without waiting and to refuse every write with a fixed
 * message, while an Ansi read waits for a held lock. Records built with DeferLock must create
 * exactly one named lock on first use, even when threads race for it.
 */
#include "foundation/core/BasicsThreadSafeStrings.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HeldElsewhere.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// A released lock must have no recursion left and an owner id of zero.
void ExpectFree(const TKZCriticalSection& cs)
{
    EXPECT_EQ(cs.RecursionCount(), 0);
    EXPECT_EQ(cs.OwnedByThreadId(), 0u);
}

// Spins with yield instead of sleeping, so a test notices the delay count rising without a fixed
// timeout; a condition that never turns true hangs the test.
void WaitUntil(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::yield();
}

} // namespace

// A default-built record has its lock at once, and the lock carries the class name.
TEST(ThreadSafeUnicodeString, FreshRecordIsEmptyWritableAndOwnsANamedLock)
{
    TThreadSafeUnicodeString s;
    EXPECT_EQ(s.GetString(), QString());
    EXPECT_TRUE(s.isEmpty());
    EXPECT_FALSE(s.ReadOnly());
    EXPECT_EQ(s.CS().Name(), QByteArray("TThreadSafeUnicodeString"));
}

TEST(ThreadSafeUnicodeString, EditingOperations)
{
    TThreadSafeUnicodeString s(QStringLiteral("abc"));
    s.AppendString(QStringLiteral("def"));
    EXPECT_EQ(s.GetString(), QStringLiteral("abcdef"));
    s.Delete(2, 2); // 1-based: removes "bc"
    EXPECT_EQ(s.GetString(), QStringLiteral("adef"));
    s.Delete(4, 100); // cut at the end
    EXPECT_EQ(s.GetString(), QStringLiteral("ade"));
    // For "ade" the valid 1-based positions are 1 to 3, so 0 and 4 fall outside; a count of 0 at
    // position 1 is checked as well.
    s.Delete(0, 1);
    s.Delete(4, 1);
    s.Delete(1, 0);
    EXPECT_EQ(s.GetString(), QStringLiteral("ade")) << "positions outside the value change nothing";
    // Growing pads with NUL characters, so index 4 of the five-character value is QChar(0).
    s.SetLength(5);
    EXPECT_EQ(s.Length(), 5);
    EXPECT_EQ(s.GetString().at(4), QChar(0));
    s.SetLength(1);
    EXPECT_EQ(s.GetString(), QStringLiteral("a"));
    // A negative length empties the value instead of failing.
    s.SetLength(-3);
    EXPECT_TRUE(s.isEmpty());

    s.SetString(QStringLiteral("old"));
    // GetAndClearString hands back the old value and leaves the record empty.
    EXPECT_EQ(s.GetAndClearString(), QStringLiteral("old"));
    EXPECT_TRUE(s.isEmpty());
    s.SetString(QStringLiteral("x"));
    s.Clear();
    EXPECT_TRUE(s.isEmpty());
    // None of the edits may leave the lock entered.
    ExpectFree(s.CS());
}

TEST(ThreadSafeUnicodeString, ComparisonsAreExactAndConcatenationsJoinValues)
{
    const TThreadSafeUnicodeString abc(QStringLiteral("abc"));
    const TThreadSafeUnicodeString other(QStringLiteral("abc"));
    EXPECT_FALSE(abc == QStringLiteral("ABC"));
    EXPECT_TRUE(abc != QStringLiteral("ABC"));
    EXPECT_TRUE(abc == QStringLiteral("abc"));
    EXPECT_TRUE(QStringLiteral("abc") == abc);
    EXPECT_TRUE(abc == other);
    // For plain ASCII the bytes compare like the same text.
    EXPECT_TRUE(abc == QByteArray("abc"));
    EXPECT_TRUE(QByteArray("abd") != abc);

    EXPECT_EQ(abc + other, QStringLiteral("abcabc"));
    EXPECT_EQ(QStringLiteral("<") + abc, QStringLiteral("<abc"));
    EXPECT_EQ(abc + QStringLiteral(">"), QStringLiteral("abc>"));
    EXPECT_EQ(QByteArray("\xE4") + abc, QStringLiteral("\u00E4abc")) << "bytes that are not UTF-8 are 1252";
    // Valid UTF-8, here the two bytes C3 A4, decodes to the single character U+00E4.
    EXPECT_EQ(abc + QByteArray("\xC3\xA4"), QStringLiteral("abc\u00E4"));

    const TThreadSafeUnicodeString umlaut(QStringLiteral("\u00E4"));
    // Converting to QByteArray gives UTF-8, the reverse of that decoding.
    EXPECT_EQ(static_cast<QByteArray>(umlaut), QByteArray("\xC3\xA4"));
    const QString plain = umlaut;
    EXPECT_EQ(plain, QStringLiteral("\u00E4"));
}

TEST(ThreadSafeUnicodeString, PosInThreadSafeStringIsOneBasedAndEmptyNeverMatches)
{
    const TThreadSafeUnicodeString s(QStringLiteral("hello world"));
    EXPECT_EQ(PosInThreadSafeString(QStringLiteral("hello"), s), 1);
    EXPECT_EQ(PosInThreadSafeString(QStringLiteral("world"), s), 7);
    // The search is case-sensitive.
    EXPECT_EQ(PosInThreadSafeString(QStringLiteral("World"), s), 0);
    // An empty needle reports 0, unlike FindPos, which answers 1 for it.
    EXPECT_EQ(PosInThreadSafeString(QString(), s), 0);
}

TEST(ThreadSafeUnicodeString, AssignmentCopiesTheValueButNeverTheLock)
{
    TThreadSafeUnicodeString a;
    TThreadSafeUnicodeString b(QStringLiteral("first"));
    const TKZCriticalSection* aLock = &a.CS();
    // Assignment copies the current value: b changing afterwards leaves a at "first", and a keeps
    // the lock it was built with.
    a = b;
    b.SetString(QStringLiteral("second"));
    EXPECT_EQ(a.GetString(), QStringLiteral("first"));
    EXPECT_EQ(&a.CS(), aLock);
    EXPECT_NE(&a.CS(), &b.CS());

    // Copy construction likewise gives the new record a lock of its own.
    const TThreadSafeUnicodeString c(b);
    EXPECT_EQ(c.GetString(), QStringLiteral("second"));
    EXPECT_NE(&c.CS(), &b.CS());
}

TEST(ThreadSafeUnicodeString, ReadOnlyValueRefusesEveryWriteWithItsValueInTheMessage)
{
    TThreadSafeUnicodeString s(QStringLiteral("same"));
    // Making the record read-only with the value it already holds still sets the flag.
    s.SetReadOnlyString(QStringLiteral("same"), false);
    EXPECT_TRUE(s.ReadOnly());
    EXPECT_EQ(s.GetString(), QStringLiteral("same"));

    // SetReadOnlyString itself may still replace a read-only value, whichever second argument it
    // gets.
    s.SetReadOnlyString(QStringLiteral("new"), true);
    EXPECT_TRUE(s.ReadOnly());
    EXPECT_EQ(s.GetString(), QStringLiteral("new"));
    EXPECT_EQ(s.Length(), 3);

    // The message names the value current when the write is refused, so it must read "new" and not
    // the first value.
    const QString expected = QStringLiteral("UnicodeString is readonly (current value: new)");
    const TThreadSafeUnicodeString source(QStringLiteral("other"));
    // One entry per write path, including both assignment operators and GetAndClearString, which
    // also writes.
    const std::vector<std::function<void()>> writes = {
        [&] { s.SetString(QStringLiteral("x")); },
        [&] { s.Clear(); },
        [&] { s.AppendString(QStringLiteral("x")); },
        [&] { s.GetAndClearString(); },
        [&] { s.SetLength(1); },
        [&] { s.Delete(1, 1); },
        [&] { s = source; },
        [&] { s = QStringLiteral("x"); },
    };
    // Each refused write must leave the value unchanged and the lock released, so a refusal raised
    // while holding the lock may not skip leaving it.
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(SoftExceptionText(writes[i]), expected) << "write #" << i;
        EXPECT_EQ(s.GetString(), QStringLiteral("new"));
        ExpectFree(s.CS());
    }
}

TEST(ThreadSafeUnicodeString, CarefulChangeOfAReadOnlyValueGivesReadersTenMilliseconds)
{
    // The fake clock's tick count shows how long a change made the record pause.
    TFakeClock clock;
    TThreadSafeUnicodeString s;
    s.SetReadOnlyString(QStringLiteral("a"), true);
    const std::uint64_t start = clock.TickCount64();
    s.SetReadOnlyString(QStringLiteral("a"), true);
    EXPECT_EQ(clock.TickCount64(), start) << "an unchanged value needs no pause";
    // A changed value with false as second argument does not pause.
    s.SetReadOnlyString(QStringLiteral("b"), false);
    EXPECT_EQ(clock.TickCount64(), start);
    // Only a changed value with true pauses, moving the clock from start to exactly start + 10.
    s.SetReadOnlyString(QStringLiteral("c"), true);
    EXPECT_EQ(clock.TickCount64(), start + 10);
    EXPECT_EQ(s.GetString(), QStringLiteral("c"));
}

TEST(ThreadSafeUnicodeString, ReadOnlyReadsTakeNoLock)
{
    TThreadSafeUnicodeString s;
    s.SetReadOnlyString(QStringLiteral("value"), false);
    // The holder keeps the record's lock entered from another thread until the test ends.
    THeldElsewhere holder([&] { s.EnterCriticalSection(); }, [&] { s.LeaveCriticalSection(); });
    // Would wait for the holder if reads locked.
    EXPECT_EQ(s.GetString(), QStringLiteral("value"));
    EXPECT_EQ(s.Length(), 5);
    // BeforeGetting must also answer false without waiting on the held lock.
    EXPECT_FALSE(s.BeforeGetting());
}

TEST(ThreadSafeUnicodeString, ReadersOfAReadOnlyValueSurviveItsChanges)
{
    TThreadSafeUnicodeString s;
    s.SetReadOnlyString(QStringLiteral("start"), false);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const QString v = s.GetString();
                // A reader may see any value set so far; ASSERT_TRUE inside the lambda only ends
                // that reader's loop, though the failure is still recorded.
                ASSERT_TRUE(v == QStringLiteral("start") || v.startsWith(QStringLiteral("value ")));
            }
        });
    }
    // With false as second argument the 200 changes make no pause.
    for (int i = 0; i < 200; ++i)
        s.SetReadOnlyString(QStringLiteral("value %1").arg(i), false);
    stop.store(true);
    for (std::thread& t : readers)
        t.join();
    // The last of the 200 values, numbered 199, must be the one left.
    EXPECT_EQ(s.GetString(), QStringLiteral("value 199"));
}

TEST(ThreadSafeUnicodeString, AReplacedReadOnlyValueIsReleasedOnceNoReaderHoldsIt)
{
    // Each value's storage is shared with whatever the record keeps of it; once the record lets
    // go, the test's copy is the only one left.
    std::vector<QString> values;
    // Every value is over 1000 characters, so a reader can tell a real value from the empty start
    // by its size.
    for (int i = 0; i < 300; ++i)
        values.push_back(QString(1000, QChar(u'a' + i % 26)) + QString::number(i));
    TThreadSafeUnicodeString s;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const QString v = s.GetString();
                // Empty is the record's value until the first SetReadOnlyString.
                ASSERT_TRUE(v.isEmpty() || v.size() > 1000);
            }
        });
    for (const QString& value : values)
        s.SetReadOnlyString(value, false);
    stop.store(true);
    for (std::thread& t : readers)
        t.join();

    // isDetached is false while another QString shares the storage, so this counts replaced values
    // the record still keeps.
    int held = 0;
    // The last value is left out of the count because it is the record's current value.
    for (std::size_t i = 0; i + 1 < values.size(); ++i)
        held += values[i].isDetached() ? 0 : 1;
    EXPECT_EQ(held, 0) << "replaced values the record still holds";
    EXPECT_FALSE(values.back().isDetached()) << "the current value is the record's";
    EXPECT_EQ(s.GetString(), values.back());
}

TEST(ThreadSafeUnicodeString, AWriterWaitingWhileTheValueBecomesReadOnlyIsRefused)
{
    TThreadSafeUnicodeString s(QStringLiteral("old"));
    // The main thread holds the lock so that the writer blocks before it can look at the read-only
    // flag.
    s.EnterCriticalSection();
    const std::int32_t delays = s.CS().DelayCount();
    std::future<QString> writer = std::async(
        std::launch::async, [&] { return SoftExceptionText([&] { s.SetString(QStringLiteral("late")); }); });
    WaitUntil([&] { return s.CS().DelayCount() > delays; }); // the writer waits for the lock
    // The value turns read-only while the writer waits, so the writer must check the flag after it
    // gets the lock and be refused.
    s.SetReadOnlyString(QStringLiteral("fixed"), false);
    s.LeaveCriticalSection();
    // The message shows the value set while the writer was waiting.
    EXPECT_EQ(writer.get(), QStringLiteral("UnicodeString is readonly (current value: fixed)"));
    EXPECT_EQ(s.GetString(), QStringLiteral("fixed"));
}

TEST(ThreadSafeUnicodeString, ConcurrentWritersLoseNothing)
{
    TThreadSafeUnicodeString s;
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                s.AppendString(QStringLiteral("ab"));
        });
    }
    for (std::thread& t : writers)
        t.join();
    // 8 threads times 250 appends times 2 characters gives 4000, so any lost append shortens the
    // value.
    EXPECT_EQ(s.Length(), 8 * 250 * 2);
    // Counting "ab" pairs also catches appends that ended up inside each other.
    EXPECT_EQ(s.GetString().count(QStringLiteral("ab")), 8 * 250);
}

TEST(ThreadSafeUnicodeString, EnteringIsRecursiveAndWaitsAreCountedWhenAsked)
{
    TThreadSafeUnicodeString s(QStringLiteral("v"));
    // The lock is recursive: SetString and GetString enter it again on the thread that already
    // holds it.
    s.EnterCriticalSection();
    s.SetString(QStringLiteral("w")); // the holder may call the other operations
    EXPECT_EQ(s.GetString(), QStringLiteral("w"));
    s.LeaveCriticalSection();
    ExpectFree(s.CS());

    // With SetShouldNotBlock set, entries that had to wait are counted by
    // ThreadSafeStringWaitCount.
    s.SetShouldNotBlock(true);
    const std::int64_t before = ThreadSafeStringWaitCount();
    THeldElsewhere holder([&] { s.EnterCriticalSection(); }, [&] { s.LeaveCriticalSection(); });
    EXPECT_EQ(ThreadSafeStringWaitCount(), before) << "an entry that did not wait is not counted";
    const std::int32_t delays = s.CS().DelayCount();
    // The reader must block behind the holder, so its entry is the waiting one.
    std::thread reader([&] { EXPECT_EQ(s.GetString(), QStringLiteral("w")); });
    WaitUntil([&] { return s.CS().DelayCount() > delays; });
    holder.LetGo();
    reader.join();
    // Exactly one wait, the reader's, was added.
    EXPECT_EQ(ThreadSafeStringWaitCount(), before + 1);
}

TEST(ThreadSafeStrings, RecordWithoutALockMakesItsNamedLockOnFirstUse)
{
    // A DeferLock record starts without a lock; reading it or asking for the lock creates one
    // named after the class.
    TThreadSafeUnicodeString u{DeferLock};
    EXPECT_EQ(u.GetString(), QString());
    EXPECT_EQ(u.CS().Name(), QByteArray("TThreadSafeUnicodeString"));
    TThreadSafeUnicodeString w{DeferLock};
    w.SetString(QStringLiteral("written"));
    EXPECT_EQ(w.GetString(), QStringLiteral("written"));

    // The Ansi record follows the same rule under its own class name.
    TThreadSafeAnsiString a{DeferLock};
    a.SetString("bytes");
    EXPECT_EQ(a.GetString(), QByteArray("bytes"));
    EXPECT_EQ(a.CS().Name(), QByteArray("TThreadSafeAnsiString"));
}

TEST(ThreadSafeStrings, ThreadsFindingTheLockMissingMakeExactlyOne)
{
    // Repeated 20 times because a race on creating the lock shows up only on some runs.
    for (int round = 0; round < 20; ++round) {
        TThreadSafeAnsiString a{DeferLock};
        std::vector<const TKZCriticalSection*> seen(4);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t)
            threads.emplace_back([&, t] { seen[t] = &a.CS(); });
        for (std::thread& t : threads)
            t.join();
        // All four threads must get the same lock address; a second lock made in the race would
        // differ.
        for (const TKZCriticalSection* cs : seen)
            EXPECT_EQ(cs, seen[0]);
    }
}

TEST(ThreadSafeAnsiString, EveryReadTakesTheLock)
{
    TThreadSafeAnsiString a("abc");
    EXPECT_EQ(a.CS().Name(), QByteArray("TThreadSafeAnsiString"));
    TThreadSafeAnsiString b;
    // Ansi assignment also copies only the value and leaves each record its own lock.
    b = a;
    a.SetString("changed");
    EXPECT_EQ(b.GetString(), QByteArray("abc"));
    EXPECT_NE(&a.CS(), &b.CS());

    // Unlike a read-only Unicode value, an Ansi read blocks while the lock is held elsewhere.
    THeldElsewhere holder([&] { a.EnterCriticalSection(); }, [&] { a.LeaveCriticalSection(); });
    const std::int32_t delays = a.CS().DelayCount();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        EXPECT_EQ(a.GetString(), QByteArray("changed"));
        done.store(true);
    });
    WaitUntil([&] { return a.CS().DelayCount() > delays; });
    // Once the delay count rises the reader is waiting, so it must not have finished yet.
    EXPECT_FALSE(done.load());
    holder.LetGo();
    reader.join();
    EXPECT_TRUE(done.load());
    ExpectFree(a.CS());
}
