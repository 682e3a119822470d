/*
 * Checks Base64EncodeA against the standard's test vectors, with padding for one or two leftover
 * bytes, and checks that long output stays on one line.
 */
#include "foundation/core/IEDproc.h"

#include <gtest/gtest.h>

TEST(Base64EncodeA, KnownAnswersOfTheEncodingStandard)
{
    struct
    {
        QByteArray Bytes;
        QByteArray Encoded;
    } const cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // The last two letters of the alphabet, and bytes that are not text.
        {QByteArray("\xfb\xff", 2), "+/8="},
        {QByteArray("\x00\x00\x00", 3), "AAAA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64EncodeA(c.Bytes), c.Encoded) << c.Encoded.constData();
}

TEST(Base64EncodeA, LongInputsHaveNoLineBreaks)
{
    const QByteArray encoded = Base64EncodeA(QByteArray(3000, '\x5a'));
    // 3000 bytes make 1000 groups of three, each encoded as four characters, so 4000 with no
    // padding.
    EXPECT_EQ(encoded.size(), 4000);
    EXPECT_FALSE(encoded.contains('\n'));
    EXPECT_FALSE(encoded.contains('\r'));
}
