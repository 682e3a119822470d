// The binding's checks against stand-in libraries whose records differ, and against ours.

#include "platform/rozavezoda/rozavezoda.h"
#include "sftp/rozavezoda.h"
#include "tests/sftp/TLibraryChoice.h"
#include "tests/support/CheckpointCapture.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Our record and the library's agree field for field in this build.
TEST(RozavezodaBinding, ContextAgreesWithTheLibrarysRecordAndHoldsAWholeObjectReference)
{
    // Each field the binding reads sits at the same offset in TKZLibraryContextFields as in the
    // library's kz_library_context, so both sides read a context passed between them the same way.
    EXPECT_EQ(offsetof(TKZLibraryContextFields, Tag), offsetof(kz_library_context, Tag));
    EXPECT_EQ(offsetof(TKZLibraryContextFields, raise_exception_callback),
              offsetof(kz_library_context, raise_exception_callback));
    EXPECT_EQ(offsetof(TKZLibraryContextFields, pwd), offsetof(kz_library_context, pwd));
    EXPECT_EQ(offsetof(TKZLibraryContextFields, fxp_errtype), offsetof(kz_library_context, fxp_errtype));
    EXPECT_EQ(offsetof(TKZLibraryContextFields, aborted), offsetof(kz_library_context, aborted));
    // Tag must be at least as wide as a pointer, so a whole object address can be stored in it and
    // read back unchanged.
    EXPECT_GE(sizeof(TKZLibraryContext::Tag), sizeof(void*));
    EXPECT_EQ(sizeof(TKZLibraryContext), 704u);
}

// Each case loads one library through TLibraryChoice. It then checks the availability answer with
// its reason, the checkpoint lines logged along the way, and whether CheckROZavezOdaCompatibility
// throws the same message.
TEST(RozavezodaBinding, CompatibilityChecks)
{
    struct TCase
    {
        QString Library;
        bool Available;
        QString Message; // of CheckROZavezOdaCompatibility; empty: passes
        // The log lines expected, in order, once any pieces of a reason are taken out.
        QList<QByteArray> Checkpoints;
    };
    const QList<QByteArray> passing = {"kzpla",  "kzpla1", "kzcss1", "kzcss2",
                                       "kzcss3", "kzcssx", "kzpla2", "kzplax"};
    const TCase cases[] = {
        {OurLibrary(), true, {}, passing},
        {FakeLibrary("fake_context704"), true, {}, passing},
        {FakeLibrary("fake_context705"),
         false,
         "Invalid rozavezoda.dll: uses incorrect TKZLibraryContext record size",
         {"kzpla", "kzpla1", "kzcss1", "kzplax"}},
        // The sizes of a 32-bit build: every pair is named, the matching ones too.
        {FakeLibrary("fake_sizes32"), sizeof(void*) == 4,
         sizeof(void*) == 4
             ? QString()
             : "Invalid rozavezoda.dll: uses different struct sizes: ulongsize=4/4,namesize=48/56,"
               "attrsize=40/40,namessize=8/16",
         sizeof(void*) == 4
             ? passing
             : QList<QByteArray>{"kzpla", "kzpla1", "kzcss1", "kzcss2", "kzcss3", "kzcss4", "kzplax"}},
        // The loader's own reason follows the name of what failed.
        {FakeLibrary("fake_nostructsizes"),
         false,
         "RsEFunctionNotFound: " + FakeLibrary("fake_nostructsizes") + ": undefined symbol: kzgetstructsizes",
         {"kzpla", "kzpla1", "kzcss1", "kzcss2", "kzplax"}},
        {FakeLibrary("no_such_library"),
         false,
         "RsELibraryNotFound: " + FakeLibrary("no_such_library") +
             ": cannot open shared object file: No such file or directory",
         {"kzpla", "kzpla1", "kzcss1", "kzplax"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Library.toStdString());
        TLibraryChoice choice(c.Library);
        {
            TCheckpointCapture capture;
            QString reason;
            EXPECT_EQ(IsROZavezOdaAvailable(&reason), c.Available);
            EXPECT_EQ(reason, c.Available ? QString() : c.Message);
            // A refused library leaves its reason in the log, in pieces, before the last checkpoint.
            QList<QByteArray> lines = capture.Lines();
            QByteArray logged;
            // Pieces are cut at the index just before the last expected checkpoint until the
            // counts match. E.g. lines kzpla, kzpla1, kzcss1, p1, p2, kzplax against four
            // checkpoints take index 3 twice, which gives logged p1p2 and leaves the four
            // checkpoints. Every refused case lists at least one checkpoint, so the index is never
            // negative.
            while (!c.Available && lines.size() > c.Checkpoints.size())
                logged += lines.takeAt(c.Checkpoints.size() - 1);
            EXPECT_EQ(lines, c.Checkpoints);
            EXPECT_EQ(QString::fromUtf8(logged), c.Available ? QString() : c.Message);
        }
        try {
            // A passing library throws nothing and its expected message is empty; otherwise the
            // thrown Exception carries the same text the availability check gave.
            CheckROZavezOdaCompatibility();
            EXPECT_TRUE(c.Message.isEmpty());
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

TEST(RozavezodaBinding, ContextDefaults)
{
    TKZLibraryContext context{};
    // Once the zeroed context is filled in, both time-outs default to 60000 ticks.
    SetLibraryContextDefaults(context);
    EXPECT_EQ(context.timeoutticks, 60000);
    EXPECT_EQ(context.connectiontimeoutticks, 60000);
}

} // namespace
