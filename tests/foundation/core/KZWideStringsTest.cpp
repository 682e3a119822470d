/*
 * Checks single-character and whole-string case mapping and the NormalizeStringProc call, which
 * reports the length it wrote or would need. Upper-casing must map each code unit or surrogate
 * pair to one of the same length.
 */
#include "foundation/core/KZWideStrings.h"

#include <gtest/gtest.h>

TEST(KZWideStrings, UpperCasingKeepsTheLength)
{
    struct
    {
        char16_t In, Out;
    } const chars[] = {{u'a', u'A'},           {u'z', u'Z'},           {u'A', u'A'},
                       {u'1', u'1'},           {u'{', u'{'},           {u'@', u'@'},
                       {u'\u00E4', u'\u00C4'}, {u'\u00DF', u'\u00DF'}, {u'\u0436', u'\u0416'}};
    // U+00DF has no one-character upper case, so it must come back unchanged rather than grow; the
    // case is printed as a number when it fails.
    for (const auto& c : chars)
        EXPECT_EQ(UpCaseChar(QChar(c.In)), QChar(c.Out)) << int(c.In);
    EXPECT_EQ(LowCaseChar(QChar(u'Q')), QChar(u'q'));
    EXPECT_EQ(LowCaseChar(QChar(u'\u00C4')), QChar(u'\u00E4'));
    EXPECT_EQ(UpperCaseU(QStringLiteral("stra\u00DFe x1")), QStringLiteral("STRA\u00DFE X1"));
    // A supplementary letter is mapped as a whole surrogate pair, while the b after it is mapped
    // on its own.
    EXPECT_EQ(UpperCaseU(QString::fromUtf16(u"\U00010428b")), QString::fromUtf16(u"\U00010400B"));
    EXPECT_EQ(UpperCaseU(QStringLiteral("\u00E9")), QStringLiteral("\u00C9"));
}

TEST(KZWideStrings, NormalizeStringProc)
{
    char16_t buffer[4] = {};
    EXPECT_EQ(NormalizeStringProc(NormalizationC, u"e\u0301", 2, buffer, 4), 1);
    EXPECT_EQ(buffer[0], u'\u00E9');
    // With a null buffer of size 0 the call reports the 2 units decomposition needs; a buffer of 1
    // is too small and gives 0, as does form 3.
    EXPECT_EQ(NormalizeStringProc(NormalizationD, u"\u00E9", 1, nullptr, 0), 2);
    EXPECT_EQ(NormalizeStringProc(NormalizationD, u"\u00E9", 1, buffer, 1), 0);
    EXPECT_EQ(NormalizeStringProc(3, u"a", 1, buffer, 4), 0);
}
