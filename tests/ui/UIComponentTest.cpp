/*
 * Checks the status panel against pictures and numbers it must reproduce: embedded pictures decode
 * at their sizes, children sit at fixed bounds and z order, and each display state, lamp setting
 * and button state draws the right picture at every density in facts::pictureScales. Most tests
 * render the panel, build the expected image by drawing the bare pedal picture (backgroundOnly)
 * and then the expected picture over it with uitest::drawnOver, and require every channel within 1
 * inside a band where only that item is drawn. State is changed through setDisplayState,
 * setPedalLight or a button's setState before each render. Tests that loop over cases reuse one
 * fixture panel, so their steps run in order and each inherits the previous step's state.
 */
#include "UIComponent.h"
#include "FirmwareTag.h"
#include "ResourceFacts.h"
#include "Sharpness.h"
#include "UiTestSupport.h"

#include <array>
#include <ostream>
#include <vector>

namespace
{
// The literal rectangles in these tests are in the 800 x 600 layout these constants describe.
constexpr int windowWidth = facts::windowWidth;
constexpr int windowHeight = facts::windowHeight;

// The tables below name display states by their numbers, unknown ones included.
DisplayState shownAs (int state)
{
    // The cast accepts any int, including 7, 9 and -1, which the tables use to see how the panel
    // treats states it has no entry for.
    return static_cast<DisplayState> (state);
}

// Regions of the 800 x 600 panel in which only one thing is drawn.
const juce::Rectangle<int> statusBand (420, 360, 290, 70);
// Each band, like statusBand above, encloses its item with a margin: the lamp at 216, 268.2, 86 x
// 86 ends at 302, 354.2, inside 205..315 by 260..370.
const juce::Rectangle<int> lampBand (205, 260, 110, 110);
// Encloses the footswitch button at 201, 450, 32 x 32 (ending at 233, 482) within 195..240 by
// 444..489.
const juce::Rectangle<int> footswitchBand (195, 444, 45, 45);
// Encloses the update button at 459, 450, 206 x 50, but also reaches over the ring at x 536..596,
// which matters while the button is hidden.
const juce::Rectangle<int> updateButtonBand (452, 444, 220, 62);

// Every test gets a new panel, so nothing carries over between tests; within a test, cases share
// it.
class StatusPanel : public ::testing::Test
{
protected:
    StatusPanel()
    {
        panel.setSize (windowWidth, windowHeight);
        panel.setVisible (true);
    }

    // The pedal picture alone, as the panel's first drawing step leaves it, on a display at
    // scale: the picture of that density drawn into the 800 x 600 layout.
    juce::Image backgroundOnly (int scale = 1)
    {
        // The image is scale times the layout in pixels and starts transparent; at scale 2 it is
        // 1600 x 1200.
        juce::Image image (juce::Image::ARGB, windowWidth * scale, windowHeight * scale, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (static_cast<float> (scale)));
        // Black matches the background colour the tests pass to uitest::render, so transparent
        // parts of the picture compare equal.
        g.fillAll (juce::Colours::black);
        // The picture of that density is resampled into the 800 x 600 logical area, which the
        // transform maps onto the whole image at any scale.
        g.drawImage (panel.getPictures (scale).backgroundImage,
                     juce::Rectangle<float> (0.0f, 0.0f, 800.0f, 600.0f));
        return image;
    }

    UIComponent panel;
};

// Each picture is looked up in ResourceFacts by its embedded name and must decode to exactly that
// width and height.
TEST_F (StatusPanel, PicturesDecodeAtTheirSizes)
{
    struct Picture
    {
        const char* name; // as embedded, ResourceFacts.h gives its size
        // Refers into the fixture's panel, so the vector is valid only while that panel lives.
        const juce::Image& image;
    };
    const std::vector<Picture> pictures{
        { "bg_image", panel.getPictures().backgroundImage },
        { "unconnected_text", panel.getPictures().unconnectedTextImage },
        { "connected_text", panel.getPictures().connectedTextImage },
        { "updating_text", panel.getPictures().updatingTextImage },
        { "finished_text", panel.getPictures().finishedTextImage },
        { "update_button_normal", panel.getPictures().updateButtonNormalImage },
        { "update_button_disabled", panel.getPictures().updateButtonDisabledImage },
        { "update_button_hover", panel.getPictures().updateButtonHoverImage },
        { "update_button_click", panel.getPictures().updateButtonClickImage },
        { "pedal_on_light", panel.getPictures().pedalOnLightImage },
        { "pedal_switch_hover", panel.getPictures().pedalSwitchHoverImage },
        { "pedal_switch_click", panel.getPictures().pedalSwitchClickImage },
    };
    for (const auto& p : pictures)
    {
        SCOPED_TRACE (p.name);
        EXPECT_TRUE (p.image.isValid());
        EXPECT_EQ (p.image.getWidth(), facts::picture (p.name).width);
        EXPECT_EQ (p.image.getHeight(), facts::picture (p.name).height);
    }

    // The failure text is made for the same status area.
    EXPECT_TRUE (panel.getPictures().failedTextImage.isValid());
    // The failure text is generated rather than embedded, so it has no fixed size; only its width
    // is bounded, by the status area.
    EXPECT_GT (panel.getPictures().failedTextImage.getWidth(), 0);
    EXPECT_LE (panel.getPictures().failedTextImage.getWidth(), facts::statusAreaWidth);
}

// The integer bounds come from truncating products such as 800 x 0.575, which in double is just
// under 460, so the update button starts at 459 and the instruction button at 463 rather than at
// the rounded values.
TEST_F (StatusPanel, LayoutAt800x600TruncatesEveryProduct)
{
    struct Expected
    {
        const char* name;
        const juce::Component& child;
        juce::Rectangle<int> bounds;
    };
    // 800 x 0.575 and 800 x 0.58 are just below 460 and 464 in double precision.
    const std::vector<Expected> layout{
        { "updateButton", panel.getUpdateButton(), { 459, 450, 206, 50 } },
        { "progressBar", panel.getProgressBar(), { 536, 450, 60, 60 } },
        { "pedalSwitchButton", panel.getPedalSwitchButton(), { 201, 450, 32, 32 } },
        { "instructionButton", panel.getInstructionButton(), { 463, 390, 200, 20 } },
        { "versionLabel", panel.getVersionLabel(), { 440, 234, 250, 100 } },
    };
    // Each child is named in the failure message so a wrong rectangle says whose it is.
    for (const auto& e : layout)
        EXPECT_EQ (e.child.getBounds(), e.bounds) << e.name;

    // Float rectangles are compared exactly, so the panel must compute the same floats these
    // literals give.
    EXPECT_EQ (panel.getStatusTextArea(), juce::Rectangle<float> (441.6f, 372.0f, 243.0f, 38.0f));
    // The lamp's bounds here are the ones the lamp test draws its expected picture into.
    EXPECT_EQ (panel.getPedalLightBounds(), juce::Rectangle<float> (216.0f, 268.2f, 86.0f, 86.0f));
}

TEST_F (StatusPanel, ChildrenStackBackToFrontAndStartAsUnconnected)
{
    // Child index 0 is the backmost, so the footswitch is under everything and the version label
    // on top.
    const std::array<const juce::Component*, 5> backToFront{
        &panel.getPedalSwitchButton(), &panel.getInstructionButton(), &panel.getUpdateButton(),
        &panel.getProgressBar(), &panel.getVersionLabel()
    };
    // Asserted so the loop below never asks for a child that is not there.
    ASSERT_EQ (panel.getNumChildComponents(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (panel.getChildComponent (i), backToFront[static_cast<size_t> (i)]) << "z position " << i;

    EXPECT_EQ (panel.getDisplayState(), DisplayState::unconnected);
    EXPECT_TRUE (panel.getUpdateButton().isVisible());
    EXPECT_FALSE (panel.getUpdateButton().isEnabled());
    EXPECT_FALSE (panel.getProgressBar().isVisible());
    EXPECT_EQ (panel.getProgressBar().getProgress(), 0.0f);
    EXPECT_TRUE (panel.isPedalLightOn());
    EXPECT_TRUE (panel.getPedalSwitchButton().isVisible());
    EXPECT_TRUE (panel.getInstructionButton().isVisible());
    // The hot spot is visible and takes clicks, but at alpha 0 draws nothing; later tests check
    // both.
    EXPECT_EQ (panel.getInstructionButton().getAlpha(), 0.0f);
    EXPECT_TRUE (panel.getInstructionButton().getButtonText().isEmpty());
    // An empty std::function tests false, so no callback is set until the application sets one.
    EXPECT_FALSE (panel.onUpdateClicked);
    EXPECT_FALSE (panel.onPedalSwitchClicked);
    EXPECT_FALSE (panel.onInstructionClicked);
}

// A pointer to a Pictures member names the picture once; the test then reads it from both the 1x
// set and the set of the render's density.
struct StatusPictureCase
{
    int state;
    const juce::Image UIComponent::Pictures::*picture; // null: no status picture
    juce::Rectangle<float> where;                      // empty: centred on the area, at natural size
};

// Gives failing parameters a readable name, the state number, in test output.
void PrintTo (const StatusPictureCase& c, std::ostream* os)
{
    *os << "display state " << c.state;
}

// Inherits the fixture, so each parameter gets a fresh panel and backgroundOnly.
class StatusPicture : public StatusPanel, public ::testing::WithParamInterface<StatusPictureCase>
{
};

TEST_P (StatusPicture, LandsWhereTheStateSays)
{
    const auto& c = GetParam();
    // The state is set once and then rendered at each density.
    panel.setDisplayState (shownAs (c.state));

    // At 200 % the same place, in the picture of that density.
    for (const int scale : facts::pictureScales)
    {
        SCOPED_TRACE ("scale " + juce::String (scale));
        const auto rendered = uitest::render (panel, juce::Colours::black, scale);
        // The band in the pixel coordinates of a render at this scale.
        const auto band = uitest::inPixels (statusBand, scale);

        auto expected = backgroundOnly (scale);
        if (c.picture != nullptr)
        {
            // Placement is taken from the 1x picture's size, while the pixels drawn come from the
            // picture of this density.
            const auto& layoutPicture = panel.getPictures().*(c.picture);
            const auto& picture = panel.getPictures (scale).*(c.picture);
            auto where = c.where;
            if (where.isEmpty()) // the failure text: its width is the generator's, at most 243
                where = { 441.6f + 121.5f - static_cast<float> (layoutPicture.getWidth()) / 2.0f, 372.0f,
                          static_cast<float> (layoutPicture.getWidth()),
                          static_cast<float> (layoutPicture.getHeight()) };
            // x0 + 121.5 - w / 2 in float arithmetic may land one float step from the decimal.
            const auto bounds = panel.getStatusImageBounds();
            // Only x gets a tolerance, since only it comes from the centring arithmetic; y, width
            // and height must match exactly.
            EXPECT_NEAR (bounds.getX(), where.getX(), 1.0e-3f);
            EXPECT_EQ (bounds.getY(), where.getY());
            EXPECT_EQ (bounds.getWidth(), where.getWidth());
            EXPECT_EQ (bounds.getHeight(), where.getHeight());

            // Returns a drawing function for a given rectangle; r is captured by value so each
            // returned function keeps its own rectangle.
            const auto drawAt = [&picture] (juce::Rectangle<float> r)
            { return [&picture, r] (juce::Graphics& g) { g.drawImage (picture, r); }; };
            // Built before expected is replaced below, so both images start from the bare
            // background.
            const auto shifted = uitest::drawnOver (expected, drawAt (where.translated (1.0f, 0.0f)), scale);
            expected = uitest::drawnOver (expected, drawAt (where), scale);

            // The text really shows, and one pixel to the side would be seen.
            EXPECT_GT (uitest::countDifferent (expected, backgroundOnly (scale), band, 40), 200);
            // Without this, the tolerance of 1 below could in principle accept a picture one pixel
            // off; the shifted copy must differ by more than 40.
            EXPECT_GT (uitest::maxDifference (rendered, shifted, band), 40);
        }
        else
        {
            // For unknown states no picture is drawn and expected stays the bare background, so
            // the band must show nothing but the pedal.
            EXPECT_TRUE (panel.getStatusImageBounds().isEmpty());
        }

        // A difference of 1 per channel allows for rounding between the panel's drawing and this
        // reconstruction.
        EXPECT_LE (uitest::maxDifference (rendered, expected, band), 1);
    }
}

// Every explicit position follows the failure text's rule: x = 441.6 + 121.5 - w / 2 at y 372,
// where 121.5 is half the 243 area; for connected, w = 195 gives 563.1 - 97.5 = 465.6, for
// updating 196 gives 465.1 and for finished 183 gives 471.6.
INSTANTIATE_TEST_SUITE_P (
    UIComponent, StatusPicture,
    ::testing::Values (
        // The 485 x 75 picture squeezed into the 243 x 38 area.
        StatusPictureCase{
            0, &UIComponent::Pictures::unconnectedTextImage, { 441.6f, 372.0f, 243.0f, 38.0f } },
        StatusPictureCase{ 1, &UIComponent::Pictures::connectedTextImage, { 465.6f, 372.0f, 195.0f, 40.0f } },
        StatusPictureCase{ 2, &UIComponent::Pictures::updatingTextImage, { 465.1f, 372.0f, 196.0f, 51.0f } },
        StatusPictureCase{ 3, &UIComponent::Pictures::finishedTextImage, { 471.6f, 372.0f, 183.0f, 40.0f } },
        StatusPictureCase{ 4, &UIComponent::Pictures::failedTextImage, {} },
        StatusPictureCase{ 9, nullptr, {} }, StatusPictureCase{ -1, nullptr, {} }));

// The lamp must draw its picture at 216, 268.2 when on and leave the background untouched when
// off.
TEST_F (StatusPanel, LampIsDrawnAt216And268Point2OnlyWhileOn)
{
    for (const int scale : facts::pictureScales)
    {
        SCOPED_TRACE ("scale " + juce::String (scale));
        const auto band = uitest::inPixels (lampBand, scale);
        const auto& lamp = panel.getPictures (scale).pedalOnLightImage;
        // The expected lit image, drawn with the same lamp picture and bounds the panel is meant
        // to use.
        const auto lit = uitest::drawnOver (
            backgroundOnly (scale),
            [&lamp] (juce::Graphics& g) {
                g.drawImage (lamp, { 216.0f, 268.2f, 86.0f, 86.0f });
            },
            scale);
        // The count threshold grows with scale squared because the band's pixel count does: 100 at
        // 1x, 400 at 2x.
        EXPECT_GT (uitest::countDifferent (lit, backgroundOnly (scale), band, 40), 100 * scale * scale)
            << "the lamp picture is blank";

        struct LampCase
        {
            bool on;
            juce::Image expected;
        };
        // Both settings are checked against the same band; off must match the bare background.
        for (const auto& c : { LampCase{ true, lit }, LampCase{ false, backgroundOnly (scale) } })
        {
            panel.setPedalLight (c.on);
            EXPECT_EQ (panel.isPedalLightOn(), c.on);
            EXPECT_LE (
                uitest::maxDifference (uitest::render (panel, juce::Colours::black, scale), c.expected, band),
                1)
                << "lamp on: " << c.on;
        }
        // Restores the starting setting so the next scale and the repaint check below begin from
        // on.
        panel.setPedalLight (true);
    }

    // The lamp is repainted when it changes, and only then.
    uitest::RepaintProbe probe (panel);
    // Setting the value it already has must not repaint.
    panel.setPedalLight (true);
    EXPECT_EQ (probe.anyRepaints(), 0);
    panel.setPedalLight (false);
    EXPECT_GE (probe.anyRepaints(), 1);
}

// The footswitch button draws its hover or click picture over the pedal's own footswitch, and
// nothing in the normal state.
TEST_F (StatusPanel, FootswitchShowsAPictureOnlyUnderTheMouseOrPressed)
{
    struct FootswitchCase
    {
        juce::Button::ButtonState buttonState;
        const juce::Image UIComponent::Pictures::*picture; // null: none
    };
    const std::vector<FootswitchCase> cases{
        { juce::Button::buttonNormal, nullptr }, // the pedal picture's own footswitch shows
        { juce::Button::buttonOver, &UIComponent::Pictures::pedalSwitchHoverImage },
        { juce::Button::buttonDown, &UIComponent::Pictures::pedalSwitchClickImage },
    };
    for (const int scale : facts::pictureScales)
        for (const auto& c : cases)
        {
            SCOPED_TRACE ("scale " + juce::String (scale) + ", state " +
                          juce::String (static_cast<int> (c.buttonState)));
            const auto band = uitest::inPixels (footswitchBand, scale);
            // Setting the button state directly stands in for moving or pressing the mouse.
            panel.pedalSwitchButtonForTest().setState (c.buttonState);
            auto expected = backgroundOnly (scale);
            if (c.picture != nullptr)
            {
                const auto& picture = panel.getPictures (scale).*(c.picture);
                expected = uitest::drawnOver (
                    expected,
                    [&picture] (juce::Graphics& g) {
                        // The same bounds the layout test expects for the footswitch button.
                        g.drawImage (picture, { 201.0f, 450.0f, 32.0f, 32.0f });
                    },
                    scale);
                // Confirms the picture differs visibly from the pedal beneath, otherwise the
                // comparison below would prove nothing.
                EXPECT_GT (uitest::countDifferent (expected, backgroundOnly (scale), band, 20), 20);
            }
            EXPECT_LE (
                uitest::maxDifference (uitest::render (panel, juce::Colours::black, scale), expected, band),
                1);
        }
}

// The update button picture must match its button state, drawn at 0.3 opacity while the panel is
// unconnected and the button disabled, and hidden while updating.
TEST_F (StatusPanel, UpdateButtonPictureFollowsItsStateAndIsDimmedWhileDisabled)
{
    using Pictures = UIComponent::Pictures;
    struct ButtonCase
    {
        DisplayState displayState;
        juce::Button::ButtonState buttonState;
        const juce::Image Pictures::*picture; // null: the button is hidden
        float opacity;
        juce::Rectangle<int> band;
    };
    // While the button is hidden the ring shows over its right part: look left of the ring.
    const juce::Rectangle<int> leftOfRing (452, 444, 80, 62);
    // leftOfRing spans 452..532, stopping short of the ring at 536, so the hidden button is
    // checked where only the pedal shows.
    const std::vector<ButtonCase> cases{
        { DisplayState::unconnected, juce::Button::buttonNormal, &Pictures::updateButtonNormalImage, 0.3f,
          updateButtonBand },
        { DisplayState::connected, juce::Button::buttonNormal, &Pictures::updateButtonNormalImage, 1.0f,
          updateButtonBand },
        { DisplayState::connected, juce::Button::buttonOver, &Pictures::updateButtonHoverImage, 1.0f,
          updateButtonBand },
        { DisplayState::connected, juce::Button::buttonDown, &Pictures::updateButtonClickImage, 1.0f,
          updateButtonBand },
        { DisplayState::failed, juce::Button::buttonOver, &Pictures::updateButtonHoverImage, 1.0f,
          updateButtonBand },
        { DisplayState::updating, juce::Button::buttonNormal, nullptr, 0.0f, leftOfRing },
    };
    for (const int scale : facts::pictureScales)
        for (const auto& c : cases)
        {
            SCOPED_TRACE ("scale " + juce::String (scale) + ", " +
                          juce::String (static_cast<int> (c.displayState)) + " / " +
                          juce::String (static_cast<int> (c.buttonState)));
            panel.setDisplayState (c.displayState);
            panel.updateButtonForTest().setState (c.buttonState);
            auto expected = backgroundOnly (scale);
            if (c.picture != nullptr)
            {
                const auto& picture = panel.getPictures (scale).*(c.picture);
                expected = uitest::drawnOver (
                    expected,
                    [&picture, &c] (juce::Graphics& g)
                    {
                        // The opacity is applied before drawing so the expected picture is dimmed
                        // the same way the disabled button is.
                        g.setOpacity (c.opacity);
                        g.drawImage (picture, { 459.0f, 450.0f, 206.0f, 50.0f });
                    },
                    scale);
            }
            // Each case compares its own band, the full button area or the part left of the ring.
            EXPECT_LE (uitest::maxDifference (uitest::render (panel, juce::Colours::black, scale), expected,
                                              uitest::inPixels (c.band, scale)),
                       1);
        }

    // The three pictures differ, so the cases above tell them apart.
    const juce::Rectangle<int> buttonArea (0, 0, 206, 50);
    // Compared at 1x in the button's own 206 x 50 coordinates; the disabled case reuses the normal
    // picture, dimmed.
    EXPECT_GT (uitest::countDifferent (panel.getPictures().updateButtonNormalImage,
                                       panel.getPictures().updateButtonHoverImage, buttonArea, 20),
               50);
    EXPECT_GT (uitest::countDifferent (panel.getPictures().updateButtonNormalImage,
                                       panel.getPictures().updateButtonClickImage, buttonArea, 20),
               50);
}

TEST_F (StatusPanel, RingShowsOnlyWhileUpdatingOrFinished)
{
    // A progress value is set so the ring has an arc to draw whenever it is shown.
    panel.setProgress (0.5f);
    // 3 o'clock on the ring's stroke, in panel coordinates.
    const juce::Point<int> ringRight (536 + 30 + 24, 450 + 30);

    // The order alternates hidden and shown states (1 hidden, 2 shown, 0 hidden, 3 shown, 4
    // hidden), so each step must change what the previous one left.
    for (int state : { 1, 2, 0, 3, 4 })
    {
        panel.setDisplayState (shownAs (state));
        // Only the updating and finished states show the ring.
        const bool ringShown =
            shownAs (state) == DisplayState::updating || shownAs (state) == DisplayState::finished;
        // The point 590, 480 is 24 pixels right of the ring's centre, on its stroke.
        const auto pixel = uitest::render (panel).getPixelAt (ringRight.x, ringRight.y);
        EXPECT_EQ (uitest::isRingGreen (pixel), ringShown)
            << "state " << state << ": " << pixel.toDisplayString (true);
    }
}

// One transition: the state requested, the state the panel must then report, the visibility and
// enabled flags expected, and whether it repaints.
struct Step
{
    int newState;
    int shownState;
    bool ringVisible, buttonVisible, buttonEnabled;
    // True: exactly one repaint of the whole panel; false: no repaint at all.
    bool repainted;
};

// The rows include repeats, which must not repaint, and 0 to 2, where the button is hidden but
// keeps the disabled flag it had.
TEST_F (StatusPanel, SetDisplayStateFollowsItsTable)
{
    // One panel walked through the transitions in order; a repeat changes nothing.
    const std::vector<Step> steps{
        { 0, 0, false, true, false, false }, // repeat of the start state
        { 1, 1, false, true, true, true },   { 1, 1, false, true, true, false },
        { 2, 2, true, false, true, true }, // enabled flag untouched while hidden
        { 2, 2, true, false, true, false },  { 3, 3, true, false, true, true },
        { 1, 1, false, true, true, true },   { 3, 3, true, false, true, true },
        { 0, 0, false, true, false, true },  { 2, 2, true, false, false, true },
        { 3, 3, true, false, false, true },  { 4, 4, false, true, true, true },
        { 4, 4, false, true, true, false },  { 2, 2, true, false, true, true },
        { 4, 4, false, true, true, true },   { 0, 0, false, true, false, true },
        { 4, 4, false, true, true, true },   { 1, 1, false, true, true, true },
        { 7, 7, false, true, true, true }, // unknown: children as they were, no status picture
        { 7, 7, false, true, true, false },  { 0, 0, false, true, false, true },
    };
    // Installed after the fixture's setup, so only repaints from the steps below are seen.
    uitest::RepaintProbe probe (panel);

    // Starts from the panel's initial state, 0, so the trace names each transition correctly.
    int from = static_cast<int> (panel.getDisplayState());
    for (const auto& s : steps)
    {
        SCOPED_TRACE (juce::String (from) + " -> " + juce::String (s.newState));
        // Reset per step so the counts belong to this transition alone.
        probe.reset();
        panel.setDisplayState (shownAs (s.newState));
        EXPECT_EQ (static_cast<int> (panel.getDisplayState()), s.shownState);
        EXPECT_EQ (panel.getProgressBar().isVisible(), s.ringVisible);
        EXPECT_EQ (panel.getUpdateButton().isVisible(), s.buttonVisible);
        EXPECT_EQ (panel.getUpdateButton().isEnabled(), s.buttonEnabled);
        if (s.repainted)
            EXPECT_EQ (probe.wholeRepaints(), 1);
        else
            EXPECT_EQ (probe.anyRepaints(), 0);
        from = s.newState;
    }
}

// Each click must reach only the callback of its own button; the counts are cumulative across
// cases.
TEST_F (StatusPanel, ClicksReachTheirOwnCallbackOnly)
{
    int updates = 0, footswitches = 0, instructions = 0;
    panel.onUpdateClicked = [&] { ++updates; };
    panel.onPedalSwitchClicked = [&] { ++footswitches; };
    panel.onInstructionClicked = [&] { ++instructions; };

    struct ClickCase
    {
        int displayState;
        // A reference into the fixture's panel, so clicks go to the panel's real buttons.
        juce::Button& button;
        std::array<int, 3> counts; // update, footswitch, instruction after the click
    };
    const std::vector<ClickCase> cases{
        { 0, panel.updateButtonForTest(), { 0, 0, 0 } }, // disabled: the click is ignored
        { 1, panel.updateButtonForTest(), { 1, 0, 0 } },
        { 1, panel.pedalSwitchButtonForTest(), { 1, 1, 0 } },
        { 1, panel.instructionButtonForTest(), { 1, 1, 1 } },
        { 4, panel.updateButtonForTest(), { 2, 1, 1 } },
        { 2, panel.pedalSwitchButtonForTest(), { 2, 2, 1 } },
    };
    for (const auto& c : cases)
    {
        // The state is set before each click because it decides whether the update button is
        // enabled.
        panel.setDisplayState (shownAs (c.displayState));
        uitest::click (c.button);
        EXPECT_EQ ((std::array<int, 3>{ updates, footswitches, instructions }), c.counts)
            << "state " << c.displayState;
    }

    // An empty callback leaves the click without effect.
    panel.onPedalSwitchClicked = nullptr;
    // With the footswitch callback emptied, the click changes no count.
    uitest::click (panel.pedalSwitchButtonForTest());
    EXPECT_EQ ((std::array<int, 3>{ updates, footswitches, instructions }), (std::array<int, 3>{ 2, 2, 1 }));
    // The click itself leaves the lamp as it was; nothing but a callback could change it.
    EXPECT_TRUE (panel.isPedalLightOn());
}

// The hot spot must be the topmost child at its centre and take clicks in all five known states.
TEST_F (StatusPanel, InvisibleHotSpotTakesClicksInEveryState)
{
    int instructions = 0;
    panel.onInstructionClicked = [&] { ++instructions; };

    for (int state : { 0, 1, 2, 3, 4 })
    {
        SCOPED_TRACE (state);
        panel.setDisplayState (shownAs (state));
        // The version label, the only child above it, covers 440..690 by 234..334, which ends
        // above the hot spot's centre.
        EXPECT_EQ (panel.getComponentAt (uitest::centreOf (panel.getInstructionButton())),
                   &panel.getInstructionButton());
        const auto before = instructions;
        uitest::click (panel.instructionButtonForTest());
        EXPECT_EQ (instructions, before + 1);
    }
}

TEST_F (StatusPanel, HotSpotDrawsNothing)
{
    const auto area = panel.getInstructionButton().getBounds();
    const auto withHotSpot = uitest::render (panel);
    panel.instructionButtonForTest().setVisible (false);
    // Hiding the hot spot must change no pixel at all in its area, hence 0 rather than 1.
    EXPECT_EQ (uitest::maxDifference (withHotSpot, uitest::render (panel), area), 0);

    // At full alpha the same button would show: the render can see it.
    panel.instructionButtonForTest().setVisible (true);
    // At full alpha it must change more than 100 pixels, proving the render would see the button
    // if it drew anything.
    panel.instructionButtonForTest().setAlpha (1.0f);
    EXPECT_GT (uitest::countDifferent (withHotSpot, uitest::render (panel), area, 10), 100);
}

// The version label uses the embedded Montserrat Black at height 40, shows the firmware version
// under FIRMWARE, and its glyphs reach the pixels.
TEST_F (StatusPanel, VersionLabelUsesTheEmbeddedFontAt40)
{
    const auto font = panel.getVersionLabel().getFont();
    EXPECT_EQ (font.getTypefaceName(), "Montserrat");
    EXPECT_EQ (font.getTypefaceStyle(), "Black");
    EXPECT_FLOAT_EQ (font.getHeight(), 40.0f);
#if UPDATER_FIRMWARE_GENERATED
    // The generated image's own Version tag.
    EXPECT_EQ (panel.getVersionLabel().getText(),
               juce::String ("FIRMWARE\n") + UPDATER_TEST_FIRMWARE_VERSION);
#else
    // Without a generated firmware image the expected version is read from the firmware tag
    // itself.
    EXPECT_EQ (panel.getVersionLabel().getText(),
               "FIRMWARE\n" + readFirmwareTag ("Version", firmwareVersionLength));
#endif
    EXPECT_EQ (panel.getVersionLabel().getJustificationType(), juce::Justification::centred);

    // The glyphs reach the pixels, in the label's own text colour, on two lines.
    const auto rendered = uitest::render (panel);
    const auto area = panel.getVersionLabel().getBounds();
    const auto textColour = panel.getVersionLabel().findColour (juce::Label::textColourId);
    // A pixel counts as text when every channel is within 8 of the label's text colour.
    const auto isText = [textColour] (juce::Colour c)
    { return uitest::channelDistance (c, textColour) <= 8; };
    EXPECT_GT (uitest::countMatching (rendered, area, isText), 400);
    // Each half of the label must hold text, so the text really is drawn on two lines.
    const auto upper = area.withHeight (area.getHeight() / 2);
    const auto lower = area.withTrimmedTop (area.getHeight() / 2);
    EXPECT_GT (uitest::countMatching (rendered, upper, isText), 150);
    EXPECT_GT (uitest::countMatching (rendered, lower, isText), 150);
}
// Parts of the window whose edges are drawn hard: a picture enlarged from 1x shows each of them
// about half as steep at 200 %.
struct SharpRegion
{
    // Names the region in the trace.
    const char* name;
    juce::Rectangle<int> area; // in the 800 x 600 layout
};
// Each region has a hard edge at 100 %; the sharpness test needs one in each.
const SharpRegion sharpRegions[] = {
    { "pedal lettering RATE DEPTH MIX", { 120, 205, 200, 25 } },
    { "pedal name MODULATION", { 120, 380, 200, 32 } },
    { "status text Connected", { 441, 372, 243, 38 } },
    { "How to update", { 463, 390, 200, 20 } },
    { "update button", { 459, 450, 206, 50 } },
    { "lamp", { 216, 268, 86, 86 } },
    { "version label (text)", { 440, 234, 250, 100 } },
};

// At 200 % every region must be nearly as sharp as at 100 %, while the 1x render enlarged must not
// be.
TEST_F (StatusPanel, At200PercentEveryPartIsAsSharpAsAt100)
{
    panel.setDisplayState (DisplayState::connected);
    const auto at100 = uitest::render (panel);
    const auto at200 = uitest::render (panel, juce::Colours::black, 2);
    // The 1x rendering enlarged: what a view without its 2x pictures would show.
    juce::Image enlarged (juce::Image::ARGB, at200.getWidth(), at200.getHeight(), true);
    {
        juce::Graphics g (enlarged);
        // The 1x render doubled in size, as a panel without its 2x pictures would look.
        g.drawImageTransformed (at100, juce::AffineTransform::scale (2.0f));
    }

    for (const auto& r : sharpRegions)
    {
        const auto steep100 = sharpness::steepestStep (at100, r.area);
        const auto steep200 = sharpness::steepestStep (at200, uitest::inPixels (r.area, 2));
        SCOPED_TRACE (juce::String (r.name) + ": 100 % " + juce::String (steep100) + ", 200 % " +
                      juce::String (steep200));
        EXPECT_GT (steep100, 60) << "no edge to compare";
        // The steepest step at 200 % must be at least 90 % of the one at 100 %: with 100 at 1x, at
        // least 90.
        EXPECT_GE (steep200 * 10, steep100 * 9);
        // The enlarged render must fall below 80 %, proving the measure can tell an enlarged
        // picture from a sharp one.
        EXPECT_LT (sharpness::steepestStep (enlarged, uitest::inPixels (r.area, 2)) * 10, steep100 * 8)
            << "the measure would not see an enlarged picture";
    }
}

// Each paint must use the pictures of its own density, even after a paint at the other density.
TEST_F (StatusPanel, EachPaintUsesTheSetOfItsDensityAsAWindowMovedBetweenScreensIs)
{
    // A window moved from a 200 % screen to a 100 % one and back is painted at each scale in
    // turn: every paint shows the pictures of that density, none stays behind.
    const auto lettering = sharpRegions[0].area;
    // Alternating scales makes any set kept from the previous paint show up at the next one.
    for (const int scale : { 2, 1, 2, 1 })
    {
        SCOPED_TRACE ("scale " + juce::String (scale));
        const auto rendered = uitest::render (panel, juce::Colours::black, scale);
        const auto area = uitest::inPixels (lettering, scale);
        // The pedal lettering is part of the pedal picture, so the render must match
        // backgroundOnly at this scale.
        EXPECT_LE (uitest::maxDifference (rendered, backgroundOnly (scale), area), 1);
        // The other density's picture, resampled to this scale, is what a stale set would look
        // like.
        const auto other = backgroundOnly (scale == 2 ? 1 : 2);
        juce::Image otherAtThisScale (juce::Image::ARGB, rendered.getWidth(), rendered.getHeight(), true);
        {
            juce::Graphics g (otherAtThisScale);
            g.drawImage (other, otherAtThisScale.getBounds().toFloat());
        }
        // It must differ by more than 10, otherwise the check above could not tell the two sets
        // apart.
        EXPECT_GT (uitest::maxDifference (rendered, otherAtThisScale, area), 10)
            << "the other set, resized, would pass too";
    }
}

} // namespace
