#include "MainComponent.h"
#include "UiTestSupport.h"

namespace
{
class MainView : public ::testing::Test
{
protected:
    MainView()
    {
        view.setSize (800, 600);
        view.setVisible (true);
    }

    bool overlayInFront() const
    {
        return view.getChildComponent (view.getNumChildComponents() - 1) == &view.getInstructionOverlay();
    }

    MainComponent view;
};

TEST_F (MainView, StartsUnconnectedWithTheLampLitAndTheOverlayHidden)
{
    EXPECT_EQ (view.getStatusPanel().getBounds(), juce::Rectangle<int> (0, 0, 800, 600));
    EXPECT_EQ (view.getInstructionOverlay().getBounds(), juce::Rectangle<int> (0, 0, 800, 600));
    EXPECT_TRUE (view.getStatusPanel().isVisible());
    EXPECT_FALSE (view.getInstructionOverlay().isVisible());
    EXPECT_TRUE (overlayInFront()) << "added last, so in front of the panel once shown";
    EXPECT_EQ (view.getStatusPanel().getDisplayState(), DisplayState::unconnected);
    EXPECT_TRUE (view.getStatusPanel().isPedalLightOn());
    EXPECT_TRUE (view.getPlayer().isPedalOnRequested());

    // All three panel callbacks are set; the update one does nothing until the link takes it.
    EXPECT_TRUE (view.getStatusPanel().onUpdateClicked);
    EXPECT_TRUE (view.getStatusPanel().onPedalSwitchClicked);
    EXPECT_TRUE (view.getStatusPanel().onInstructionClicked);
    EXPECT_TRUE (view.getInstructionOverlay().onBack);
    view.getStatusPanel().setDisplayState (DisplayState::connected);
    uitest::click (view.getStatusPanel().updateButtonForTest());
    EXPECT_EQ (view.getStatusPanel().getDisplayState(), DisplayState::connected);
}

TEST_F (MainView, HotSpotShowsTheOverlayInFrontInEveryStateAndBackHidesIt)
{
    const auto hotSpot = uitest::centreOf (view.getStatusPanel().getInstructionButton());
    const auto updateButton = uitest::centreOf (view.getStatusPanel().getUpdateButton());

    for (int state : { 0, 1, 2, 3, 4 })
    {
        SCOPED_TRACE (state);
        view.getStatusPanel().setDisplayState (static_cast<DisplayState> (state));
        // Whatever has been raised since, showing puts the layer in front of it.
        view.getStatusPanel().toFront (false);
        ASSERT_EQ (view.getComponentAt (hotSpot), &view.getStatusPanel().getInstructionButton());

        uitest::click (view.getStatusPanel().instructionButtonForTest());
        EXPECT_TRUE (view.getInstructionOverlay().isVisible());
        EXPECT_TRUE (overlayInFront());
        // The layer takes the clicks meant for the panel beneath it.
        EXPECT_EQ (view.getComponentAt (hotSpot), &view.getInstructionOverlay());
        EXPECT_EQ (view.getComponentAt (updateButton), &view.getInstructionOverlay());
        EXPECT_EQ (view.getComponentAt (uitest::centreOf (view.getStatusPanel().getPedalSwitchButton())),
                   &view.getInstructionOverlay());

        uitest::click (view.getInstructionOverlay().backButtonForTest());
        EXPECT_FALSE (view.getInstructionOverlay().isVisible());
        EXPECT_EQ (view.getComponentAt (hotSpot), &view.getStatusPanel().getInstructionButton());
    }
}

TEST_F (MainView, ShowingOrHidingTwiceChangesNothing)
{
    uitest::click (view.getStatusPanel().instructionButtonForTest());
    view.getStatusPanel().onInstructionClicked();
    EXPECT_TRUE (view.getInstructionOverlay().isVisible());
    EXPECT_TRUE (overlayInFront());

    view.getInstructionOverlay().onBack();
    view.getInstructionOverlay().onBack();
    EXPECT_FALSE (view.getInstructionOverlay().isVisible());
}

TEST_F (MainView, OverlayDimsTheWholeWindowAndUpdatesGoOnBeneathIt)
{
    view.getStatusPanel().setDisplayState (DisplayState::updating);
    const auto panelOnly = uitest::render (view);
    uitest::click (view.getStatusPanel().instructionButtonForTest());
    const auto dimmed = uitest::render (view);

    // A corner far from every picture: the panel's pixel at 20 % brightness.
    const auto before = panelOnly.getPixelAt (790, 300);
    const auto after = dimmed.getPixelAt (790, 300);
    EXPECT_NEAR (after.getRed(), before.getRed() * 0.2, 1.5);
    EXPECT_NEAR (after.getGreen(), before.getGreen() * 0.2, 1.5);
    EXPECT_NEAR (after.getBlue(), before.getBlue() * 0.2, 1.5);

    // The ring keeps following the transfer under the layer and shows it once it is closed.
    view.getStatusPanel().setProgress (0.5f);
    uitest::click (view.getInstructionOverlay().backButtonForTest());
    const juce::Point<int> ringRight (536 + 30 + 24, 450 + 30);
    EXPECT_TRUE (uitest::isRingGreen (uitest::render (view).getPixelAt (ringRight.x, ringRight.y)));
}

TEST_F (MainView, FootswitchTogglesPlayerAndLampAndTwoClicksRestoreThem)
{
    const juce::Point<int> lampCentre (216 + 43, 268 + 43);
    const auto litPixel = uitest::render (view).getPixelAt (lampCentre.x, lampCentre.y);

    struct Expected
    {
        bool pedalOn;
    };
    for (const auto& e : { Expected{ false }, Expected{ true } })
    {
        SCOPED_TRACE (e.pedalOn);
        {
            // The probe stands in for the panel's drawing while it counts: render without it.
            uitest::RepaintProbe probe (view.getStatusPanel());
            uitest::click (view.getStatusPanel().pedalSwitchButtonForTest());
            EXPECT_GE (probe.wholeRepaints(), 1);
        }
        EXPECT_EQ (view.getPlayer().isPedalOnRequested(), e.pedalOn);
        EXPECT_EQ (view.getStatusPanel().isPedalLightOn(), e.pedalOn);
        const auto pixel = uitest::render (view).getPixelAt (lampCentre.x, lampCentre.y);
        if (e.pedalOn)
            EXPECT_EQ (pixel, litPixel);
        else
            EXPECT_GT (uitest::channelDistance (pixel, litPixel), 30);
    }
}

TEST_F (MainView, FootswitchAndUpdateButtonDoNotReactBeneathTheOverlay)
{
    int updates = 0;
    view.getStatusPanel().onUpdateClicked = [&updates] { ++updates; };
    view.getStatusPanel().setDisplayState (DisplayState::connected);
    uitest::click (view.getStatusPanel().instructionButtonForTest());

    // What the mouse reaches is the layer, which does nothing with a click.
    for (const auto* beneath :
         { static_cast<const juce::Component*> (&view.getStatusPanel().getPedalSwitchButton()),
           static_cast<const juce::Component*> (&view.getStatusPanel().getUpdateButton()) })
    {
        auto* receiver = view.getComponentAt (uitest::centreOf (*beneath));
        EXPECT_EQ (receiver, &view.getInstructionOverlay());
        EXPECT_EQ (dynamic_cast<juce::Button*> (receiver), nullptr);
    }
    EXPECT_EQ (updates, 0);
    EXPECT_TRUE (view.getStatusPanel().isPedalLightOn());
    EXPECT_TRUE (view.getPlayer().isPedalOnRequested());
}

TEST_F (MainView, PaintFillsWithTheWindowBackgroundColour)
{
    view.getStatusPanel().setVisible (false);
    const auto pixel = uitest::render (view, juce::Colours::magenta).getPixelAt (400, 300);
    EXPECT_EQ (pixel, view.getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}
} // namespace

namespace
{
// Tab's order is the view's, not the framework's (which would go top to bottom over every
// child, also the panel's controls beneath the open overlay). Focus itself needs a window on
// the screen, so the end-to-end tests press the keys; here the order is checked as Tab and
// Shift+Tab ask the traverser for it.
TEST_F (MainView, TabGoesRoundTheControlsInFrontOnly)
{
    auto& panel = view.getStatusPanel();
    auto& overlay = view.getInstructionOverlay();
    const auto traverser = view.createKeyboardFocusTraverser();
    ASSERT_NE (traverser, nullptr);

    struct Case
    {
        const char* name;
        DisplayState state;
        bool overlayOpen;
        std::vector<juce::Component*> order;
    };
    const Case cases[] = {
        { "connected",
          DisplayState::connected,
          false,
          { &panel.updateButtonForTest(), &panel.pedalSwitchButtonForTest(),
            &panel.instructionButtonForTest() } },
        { "failed",
          DisplayState::failed,
          false,
          { &panel.updateButtonForTest(), &panel.pedalSwitchButtonForTest(),
            &panel.instructionButtonForTest() } },
        // A disabled or hidden update button is passed over.
        { "unconnected",
          DisplayState::unconnected,
          false,
          { &panel.pedalSwitchButtonForTest(), &panel.instructionButtonForTest() } },
        { "updating",
          DisplayState::updating,
          false,
          { &panel.pedalSwitchButtonForTest(), &panel.instructionButtonForTest() } },
        // The overlay's two buttons only, whatever the panel shows beneath it.
        { "overlay",
          DisplayState::connected,
          true,
          { &overlay.backButtonForTest(), &overlay.jumpToWebButtonForTest() } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        panel.setDisplayState (c.state);
        overlay.setVisible (c.overlayOpen);
        EXPECT_EQ (traverser->getAllComponents (&view), c.order);

        // From the view itself (no ring yet) Tab goes to the first, Shift+Tab to the last.
        EXPECT_EQ (traverser->getNextComponent (&view), c.order.front());
        EXPECT_EQ (traverser->getPreviousComponent (&view), c.order.back());
        // Round and round, both ways.
        for (size_t i = 0; i < c.order.size(); ++i)
        {
            const auto next = c.order[(i + 1) % c.order.size()];
            const auto previous = c.order[(i + c.order.size() - 1) % c.order.size()];
            EXPECT_EQ (traverser->getNextComponent (c.order[i]), next) << i;
            EXPECT_EQ (traverser->getPreviousComponent (c.order[i]), previous) << i;
        }
        // A focused control that goes away hands the focus back to the view, not to a neighbour.
        EXPECT_EQ (traverser->getDefaultComponent (&panel), nullptr);
    }

    // Every child's Tab goes through this order: the view is the keyboard focus container.
    EXPECT_TRUE (view.isKeyboardFocusContainer());
    EXPECT_EQ (panel.findKeyboardFocusContainer(), &view);
    EXPECT_EQ (overlay.getBackButton().findKeyboardFocusContainer(), &view);
}
} // namespace
