/*
 * Tests the text file that writes into a string list instead of a disk file. Each Write or WriteLn
 * call becomes one list entry, and bare line feeds are turned into CRLF. The file refuses to be
 * opened for reading, and a line limit ends the list with a single marker entry.
 */
#include "foundation/core/KZBufferTextFile.h"
#include "foundation/core/KZCheckpoints.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(KZBufferTextFile, EachWriteIsOneEntryWithCRLFLineBreaks)
{
    TThreadsafeAnsiStringList list;
    TBufferTextContext context{&list, 1};
    TBufferTextFile file(&context);
    EXPECT_EQ(file.Reset(), TBufferTextFile::AccessDenied) << "it cannot be read";
    EXPECT_EQ(file.Rewrite(), TBufferTextFile::Success);
    file.Write("a\nb\n");
    file.Write("c\r\nd");
    file.WriteLn("e");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Get(0), "a\r\nb\r\n");
    EXPECT_EQ(list.Get(1), "c\r\nd");
    EXPECT_EQ(list.Get(2), "e\r\n");
    EXPECT_EQ(file.Close(), TBufferTextFile::Success);
    // The context was built with a mark of 1, and Close brings it back to zero.
    EXPECT_EQ(context.OpenMark, 0u);
    TKZTextFile ordinary;
    EXPECT_TRUE(IsBufferTextFile(file));
    EXPECT_FALSE(IsBufferTextFile(ordinary));
}

TEST(KZBufferTextFile, BeyondTheLimitOneMarkerAndThenNothing)
{
    TThreadsafeAnsiStringList list;
    TBufferTextContext context{&list, 1};
    TBufferTextFile file(&context);
    file.Rewrite();
    // Here are 10,003 writes against the default limit: entries 0 to 9,999 hold the text, entry
    // 10,000 is the marker, and the last two writes add nothing.
    for (int i = 0; i < 10'003; ++i)
        file.Write("x");
    ASSERT_EQ(list.Count(), 10'001);
    EXPECT_EQ(list.Get(10'000), "[...]  (additional lines omitted)  [...]");

    // A thread's own limit, and several threads writing into one list.
    TThreadsafeAnsiStringList shared;
    TBufferTextContext sharedContext{&shared, 1};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            BufferTextFileThreadLineLimit() = 50;
            TBufferTextFile own(&sharedContext);
            own.Rewrite();
            for (int i = 0; i < 100; ++i)
                own.Write("line");
        });
    for (std::thread& thread : threads)
        thread.join();
    // Four threads each write 100 lines under a per-thread limit of 50, yet the shared list holds
    // 51 entries. So the limit is checked against the list's total, and only one marker is added.
    EXPECT_EQ(shared.Count(), 51);
    EXPECT_EQ(shared.IndexOf("[...]  (additional lines omitted)  [...]"), 50);
}
