/*
 * Checks MD5Hex against fixed known digests and against Qt's own MD5 for long inputs, always
 * expecting 32 uppercase hexadecimal characters.
 */
#include "foundation/core/KZETagUtils.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

TEST(MD5Hex, KnownAnswersOfTheDigestsReferenceSuite)
{
    struct
    {
        QByteArray Text;
        QByteArray Digest;
    } const cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MD5Hex(c.Text), c.Digest) << c.Text.constData();
}

TEST(MD5Hex, LongInputsHashedInStepsEqualTheOneShotDigest)
{
    // Every byte value, and lengths around the step size and the 64-byte block.
    QByteArray data;
    for (int i = 0; i < 40000; ++i)
        data.append(static_cast<char>((i * 7 + i / 256) & 0xFF));
    // 55 and 56 bytes straddle the point where MD5 padding needs a second 64-byte block. 16383 to
    // 16385 and 32769 sit around the step size, and the last length is the whole 40,000 bytes.
    for (const qsizetype length : {qsizetype(55), qsizetype(56), qsizetype(64), qsizetype(16383),
                                   qsizetype(16384), qsizetype(16385), qsizetype(32769), data.size()}) {
        const QByteArray piece = data.left(length);
        const QByteArray digest = MD5Hex(piece);
        EXPECT_EQ(digest, QCryptographicHash::hash(piece, QCryptographicHash::Md5).toHex().toUpper())
            << "length " << length;
        EXPECT_EQ(digest.size(), 32);
        for (const char ch : digest)
            EXPECT_TRUE(QByteArray("0123456789ABCDEF").contains(ch)) << digest.constData();
    }
}
