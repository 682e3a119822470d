#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZWideStrings.h"

#include <gtest/gtest.h>

namespace {

struct TCompareCase
{
    QString S1;
    QString S2;
    int Expected;
};

const QString Composed = QStringLiteral("Caf\u00E9");
const QString Decomposed = QStringLiteral("Cafe\u0301");

} // namespace

TEST(CompareTextFast, OrdersIgnoringCase)
{
    const TCompareCase cases[] = {
        {QStringLiteral("abc"), QStringLiteral("ABD"), -1},
        {QStringLiteral("ab"), QStringLiteral("abc"), -1},
        {QStringLiteral("abc"), QStringLiteral("ab"), 1},
        {QStringLiteral("abc"), QStringLiteral("ABC"), 0},
        {QStringLiteral("b"), QStringLiteral("A"), 1},
        {QStringLiteral("a 1"), QStringLiteral("A 2"), -1},
        {QStringLiteral("\u00E9t\u00E9"), QStringLiteral("\u00C9T\u00C9"), 0},
        {QStringLiteral("a\x01"), QStringLiteral("a\x02"), -1}, // control units by their value
        {QString(), QString(), 0},
        {QString(), QStringLiteral("a"), -1},
    };
    for (const TCompareCase& c : cases) {
        EXPECT_EQ(CompareTextFast(c.S1, c.S2), c.Expected) << qPrintable(c.S1) << " / " << qPrintable(c.S2);
        EXPECT_EQ(CompareTextFast(c.S2, c.S1), -c.Expected) << qPrintable(c.S2) << " / " << qPrintable(c.S1);
    }
}

TEST(CompareTextFast, TextsDifferingOnlyInCompositionAreEqualUnlessNormalizedIsClaimed)
{
    bool differsOnlyBeforeNFC = false;
    EXPECT_EQ(CompareTextFast(Decomposed, Composed, false, &differsOnlyBeforeNFC), 0);
    EXPECT_TRUE(differsOnlyBeforeNFC);
    EXPECT_EQ(CompareTextFast(Composed, Decomposed.toUpper(), false, &differsOnlyBeforeNFC), 0);
    EXPECT_TRUE(differsOnlyBeforeNFC);

    EXPECT_NE(CompareTextFast(Decomposed, Composed, true, &differsOnlyBeforeNFC), 0);
    EXPECT_FALSE(differsOnlyBeforeNFC);
    EXPECT_EQ(CompareTextFast(QStringLiteral("abc"), QStringLiteral("ABC"), false, &differsOnlyBeforeNFC), 0);
    EXPECT_FALSE(differsOnlyBeforeNFC);
}

TEST(CompareStrFast, OrdersWithCase)
{
    EXPECT_EQ(CompareStrFast(QStringLiteral("abc"), QStringLiteral("abd")), -1);
    EXPECT_EQ(CompareStrFast(QStringLiteral("ab"), QStringLiteral("abc")), -1);
    EXPECT_EQ(CompareStrFast(QStringLiteral("abc"), QStringLiteral("abc")), 0);
    EXPECT_EQ(CompareStrFast(QStringLiteral("a\x1f"), QStringLiteral("a\x01")), 1);
    const int caseOrder = CompareStrFast(QStringLiteral("abc"), QStringLiteral("ABC"));
    EXPECT_NE(caseOrder, 0) << "letter case counts";
    EXPECT_EQ(CompareStrFast(QStringLiteral("ABC"), QStringLiteral("abc")), -caseOrder);
    EXPECT_NE(CompareStrFast(Composed, Decomposed), 0);
}

TEST(NormalizeToNFC, ComposesWhereTheTextHasRoom)
{
    EXPECT_EQ(NormalizeToNFC(QStringLiteral("e\u0301")), QStringLiteral("\u00E9"));
    EXPECT_EQ(NormalizeToNFC(Decomposed), Composed);
    const QString ascii = QString::fromLatin1("plain text");
    EXPECT_EQ(NormalizeToNFC(ascii).constData(), ascii.constData()) << "ASCII is handed back untouched";
    EXPECT_EQ(NormalizeToNFC(QString()), QString());
    // U+0958 is excluded from composition: its NFC form has two units, more than the text.
    EXPECT_EQ(NormalizeToNFC(QStringLiteral("\u0958")), QStringLiteral("\u0958"));
}

TEST(CompareTextPW, ComparesZeroTerminatedTextsIgnoringCase)
{
    EXPECT_EQ(CompareTextPW(u"abc", u"ABC"), 0);
    EXPECT_EQ(CompareTextPW(u"abc", u"abd"), -1);
    EXPECT_EQ(CompareTextPW(nullptr, u"a"), -1);
    EXPECT_EQ(CompareTextPW(nullptr, nullptr), 0);
    EXPECT_EQ(WStrLen(u"abc"), 3);
    EXPECT_EQ(WStrLen(nullptr), 0);
    EXPECT_EQ(CompareCharLocale(QLatin1Char('a'), QLatin1Char('b')), -1);
    EXPECT_EQ(CompareCharLocale(QLatin1Char('b'), QLatin1Char('b')), 0);
}
