/*
 * Tests the instruction overlay: where its back button, web-link button and instruction picture
 * sit for several window sizes, and that its pixels match a picture drawn by hand at 1x and 2x.
 * Further tests check the pictures' decoded sizes, the grey fills for hover and press, the
 * callbacks of both buttons, the form of the web address, and which component receives a click.
 * The 2x checks use each button's pictures from getPicturesAt(2) at twice the coordinates.
 */
#include "InstructionOverlayComponent.h"
#include "ResourceFacts.h"
#include "UiTestSupport.h"

#include <ostream>
#include <vector>

namespace
{
// The buttons' 2x pictures, as the buttons draw them at 200 %.
juce::Image denseBack (const InstructionOverlayComponent& overlay)
{
    // The normal picture of the button's 2x set.
    return overlay.getBackButton().getPicturesAt (2).normal;
}

juce::Image denseWebLink (const InstructionOverlayComponent& overlay)
{
    return overlay.getJumpToWebButton().getPicturesAt (2).normal;
}

// A white window beneath the layer: 80 % black over white leaves 20 % of 255.
const juce::Colour beneath = juce::Colours::white;
// 0xCC is 204 of 255 alpha, 80 % black, so white shows through at 255 * 0.2 = 51.
constexpr int dimmedWhite = 51;

// The picture's top left is given as floats because its top edge can fall on a half pixel.
struct GeometryCase
{
    int width, height;
    juce::Rectangle<int> webButton;
    juce::Point<float> pictureTopLeft;
};

void PrintTo (const GeometryCase& c, std::ostream* os)
{
    *os << c.width << " x " << c.height;
}

class OverlayGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

TEST_P (OverlayGeometry, ButtonsAndPictureSitOnTheIntegerHalves)
{
    const auto& c = GetParam();
    InstructionOverlayComponent overlay;
    overlay.setSize (c.width, c.height);

    EXPECT_EQ (overlay.getBackButton().getBounds(), juce::Rectangle<int> (30, 30, 30, 30));
    EXPECT_EQ (overlay.getJumpToWebButton().getBounds(), c.webButton);
    EXPECT_EQ (overlay.getInstructionImageBounds(),
               juce::Rectangle<float> (c.pictureTopLeft.x, c.pictureTopLeft.y, 612.0f, 439.0f));

    // Pixels: the dimmed white, the picture drawn unscaled at exactly that corner (a half-pixel
    // top edge blends two rows, which a whole-pixel placement would not), the two pictures
    // of the buttons at their natural size centred in their buttons. At 200 % the same places,
    // with the pictures of that density.
    const auto dimmedAt = [&c] (int scale)
    {
        // A transparent image filled first with the white beneath and then with the 80 % black
        // layer: the background the overlay draws over.
        juce::Image dimmed (juce::Image::ARGB, c.width * scale, c.height * scale, true);
        juce::Graphics g (dimmed);
        g.fillAll (beneath);
        g.fillAll (juce::Colour (0xCC000000));
        return dimmed;
    };
    const auto dimmed = dimmedAt (1);
    for (const int scale : facts::pictureScales)
    {
        SCOPED_TRACE ("scale " + juce::String (scale));
        const auto rendered = uitest::render (overlay, beneath, scale);
        const auto dimmedAtScale = dimmedAt (scale);
        // At 1x the button's own normal picture, at 2x its denser one, both placed by the 1x
        // rectangle.
        const auto back = scale == 1 ? overlay.getBackButton().getNormalImage() : denseBack (overlay);
        const auto web = scale == 1 ? overlay.getJumpToWebButton().getNormalImage() : denseWebLink (overlay);
        const auto expected = uitest::drawnOver (
            dimmedAtScale,
            [&] (juce::Graphics& g)
            {
                g.drawImage (overlay.getInstructionImage (scale),
                             { c.pictureTopLeft.x, c.pictureTopLeft.y, 612.0f, 439.0f });
                // The 10 x 14 back picture centred in the 30 x 30 button: (30 - 10) / 2 = 10 and
                // (30 - 14) / 2 = 8.
                g.drawImage (back, { 30.0f + 10.0f, 30.0f + 8.0f, 10.0f, 14.0f });
                // The 291 x 8 link picture in the 300 x 30 button: (300 - 291) / 2 = 4.5 rounds
                // down to 4, and (30 - 8) / 2 = 11.
                g.drawImage (
                    web,
                    juce::Rectangle<int> (c.webButton.getX() + 4, c.webButton.getY() + 11, 291, 8).toFloat());
            },
            scale);
        // A difference of one allows for rounding in blending. The comparison covers the overlay's
        // bounds at that scale.
        EXPECT_LE (
            uitest::maxDifference (rendered, expected, uitest::inPixels (overlay.getLocalBounds(), scale)),
            1);
    }
    const auto rendered = uitest::render (overlay, beneath);

    // The same picture rounded onto a whole row: 80.5 + 0.5 becomes row 81.
    const auto rounded = uitest::drawnOver (dimmed,
                                            [&] (juce::Graphics& g)
                                            {
                                                g.drawImageAt (overlay.getInstructionImage(),
                                                               static_cast<int> (c.pictureTopLeft.x),
                                                               static_cast<int> (c.pictureTopLeft.y + 0.5f));
                                            });
    // More than 20 apart somewhere in the picture proves the overlay draws it at the half pixel
    // rather than rounding it to a whole row.
    EXPECT_GT (uitest::maxDifference (rendered, rounded, overlay.getInstructionImageBounds().toNearestInt()),
               20);

    // A pixel near the top right corner, where nothing but the layer is drawn: the dimmed white,
    // an equal grey in all three channels.
    const auto corner = rendered.getPixelAt (c.width - 2, 1);
    EXPECT_NEAR (corner.getRed(), dimmedWhite, 1);
    EXPECT_EQ (corner.getRed(), corner.getGreen());
    EXPECT_EQ (corner.getGreen(), corner.getBlue());
}

// 801 x 601 and 803 x 599 cover odd sizes, where w / 2 and h / 2 round down. 640 x 480 covers a
// window smaller than the usual one.
INSTANTIATE_TEST_SUITE_P (
    InstructionOverlay, OverlayGeometry,
    ::testing::Values (GeometryCase{ 800, 600, { 490, 560, 300, 30 }, { 94.0f, 80.5f } },
                       GeometryCase{ 801, 601, { 491, 561, 300, 30 }, { 94.0f, 80.5f } },
                       GeometryCase{ 803, 599, { 493, 559, 300, 30 }, { 95.0f, 79.5f } },
                       GeometryCase{ 640, 480, { 330, 440, 300, 30 }, { 14.0f, 20.5f } }));

// The expected sizes are the 1x sizes listed in ResourceFacts, and exactly double at 2x.
TEST (InstructionOverlay, PicturesDecodeAtTheirSizes)
{
    InstructionOverlayComponent overlay;
    struct Picture
    {
        const char* name;
        juce::Image image;
        int width, height;
    };
    for (const auto& p : { Picture{ "instruction", overlay.getInstructionImage(), 612, 439 },
                           Picture{ "back", overlay.getBackButton().getNormalImage(), 10, 14 },
                           Picture{ "back over", overlay.getBackButton().getOverImage(), 10, 14 },
                           Picture{ "back down", overlay.getBackButton().getDownImage(), 10, 14 },
                           Picture{ "web", overlay.getJumpToWebButton().getNormalImage(), 291, 8 },
                           Picture{ "web over", overlay.getJumpToWebButton().getOverImage(), 291, 8 },
                           Picture{ "web down", overlay.getJumpToWebButton().getDownImage(), 291, 8 } })
    {
        SCOPED_TRACE (p.name);
        EXPECT_EQ (p.image.getWidth(), p.width);
        EXPECT_EQ (p.image.getHeight(), p.height);
    }
    // And at twice the density, for 200 %.
    for (const auto& p : { Picture{ "instruction 2x", overlay.getInstructionImage (2), 2 * 612, 2 * 439 },
                           Picture{ "back 2x", denseBack (overlay), 2 * 10, 2 * 14 },
                           Picture{ "web 2x", denseWebLink (overlay), 2 * 291, 2 * 8 } })
    {
        SCOPED_TRACE (p.name);
        EXPECT_EQ (p.image.getWidth(), p.width);
        EXPECT_EQ (p.image.getHeight(), p.height);
    }
    // The buttons carry no names.
    EXPECT_TRUE (overlay.getBackButton().getName().isEmpty());
    EXPECT_TRUE (overlay.getJumpToWebButton().getName().isEmpty());
}

// Only fully opaque pixels of the button's own picture are checked: normal shows them in their own
// colours, hover fills them with light grey, and a press with mid grey.
TEST (InstructionOverlay, HoverAndPressFillThePictureShapeWithGrey)
{
    InstructionOverlayComponent overlay;
    overlay.setSize (800, 600);

    struct ButtonCase
    {
        ScaledImageButton& button;
        juce::Point<int> pictureTopLeft; // in the overlay
    };
    struct StateCase
    {
        juce::Button::ButtonState state;
        juce::uint32 fill; // 0: the picture in its own colours
    };
    // (40, 38) is the back button's 30 plus its 10 and 8 offsets. (494, 571) is the web button's
    // (490, 560) plus 4 and 11.
    for (const auto& b : { ButtonCase{ overlay.backButtonForTest(), { 40, 38 } },
                           ButtonCase{ overlay.jumpToWebButtonForTest(), { 494, 571 } } })
    {
        // At 200 % the picture of that density, pixel for pixel at twice the coordinates.
        for (const int scale : facts::pictureScales)
            for (const auto& s : { StateCase{ juce::Button::buttonNormal, 0 },
                                   StateCase{ juce::Button::buttonOver, 0xFFD3D3D3 },
                                   StateCase{ juce::Button::buttonDown, 0xFF808080 } })
            {
                SCOPED_TRACE (juce::String (static_cast<int> (s.state)) + " at " +
                              b.pictureTopLeft.toString() + ", scale " + juce::String (scale));
                const auto picture =
                    scale == 1 ? b.button.getNormalImage() : b.button.getPicturesAt (scale).normal;
                // A 2x picture of any other width would have its pixels compared at the wrong
                // places.
                ASSERT_EQ (picture.getWidth(), b.button.getNormalImage().getWidth() * scale);
                // The state is set before each render, so the previous state's fill cannot carry
                // over.
                b.button.setState (s.state);
                const auto rendered = uitest::render (overlay, beneath, scale);
                int opaquePixels = 0;
                for (int y = 0; y < picture.getHeight(); ++y)
                    for (int x = 0; x < picture.getWidth(); ++x)
                    {
                        const auto own = picture.getPixelAt (x, y);
                        if (own.getAlpha() != 255)
                            continue;
                        ++opaquePixels;
                        const auto shown = rendered.getPixelAt (b.pictureTopLeft.x * scale + x,
                                                                b.pictureTopLeft.y * scale + y);
                        const auto want = s.fill == 0 ? own : juce::Colour (s.fill);
                        ASSERT_LE (uitest::channelDistance (shown, want), 1)
                            << "picture pixel " << x << ", " << y;
                    }
                // More than five opaque pixels, so the loop cannot pass by checking almost
                // nothing.
                EXPECT_GT (opaquePixels, 5);
            }
    }
}

TEST (InstructionOverlay, BackButtonCallsOnBackAndWebLinkOpensTheAddressOncePerClick)
{
    InstructionOverlayComponent overlay;
    overlay.setSize (800, 600);
    overlay.setVisible (true);
    std::vector<juce::URL> opened;
    // The overlay opens the address through this function, so the test records the URLs instead of
    // starting a browser.
    overlay.openInBrowser = [&opened] (const juce::URL& url) { opened.push_back (url); };

    // Without an owner's callback the back button does nothing.
    uitest::click (overlay.backButtonForTest());
    EXPECT_TRUE (overlay.isVisible());

    int backs = 0;
    overlay.onBack = [&backs] { ++backs; };
    uitest::click (overlay.backButtonForTest());
    EXPECT_EQ (backs, 1);
    EXPECT_TRUE (opened.empty());

    uitest::click (overlay.jumpToWebButtonForTest());
    uitest::click (overlay.jumpToWebButtonForTest());
    ASSERT_EQ (opened.size(), 2u);
    EXPECT_EQ (opened[0].toString (true), InstructionOverlayComponent::webAddress().toString (true));
    EXPECT_EQ (backs, 1);
    // Two clicks give two openings of the same address, the back count stays at one, and the
    // overlay stays visible.
    EXPECT_TRUE (overlay.isVisible()) << "the layer stays up after the link";
}

// The address must be a bare https host, with no path and no query parameters.
TEST (InstructionOverlay, WebAddressIsHttpsWithAHostOnly)
{
    const auto url = InstructionOverlayComponent::webAddress();
    EXPECT_TRUE (url.isWellFormed());
    EXPECT_EQ (url.getScheme(), "https");
    EXPECT_FALSE (url.getDomain().isEmpty());
    EXPECT_TRUE (url.getSubPath().isEmpty());
    EXPECT_TRUE (url.getParameterNames().isEmpty());
}

// The overlay covers the whole window, so clicks over the button beneath and on empty parts of the
// overlay land on the overlay itself.
TEST (InstructionOverlay, ClicksOutsideTheButtonsStayOnTheLayer)
{
    juce::Component window;
    juce::TextButton beneathButton;
    InstructionOverlayComponent overlay;
    window.setSize (800, 600);
    window.setVisible (true);
    window.addAndMakeVisible (beneathButton);
    window.addAndMakeVisible (overlay);
    // Placed so that (450, 320) lies inside the button beneath the overlay.
    beneathButton.setBounds (400, 300, 100, 40);
    overlay.setBounds (window.getLocalBounds());

    struct HitCase
    {
        juce::Point<int> where;
        const juce::Component* receiver;
    };
    for (const auto& h : { HitCase{ { 450, 320 }, &overlay }, HitCase{ { 5, 5 }, &overlay },
                           HitCase{ { 45, 45 }, &overlay.getBackButton() },
                           HitCase{ { 31, 31 }, &overlay.getBackButton() }, // clear part of the picture
                           HitCase{ { 640, 575 }, &overlay.getJumpToWebButton() } })
        EXPECT_EQ (window.getComponentAt (h.where), h.receiver) << h.where.toString();

    // Once the overlay is hidden, the same point reaches the button beneath it.
    overlay.setVisible (false);
    EXPECT_EQ (window.getComponentAt (juce::Point<int> (450, 320)), &beneathButton);
}
} // namespace
