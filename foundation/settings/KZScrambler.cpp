/*
 * Scrambles a value reversibly without a key. The value plus its length as four digits is filled
 * up in front to a square of side s, read out through the transposition i to i/s + s*(i%s), and
 * each byte is passed through a self-inverse substitution. UnscrambleString runs that
 * transposition backwards with the same substitution. IsScrambledString repeats the unscramble and
 * checks that filler, digits and side match what ScrambleString would build.
 */
#include "foundation/settings/KZScrambler.h"

#include "foundation/core/AnsiStrUtils.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZGlobalPasswords.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cmath>

int RandomBelow(int range)
{
    if (range < 1 || range > 256)
        throw ERangeError(QStringLiteral("Range check error"));
    // Rejection sampling: limit is the largest multiple of range not above 256, so each remainder
    // is equally likely; for range 26, limit is 234 and bytes 234 to 255 are drawn again.
    const unsigned limit = 256u - 256u % static_cast<unsigned>(range);
    for (;;) {
        unsigned char b = 0;
        if (RAND_bytes(&b, 1) != 1)
            throw KZException(QStringLiteral("No random numbers available"));
        if (b < limit)
            return b % range;
    }
}

namespace {

qsizetype SquareSide(qsizetype n)
{
    // The two loops correct any rounding of the floating-point root, giving the exact integer
    // square root.
    auto s = static_cast<qsizetype>(std::sqrt(static_cast<double>(n)));
    while (s * s > n)
        --s;
    while ((s + 1) * (s + 1) <= n)
        ++s;
    return s;
}

// The square's bytes put back in their order, each through the substitution.
QByteArray UnscrambledWork(const QByteArray& value, qsizetype s)
{
    QByteArray work(value.size(), '\0');
    for (qsizetype i = 0; i < value.size(); ++i)
        work[i / s + s * (i % s)] =
            static_cast<char>(ScrambleSubstitution(static_cast<unsigned char>(value[i])));
    return work;
}

} // namespace

unsigned char ScrambleSubstitution(unsigned char b)
{
    if (b >= 'A' && b <= 'Z')
        return static_cast<unsigned char>('A' + (b - 'A' + 13) % 26);
    if (b >= 'a' && b <= 'z')
        return static_cast<unsigned char>('a' + (b - 'a' + 13) % 26);
    if (b >= ' ' && b <= '@')
        return static_cast<unsigned char>(' ' + '@' - b);
    return b;
}

QByteArray ScrambleString(const QByteArray& value, bool randomFiller)
{
    if (value.isEmpty())
        return {};
    // A length above 9999 keeps only its first four digits.
    QByteArray text = value + QByteArray::number(value.size()).rightJustified(4, '0').left(4);
    const qsizetype n = text.size();
    // One more than the floor root, so at least one filler byte always exists; for "ab" the text
    // "ab0002" has 6 bytes, s is 3 and fill is 3.
    const qsizetype s = SquareSide(n) + 1;
    const qsizetype fill = s * s - n;
    QByteArray work(s * s, '\0');
    for (qsizetype q = 0; q < fill; ++q)
        work[q] = static_cast<char>('a' + (randomFiller ? RandomBelow(26) : (s * s - 1 - q) % 26));
    std::copy(text.begin(), text.end(), work.begin() + fill);
    QByteArray result(s * s, '\0');
    for (qsizetype i = 0; i < s * s; ++i)
        result[i] =
            static_cast<char>(ScrambleSubstitution(static_cast<unsigned char>(work[i / s + s * (i % s)])));
    WipeAnsiString(work);
    WipeAnsiString(text);
    return result;
}

QByteArray UnscrambleString(const QByteArray& value)
{
    if (value.isEmpty())
        return {};
    const qsizetype s = SquareSide(value.size());
    // Only a square can be read back: any other length would leave bytes unwritten.
    if (s * s != value.size())
        return value;
    QByteArray work = UnscrambledWork(value, s);
    if (work.size() < 4)
        return work;
    // A count that is not numeric or is out of range returns the whole work, filler included.
    const std::int32_t length = StrToIntDefA(work.right(4), 0);
    if (length > 0 && length <= work.size() - 4) {
        QByteArray result = work.mid(work.size() - 4 - length, length);
        WipeAnsiString(work);
        return result;
    }
    return work;
}

bool IsScrambledString(const QByteArray& value)
{
    const qsizetype s = SquareSide(value.size());
    if (value.isEmpty() || s * s != value.size())
        return false;
    QByteArray work = UnscrambledWork(value, s);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isFiller = [](char c) { return c >= 'a' && c <= 'z'; };
    const QByteArray digits = work.right(4);
    bool ok = work.size() > 4 && std::all_of(digits.begin(), digits.end(), isDigit);
    const qsizetype length = ok ? digits.toInt() : 0;
    // The square a scramble of that length makes, filled up in front with small letters.
    ok = ok && length > 0 && SquareSide(length + 4) + 1 == s;
    // The side check gives length + 4 < s * s, so this range holds at least one byte and never
    // runs backwards.
    ok = ok && std::all_of(work.begin(), work.end() - 4 - length, isFiller);
    WipeAnsiString(work);
    return ok;
}
