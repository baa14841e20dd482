#include "ProgressBar.h"
#include "UiTestSupport.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <set>

namespace
{
// The ring gets 60 x 60 in the 800 x 600 window: centre (30, 30), stroke centre line at
// radius 24.75, the stroke covering radii 21.5 to 28.
constexpr int side = 60;
constexpr float centre = 30.0f;
constexpr float strokeMiddle = 24.75f;

// The pixel under the point at the given radius, at the given clock position (in hours,
// 12 at the top, clockwise).
juce::Point<int> clockPoint (float hour, float radius)
{
    const auto angle = hour / 12.0f * juce::MathConstants<float>::twoPi;
    return { static_cast<int> (std::floor (centre + radius * std::sin (angle))),
             static_cast<int> (std::floor (centre - radius * std::cos (angle))) };
}

juce::Image renderRing (float progress)
{
    ProgressBar ring;
    ring.setSize (side, side);
    ring.setProgress (progress);
    return uitest::render (ring);
}

// Where the percentage is written: the middle of the ring, inside its inner edge.
const juce::Rectangle<int> textArea (11, 22, 38, 16);

// A pixel of the percentage: the arc's green over the black backdrop, the glyph covering at least
// half of the pixel. Small glyphs are antialiased lightly, so few pixels are fully covered.
bool isHalfCoveredRingGreen (juce::Colour c)
{
    const juce::Colour arc (0xFF7AD966);
    const auto coverage = static_cast<float> (c.getGreen()) / static_cast<float> (arc.getGreen());
    constexpr float tolerance = 16.0f; // per channel, for rounding in the blend
    return coverage >= 0.5f &&
           std::abs (static_cast<float> (c.getRed()) - coverage * arc.getRed()) <= tolerance &&
           std::abs (static_cast<float> (c.getBlue()) - coverage * arc.getBlue()) <= tolerance;
}

struct RingCase
{
    float progress;
    std::set<int> greenHours; // clock positions 1 ... 12 on the stroke that must be green
};

void PrintTo (const RingCase& c, std::ostream* os)
{
    *os << "progress " << c.progress;
}

class RingDrawing : public ::testing::TestWithParam<RingCase>
{
};

TEST_P (RingDrawing, ArcCoversTheClockPositionsUpToTheProgressAndTheRestShowsTheTrack)
{
    const auto& c = GetParam();
    const auto image = renderRing (c.progress);

    for (int hour = 1; hour <= 12; ++hour)
    {
        // 12 and 6 o'clock lie on the ends of a half-turn arc: look just past them, clockwise.
        const auto p = clockPoint (static_cast<float> (hour) + 0.1f, strokeMiddle);
        const auto pixel = image.getPixelAt (p.x, p.y);
        SCOPED_TRACE (juce::String (hour) + " o'clock, pixel " + p.toString() + " = " +
                      pixel.toDisplayString (true));

        if (c.greenHours.count (hour) > 0)
            EXPECT_TRUE (uitest::isRingGreen (pixel));
        else
        {
            // The track alone: the dark grey at 30 % over the black backdrop.
            EXPECT_FALSE (uitest::isRingGreen (pixel));
            EXPECT_EQ (pixel.getRed(), pixel.getGreen());
            EXPECT_EQ (pixel.getGreen(), pixel.getBlue());
            EXPECT_NEAR (pixel.getRed(), 0x55 * 0x4C / 255, 2);
        }
    }
}

TEST_P (RingDrawing, PercentagePutsGreenPixelsInTheMiddle)
{
    const auto image = renderRing (GetParam().progress);
    EXPECT_GT (uitest::countMatching (image, textArea, isHalfCoveredRingGreen), 20);
}

INSTANTIATE_TEST_SUITE_P (ProgressBar, RingDrawing,
                          ::testing::Values (RingCase{ 0.0f, {} }, RingCase{ 0.5f, { 12, 1, 2, 3, 4, 5 } },
                                             RingCase{ 0.999f, { 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
                                             RingCase{ 1.0f, { 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } }));

TEST (ProgressBar, NearlyFullArcStopsJustShortOf12AndAFullOneCloses)
{
    // 0.999 of a turn ends 0.36 degrees before 12: a quarter hour before, the arc is there.
    const auto p = clockPoint (11.75f, strokeMiddle);
    EXPECT_TRUE (uitest::isRingGreen (renderRing (0.999f).getPixelAt (p.x, p.y)));

    // Just left of 12 o'clock only the full circle is green.
    const auto left = clockPoint (11.95f, strokeMiddle);
    EXPECT_TRUE (uitest::isRingGreen (renderRing (1.0f).getPixelAt (left.x, left.y)));
    EXPECT_FALSE (uitest::isRingGreen (renderRing (0.9f).getPixelAt (left.x, left.y)));
}

TEST (ProgressBar, StrokeSpansRadii21Point5To28)
{
    const auto image = renderRing (1.0f);
    // Along the row through the centre at 3 o'clock: pixel x covers radii x - 30 to x - 29.
    struct Probe
    {
        int x;
        bool green;
    };
    for (const auto& probe : { Probe{ 50, false }, Probe{ 52, true }, Probe{ 57, true }, Probe{ 58, false } })
    {
        SCOPED_TRACE (probe.x);
        EXPECT_EQ (uitest::isRingGreen (image.getPixelAt (probe.x, 30)), probe.green);
    }
    // Nothing is drawn outside the stroke: no background, no border.
    EXPECT_EQ (image.getPixelAt (1, 1), juce::Colours::black);
    EXPECT_EQ (image.getPixelAt (58, 58), juce::Colours::black);
}

TEST (ProgressBar, PercentageIsTruncatedNotRounded)
{
    // 0.999 reads 99%, the same text as 0.99; 1.0 reads 100%.
    const auto nearlyDone = renderRing (0.999f);
    EXPECT_EQ (uitest::maxDifference (nearlyDone, renderRing (0.99f), textArea), 0);
    EXPECT_GT (uitest::countDifferent (nearlyDone, renderRing (1.0f), textArea, 64), 10);
    // And the text does change with the value: 50% is not 0%.
    EXPECT_GT (uitest::countDifferent (renderRing (0.5f), renderRing (0.0f), textArea, 64), 10);
}

TEST (ProgressBar, TextHeightFollowsTheRadius)
{
    // 14.85 pixels high at 60 x 60: the green text stays within its row band.
    const auto image = renderRing (1.0f);
    const auto band = juce::Rectangle<int> (11, 0, 38, side);
    int top = side, bottom = -1;
    for (int y = 0; y < side; ++y)
        for (int x = band.getX(); x < band.getRight(); ++x)
            if (std::hypot (static_cast<float> (x) + 0.5f - centre, static_cast<float> (y) + 0.5f - centre) <
                    21.0f &&
                uitest::isRingGreen (image.getPixelAt (x, y)))
            {
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
    // Digits fill about two thirds of the font's height: 9 or 10 rows at 14.85, 14 at 22.
    EXPECT_GE (bottom - top + 1, 8);
    EXPECT_LE (bottom - top + 1, 11);
    EXPECT_NEAR ((top + bottom + 1) / 2.0, centre, 2.0);
}

struct ClampCase
{
    float input;
    float stored;
};

void PrintTo (const ClampCase& c, std::ostream* os)
{
    *os << "setProgress (" << c.input << ") stores " << c.stored;
}

class ProgressClamp : public ::testing::TestWithParam<ClampCase>
{
};

TEST_P (ProgressClamp, StoresTheClampedValueAndRepaintsOnlyOnAChange)
{
    const auto& c = GetParam();
    ProgressBar ring;
    ring.setSize (side, side);
    ring.setVisible (true);
    ring.setProgress (0.3f);
    uitest::RepaintProbe probe (ring);

    ring.setProgress (c.input);
    EXPECT_EQ (ring.getProgress(), c.stored);
    EXPECT_EQ (probe.anyRepaints(), c.stored == 0.3f ? 0 : 1);

    probe.reset();
    ring.setProgress (c.input);
    EXPECT_EQ (ring.getProgress(), c.stored);
    EXPECT_EQ (probe.anyRepaints(), 0) << "the same value again must not repaint";
}

INSTANTIATE_TEST_SUITE_P (ProgressBar, ProgressClamp,
                          ::testing::Values (ClampCase{ -0.2f, 0.0f }, ClampCase{ 1.7f, 1.0f },
                                             ClampCase{ 0.0f, 0.0f }, ClampCase{ 1.0f, 1.0f },
                                             ClampCase{ 0.3f, 0.3f }, ClampCase{ 0.75f, 0.75f },
                                             ClampCase{ std::numeric_limits<float>::infinity(), 1.0f },
                                             ClampCase{ std::numeric_limits<float>::quiet_NaN(), 0.3f }));

TEST (ProgressBar, StartsAtZeroAndKeepsItsValueWhileHidden)
{
    ProgressBar ring;
    EXPECT_EQ (ring.getProgress(), 0.0f);
    ring.setProgress (0.6f);
    ring.setVisible (false);
    ring.setVisible (true);
    EXPECT_EQ (ring.getProgress(), 0.6f);
}
} // namespace

TEST (ProgressBar, ReadersFindAProgressBarWithTheFractionAndTheRingsPercentage)
{
    ProgressBar ring;
    const auto handler = ring.createAccessibilityHandler();
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::progressBar);
    EXPECT_EQ (handler->getTitle(), "Update progress");
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());
    const auto range = value->getRange();
    ASSERT_TRUE (range.isValid());
    EXPECT_EQ (range.getMinimumValue(), 0.0);
    EXPECT_EQ (range.getMaximumValue(), 1.0);

    struct Case
    {
        float progress;
        const char* text;
    };
    for (const auto& c :
         { Case{ 0.0f, "0%" }, Case{ 0.456f, "45%" }, Case{ 0.999f, "99%" }, Case{ 1.0f, "100%" } })
    {
        ring.setProgress (c.progress);
        EXPECT_EQ (value->getCurrentValue(), static_cast<double> (c.progress)) << c.text;
        EXPECT_EQ (value->getCurrentValueAsString(), c.text);
        EXPECT_EQ (ring.getPercentText(), c.text);
    }
    value->setValue (0.2); // a reader cannot move it
    EXPECT_EQ (ring.getProgress(), 1.0f);
}
