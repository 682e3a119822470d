#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

// A key that exists only while the program runs: built from numbers and byte positions, so that
// its text stands nowhere in the program file.

// Four byte positions (0 to 7) into an 8-byte IEEE double.
using TSharedPositions = std::array<std::uint8_t, 4>;

struct TSharedSections
{
    std::int32_t f = 0;
    TSharedPositions p{};
};

struct TSharedParameters
{
    std::int32_t count = 0;
    std::vector<TSharedSections> sections;
};

// count bytes: (count + 3) / 4 sections, all zero.
void InitSharedParameters(TSharedParameters& params, std::int32_t count);
// Section index takes value and up to four positions; an index outside the sections, more than
// four positions or a position above 7 raises ERangeError.
void SetSharedSection(TSharedParameters& params, std::int32_t index, std::int32_t value,
                      std::initializer_list<std::uint8_t> positions);
// Bytes 4j to 4j + 3: the bytes at the section's positions of the double f * the key factor,
// in memory order (least significant first); cut to count.
QByteArray BuildSharedKey(const TSharedParameters& params);
