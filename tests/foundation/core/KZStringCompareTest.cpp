/*
 * Tests the case-insensitive CompareTextFast, the case-sensitive CompareStrFast, NFC normalisation
 * and the zero-terminated compare helpers. Fixed cases check the sign in both argument orders;
 * seeded random texts that mix composed and decomposed letters check that CompareTextFast is a
 * strict weak order and that a sorted string list finds every entry at its place. The
 * locale-dependent tests repeat their body for each entry of Locales through InLocale, which sets
 * the default QLocale, runs the body on a new thread, joins it and restores the saved locale.
 */
#include "foundation/core/BasicsStringLists.h"
#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZWideStrings.h"

#include <QLocale>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// One expected sign for S1 against S2; the test also checks S2 against S1 for the negated sign.
struct TCompareCase
{
    QString S1;
    QString S2;
    int Expected;
};

// The same word with é as one unit and as e plus a combining acute: equal for CompareTextFast,
// unequal for CompareStrFast.
const QString Composed = QStringLiteral("Caf\u00E9");
const QString Decomposed = QStringLiteral("Cafe\u0301");

int Sign(int value)
{
    // Maps a comparison result to -1, 0 or 1, e.g. 5 gives 1 - 0 = 1, so only signs are compared.
    return (value > 0) - (value < 0);
}

// Runs body on a thread of its own, so that the collation it uses follows the locale.
void InLocale(const QLocale& locale, const std::function<void()>& body)
{
    // A QLocale built with no argument is the current default, so this keeps the locale to
    // restore.
    const QLocale saved;
    QLocale::setDefault(locale);
    // Joined before restoring, so the body never runs under the restored locale.
    std::thread(body).join();
    QLocale::setDefault(saved);
}

// The C locale and US English.
const QLocale Locales[] = {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)};

// A text with every unit outside printable ASCII written as its code.
std::string Shown(const QString& text)
{
    // Units 32 to 126 pass through and every other unit shows as lower-case hex in angle brackets,
    // e.g. U+00E9 as <e9>.
    std::string shown;
    for (const QChar c : text)
        shown += c.unicode() >= 32 && c.unicode() < 127
                     ? std::string(1, static_cast<char>(c.unicode()))
                     : "<" + QString::number(c.unicode(), 16).toStdString() + ">";
    return shown;
}

// Seeded random texts of one to four pieces: ASCII letters of both cases, accented letters
// composed and decomposed, and a few others (blank, digit, punctuation, sharp s, the Angstrom
// sign, a lone combining mark, a control character, not-equal composed and decomposed).
std::vector<QString> RandomTexts(std::size_t count, std::uint32_t seed)
{
    // The pieces include pairs that are equal once composed, such as U+00C0 against A plus U+0300,
    // and pairs that differ only in case.
    static const QString pieces[] = {
        QStringLiteral("a"),       QStringLiteral("A"),       QStringLiteral("b"),
        QStringLiteral("B"),       QStringLiteral("o"),       QStringLiteral("O"),
        QStringLiteral("z"),       QStringLiteral("Z"),       QStringLiteral("\u00C0"),
        QStringLiteral("\u00E0"),  QStringLiteral("\u00C5"),  QStringLiteral("\u00E5"),
        QStringLiteral("\u00D6"),  QStringLiteral("\u00F6"),  QStringLiteral("\u00C9"),
        QStringLiteral("\u00E9"),  QStringLiteral("A\u0300"), QStringLiteral("a\u030A"),
        QStringLiteral("A\u030A"), QStringLiteral("O\u0308"), QStringLiteral("o\u0308"),
        QStringLiteral("E\u0301"), QStringLiteral("e\u0301"), QStringLiteral(" "),
        QStringLiteral("1"),       QStringLiteral("_"),       QStringLiteral("-"),
        QStringLiteral("\u00DF"),  QStringLiteral("\u212B"),  QStringLiteral("\u0301"),
        QStringLiteral("\x01"),    QStringLiteral("="),       QStringLiteral(">"),
        QStringLiteral("=\u0338"), QStringLiteral("\u2260"),
    };
    // Seeded, so a failing run repeats with the same texts.
    std::mt19937 random(seed);
    std::vector<QString> texts;
    for (std::size_t i = 0; i < count; ++i) {
        QString text;
        // 1 + random() % 4 gives one to four pieces, each picked by the generator modulo the table
        // size.
        for (std::uint32_t n = 1 + random() % 4; n > 0; --n)
            text += pieces[random() % std::size(pieces)];
        texts.push_back(text);
    }
    return texts;
}

// First names, three of them decomposed.
const QStringList Names = {
    QStringLiteral("anton"),       QStringLiteral("Bernd"),     QStringLiteral("berta"),
    QStringLiteral("Carl"),        QStringLiteral("E\u0301va"), QStringLiteral("Olaf"),
    QStringLiteral("O\u0308rjan"), QStringLiteral("Zoe"),       QStringLiteral("\u00C0lex"),
    QStringLiteral("U\u0308lla"),  QStringLiteral("\u00DCrs"),
};

// Every entry of a sorted list is found where it stands: at its place, or at the first of the
// entries equal to it just before it; and no entry comes after a greater one. Answers the
// entries that are not, each with what the list said.
std::string EntriesNotFound(const TThreadsafeStringList& list)
{
    std::string missed;
    for (int i = 0; i < list.Count(); ++i) {
        const QString entry = list.Get(i);
        int first = i;
        // Walks back over the entries equal to this one ignoring case, since Find and IndexOf must
        // answer the first of such a run.
        while (first > 0 && CompareTextFast(list.Get(first - 1), entry) == 0)
            --first;
        int found = -1;
        // Find's index and IndexOf must both land on that first position.
        const bool isFound = list.Find(entry, found);
        const int index = list.IndexOf(entry);
        // Only the neighbour is compared; transitivity, checked by the next test, extends this to
        // the whole list.
        const bool inOrder = i == 0 || CompareTextFast(list.Get(i - 1), entry) <= 0;
        if (!isFound || found != first || index != first || !inOrder)
            missed += " [" + Shown(entry) + " at " + std::to_string(i) + ": found " + std::to_string(found) +
                      ", index " + std::to_string(index) + (inOrder ? "" : ", out of order") + "]";
    }
    return missed;
}

} // namespace

TEST(CompareTextFast, OrdersIgnoringCase)
{
    // An empty text compares below any text, and control units compare by their code value.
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
        // Swapping the arguments must negate the result, so each -1 case also covers 1.
        EXPECT_EQ(CompareTextFast(c.S2, c.S1), -c.Expected) << qPrintable(c.S2) << " / " << qPrintable(c.S1);
    }
}

// differsOnlyBeforeNFC reports texts equal after composition but different as stored; true as the
// third argument claims the inputs are NFC already, and then the two forms differ and the flag
// stays false.
TEST(CompareTextFast, TextsDifferingOnlyInCompositionAreEqualUnlessNormalizedIsClaimed)
{
    bool differsOnlyBeforeNFC = false;
    EXPECT_EQ(CompareTextFast(Decomposed, Composed, false, &differsOnlyBeforeNFC), 0);
    EXPECT_TRUE(differsOnlyBeforeNFC);
    EXPECT_EQ(CompareTextFast(Composed, Decomposed.toUpper(), false, &differsOnlyBeforeNFC), 0);
    EXPECT_TRUE(differsOnlyBeforeNFC);

    EXPECT_NE(CompareTextFast(Decomposed, Composed, true, &differsOnlyBeforeNFC), 0);
    EXPECT_FALSE(differsOnlyBeforeNFC);
    // A difference in case alone does not set the flag.
    EXPECT_EQ(CompareTextFast(QStringLiteral("abc"), QStringLiteral("ABC"), false, &differsOnlyBeforeNFC), 0);
    EXPECT_FALSE(differsOnlyBeforeNFC);
}

TEST(CompareTextFast, IsAStrictWeakOrderOverComposedAndDecomposedTexts)
{
    // A first difference judged on the texts as they stand where both characters are ASCII, and
    // on their composed forms otherwise, put B before A-grave, A-grave before A with a combining
    // ring, and that before B.
    std::vector<QString> texts = {QStringLiteral("B"), QStringLiteral("\u00C0"), QStringLiteral("A\u030A")};
    for (const QString& text : RandomTexts(150, 20261213))
        texts.push_back(text);
    const std::size_t n = texts.size();
    for (const QLocale& locale : Locales)
        InLocale(locale, [&] {
            // All n * n signs are computed once, so the cubic checks below read a table rather
            // than comparing again.
            std::vector<int> order(n * n);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j)
                    order[i * n + j] = Sign(CompareTextFast(texts[i], texts[j]));
            const auto at = [&](std::size_t i, std::size_t j) { return order[i * n + j]; };
            int faults = 0;
            std::string first;
            // Every fault is counted, but only the first keeps its law and texts, so the failure
            // message stays short.
            const auto note = [&](const std::string& law, std::initializer_list<std::size_t> which) {
                if (faults++ > 0)
                    return;
                first = law;
                for (const std::size_t i : which)
                    first += " " + Shown(texts[i]);
            };
            for (std::size_t i = 0; i < n; ++i) {
                if (at(i, i) != 0)
                    note("irreflexivity", {i});
                for (std::size_t j = 0; j < n; ++j) {
                    if (at(i, j) != -at(j, i))
                        note("antisymmetry", {i, j});
                    for (std::size_t k = 0; k < n; ++k) {
                        // A strict less-than must chain: i before j and j before k demands i
                        // before k.
                        if (at(i, j) < 0 && at(j, k) < 0 && at(i, k) >= 0)
                            note("transitivity", {i, j, k});
                        // Equivalence must chain too, since sorting and binary search rely on
                        // equal texts forming one run.
                        if (at(i, j) == 0 && at(j, k) == 0 && at(i, k) != 0)
                            note("transitivity of equivalence", {i, j, k});
                    }
                }
            }
            EXPECT_EQ(faults, 0) << locale.name().toStdString() << ", first: " << first;
        });
}

TEST(CompareTextFast, ASortedCaseInsensitiveListFindsEveryEntryAtItsPlace)
{
    // Both sorting routes below run once under each locale.
    for (const QLocale& locale : Locales)
        InLocale(locale, [&] {
            const std::string name = locale.name().toStdString();
            TThreadsafeStringList names(QStringLiteral("Names"));
            for (const QString& entry : Names)
                names.Add(entry);
            names.SetSorted(true);
            EXPECT_EQ(EntriesNotFound(names), "") << name;
            // Ö as one unit and O with a combining diaeresis must answer the same index.
            const int orjan = names.IndexOf(QStringLiteral("\u00D6rjan"));
            EXPECT_GE(orjan, 0) << name;
            EXPECT_EQ(orjan, names.IndexOf(QStringLiteral("O\u0308rjan"))) << name;
            // This list ignores duplicates, so adding the composed Örjan leaves the count at the
            // size of Names.
            names.Add(QStringLiteral("\u00D6rjan"));
            EXPECT_EQ(names.Count(), Names.size()) << name << ": a duplicate is ignored";

            // Seeded random lists, sorted after filling and filled sorted, with duplicates.
            std::mt19937 random(7);
            for (int round = 0; round < 200; ++round) {
                // Four to eleven texts per round, each round with a seed drawn from the outer
                // generator.
                const std::vector<QString> texts = RandomTexts(4 + random() % 8, random());
                TThreadsafeStringList sortedAfter(QStringLiteral("After"));
                // sortedAfter keeps duplicates and is sorted once filled; sortedAlong is sorted
                // from the start and ignores duplicates as they arrive.
                sortedAfter.SetDuplicates(dupAccept);
                TThreadsafeStringList sortedAlong(QStringLiteral("Along"));
                sortedAlong.SetSorted(true);
                for (const QString& text : texts) {
                    sortedAfter.Add(text);
                    sortedAlong.Add(text);
                }
                sortedAfter.SetSorted(true);
                const std::string where = name + " round " + std::to_string(round);
                EXPECT_EQ(EntriesNotFound(sortedAfter), "") << where << ", sorted after filling";
                EXPECT_EQ(EntriesNotFound(sortedAlong), "") << where << ", filled sorted";
                const int count = sortedAlong.Count();
                // Every text matches an entry already there, also where it is equal only ignoring
                // case or composition, so the count must not grow.
                for (const QString& text : texts)
                    sortedAlong.Add(text);
                EXPECT_EQ(sortedAlong.Count(), count) << where << ": every text is there already";
            }
        });
}

TEST(CompareStrFast, OrdersWithCase)
{
    EXPECT_EQ(CompareStrFast(QStringLiteral("abc"), QStringLiteral("abd")), -1);
    EXPECT_EQ(CompareStrFast(QStringLiteral("ab"), QStringLiteral("abc")), -1);
    EXPECT_EQ(CompareStrFast(QStringLiteral("abc"), QStringLiteral("abc")), 0);
    // 0x1F against 0x01: control units compare by code value, giving 1.
    EXPECT_EQ(CompareStrFast(QStringLiteral("a\x1f"), QStringLiteral("a\x01")), 1);
    const int caseOrder = CompareStrFast(QStringLiteral("abc"), QStringLiteral("ABC"));
    EXPECT_NE(caseOrder, 0) << "letter case counts";
    // Whichever way case orders the letters, reversing the arguments negates it.
    EXPECT_EQ(CompareStrFast(QStringLiteral("ABC"), QStringLiteral("abc")), -caseOrder);
    EXPECT_NE(CompareStrFast(Composed, Decomposed), 0);
}

TEST(NormalizeToNFC, ComposesWhereTheTextHasRoom)
{
    EXPECT_EQ(NormalizeToNFC(QStringLiteral("e\u0301")), QStringLiteral("\u00E9"));
    EXPECT_EQ(NormalizeToNFC(Decomposed), Composed);
    const QString ascii = QString::fromLatin1("plain text");
    // Pure ASCII is answered as the same string, sharing its data pointer.
    EXPECT_EQ(NormalizeToNFC(ascii).constData(), ascii.constData()) << "ASCII is handed back untouched";
    EXPECT_EQ(NormalizeToNFC(QString()), QString());
    // U+0958 is excluded from composition: its NFC form has two units, more than the text.
    EXPECT_EQ(NormalizeToNFC(QStringLiteral("\u0958")), QStringLiteral("\u0958"));
}

TEST(CompareTextPW, ComparesZeroTerminatedTextsIgnoringCase)
{
    EXPECT_EQ(CompareTextPW(u"abc", u"ABC"), 0);
    EXPECT_EQ(CompareTextPW(u"abc", u"abd"), -1);
    // A null pointer counts as an empty text: below "a" and equal to another null; WStrLen of null
    // is 0.
    EXPECT_EQ(CompareTextPW(nullptr, u"a"), -1);
    EXPECT_EQ(CompareTextPW(nullptr, nullptr), 0);
    EXPECT_EQ(WStrLen(u"abc"), 3);
    EXPECT_EQ(WStrLen(nullptr), 0);
    // CompareCharLocale compares single characters and answers -1, 0 or 1.
    EXPECT_EQ(CompareCharLocale(QLatin1Char('a'), QLatin1Char('b')), -1);
    EXPECT_EQ(CompareCharLocale(QLatin1Char('b'), QLatin1Char('b')), 0);
}
