#include "foundation/ui/KZForm.h"
#include "foundation/core/Exception.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// Sets the screen resolution and enlargement for one test and restores them afterwards.
class ScaleForDPITest : public testing::Test
{
protected:
    void TearDown() override
    {
        ScreenPixelsPerInchOverride = 0;
        GlobalFormPercentage = 0;
    }
    void Screen(int pixelsPerInch, int percentage)
    {
        ScreenPixelsPerInchOverride = pixelsPerInch;
        GlobalFormPercentage = percentage;
    }
};

} // namespace

TEST_F(ScaleForDPITest, ScalesByScreenResolutionAndEnlargement)
{
    struct TCase
    {
        int Dpi, Percentage, Value, Expected;
    };
    const TCase cases[] = {
        {96, 0, 0, 0},      {96, 0, 37, 37},   {96, 100, -5, -5},   {120, 0, 10, 12},
        {120, 0, -10, -12}, {144, 0, 7, 10},   {144, 0, 20, 30},    {96, 150, 11, 16},
        {192, 0, 0, 0},     {144, 150, 7, 15}, {120, 150, -7, -12},
    };
    for (const TCase& c : cases) {
        Screen(c.Dpi, c.Percentage);
        EXPECT_EQ(ScaleForDPI(c.Value), c.Expected) << c.Dpi << " dpi, " << c.Percentage << " %, " << c.Value;
    }
}

TEST_F(ScaleForDPITest, RaisesWhenTheProductOverflows)
{
    Screen(192, 0);
    EXPECT_THROW(ScaleForDPI(std::numeric_limits<std::int32_t>::max()), EIntOverflow);
    EXPECT_THROW(ScaleForDPI(std::numeric_limits<std::int32_t>::min()), EIntOverflow);
    // The first step fits; the enlargement does not.
    Screen(96, 150);
    EXPECT_THROW(ScaleForDPI(std::numeric_limits<std::int32_t>::max() / 96), EIntOverflow);
}

TEST_F(ScaleForDPITest, AsksTheScreenWithoutOverride)
{
    EXPECT_GT(ScreenPixelsPerInch(), 0);
    EXPECT_EQ(ScaleForDPI(96), ScreenPixelsPerInch());
}
