/*
 * Builds a key of count bytes from sections. Each section's value is scaled by KeyFactor, the
 * double's bit pattern is read as a 64-bit integer, and the bytes at its listed positions (0 is
 * least significant) are appended. InitSharedParameters must run first, since SetSharedSection
 * checks index against the section list it sizes.
 */
#include "foundation/settings/KZSharedKey.h"

#include "foundation/core/Exception.h"

#include <bit>

namespace {

constexpr double KeyFactor = 0.7071067811865476 * 3.3;

[[noreturn]] void RangeError()
{
    throw ERangeError(QStringLiteral("Range check error"));
}

} // namespace

void InitSharedParameters(TSharedParameters& params, std::int32_t count)
{
    if (count < 0)
        RangeError();
    params.count = count;
    // Four bytes per section, rounded up: count 10 gives 3 sections. The 64-bit sum keeps a count
    // near the int32 limit from overflowing.
    params.sections.assign(static_cast<std::size_t>((static_cast<std::int64_t>(count) + 3) / 4), {});
}

void SetSharedSection(TSharedParameters& params, std::int32_t index, std::int32_t value,
                      std::initializer_list<std::uint8_t> positions)
{
    if (index < 0 || static_cast<std::size_t>(index) >= params.sections.size() || positions.size() > 4)
        RangeError();
    TSharedSections& section = params.sections[static_cast<std::size_t>(index)];
    section.f = value;
    section.p = {};
    std::size_t k = 0;
    for (const std::uint8_t position : positions) {
        if (position > 7)
            RangeError();
        section.p[k++] = position;
    }
}

QByteArray BuildSharedKey(const TSharedParameters& params)
{
    QByteArray key;
    for (const TSharedSections& section : params.sections) {
        const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(section.f) * KeyFactor);
        for (const std::uint8_t position : section.p) {
            if (position > 7)
                RangeError();
            key.append(static_cast<char>((bits >> (8 * position)) & 0xFF));
        }
    }
    key.truncate(std::max(params.count, 0));
    return key;
}
