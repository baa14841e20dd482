// The text the view sets at run time is drawn in the panel's family (the embedded SemiBold), not
// in whatever default sans the desktop has: the status line, the instructions' note and the
// ring's percentage, each compared with the same text drawn in either typeface.

#include "CaseName.h"
#include "InstructionOverlayComponent.h"
#include "UIComponent.h"
#include "UiTestSupport.h"

#include <functional>
#include <ostream>

namespace
{
struct TextCase
{
    const char* name;
    // Sets the text on a fresh component of the right size and renders it; also says where the
    // text goes and how the component draws it there.
    std::function<juce::Image (const std::function<juce::Font (float)>& drawExpected, juce::Image& expected,
                               juce::Rectangle<int>& area)>
        run;
};

// Draws text as a component's paintOverChildren does, over a copy of the component rendered
// without it.
juce::Image textOver (const juce::Image& without, juce::Colour colour, const juce::Font& font,
                      const juce::String& text, juce::Rectangle<int> area, juce::Justification justification,
                      int lines, float minimumScale)
{
    return uitest::drawnOver (without,
                              [&] (juce::Graphics& g)
                              {
                                  g.setColour (colour);
                                  g.setFont (font);
                                  g.drawFittedText (text, area, justification, lines, minimumScale);
                              });
}

const TextCase cases[] = {
    { "status line",
      [] (const auto& fontOfHeight, juce::Image& expected, juce::Rectangle<int>& area)
      {
          UIComponent panel;
          panel.setSize (800, 600);
          const auto without = uitest::render (panel);
          const juce::String line ("Plug the pedal in");
          panel.setStatusNote (line, line);
          area = panel.getStatusNoteArea();
          expected = textOver (without, juce::Colour (UIComponent::statusNoteColour),
                               fontOfHeight (UIComponent::statusNoteFontHeight), line, area,
                               juce::Justification::centredTop, 2, 1.0f);
          return uitest::render (panel);
      } },
    { "instructions' note",
      [] (const auto& fontOfHeight, juce::Image& expected, juce::Rectangle<int>& area)
      {
          InstructionOverlayComponent overlay;
          overlay.setSize (800, 600);
          const auto without = uitest::render (overlay);
          const juce::String help ("Unplug the pedal and plug it in again.");
          overlay.setHelpText (help);
          area = overlay.getHelpTextArea();
          expected = textOver (without, juce::Colour (InstructionOverlayComponent::textColour),
                               fontOfHeight (InstructionOverlayComponent::textHeight), help, area,
                               juce::Justification::centredLeft, 5, 1.0f);
          return uitest::render (overlay);
      } },
    { "ring percentage",
      [] (const auto& fontOfHeight, juce::Image& expected, juce::Rectangle<int>& area)
      {
          ProgressBar ring;
          ring.setSize (60, 60);
          ring.setProgress (0.5f);
          area = { 11, 22, 38, 16 };
          // The ring without its text, then the text as the ring sets it: radius 24.75.
          const auto radius = 30.0f - ProgressBar::strokeWidth * 0.5f - ProgressBar::edgeGap;
          const auto rendered = uitest::render (ring);
          auto without = rendered.createCopy();
          {
              juce::Graphics g (without);
              g.setColour (juce::Colours::black);
              g.fillEllipse (juce::Rectangle<float> (42.0f, 42.0f).withCentre ({ 30.0f, 30.0f }));
          }
          expected = textOver (without, juce::Colour (ProgressBar::arcColour),
                               fontOfHeight (radius * ProgressBar::textHeightPerRadius), "50%",
                               { 0, 0, 60, 60 }, juce::Justification::centred, 1, 0.0f);
          return rendered;
      } },
};

class RunTimeText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P (RunTimeText, IsSetInThePanelsFamilyNotTheDesktopsDefault)
{
    const auto typeface = textFont::load();
    ASSERT_NE (typeface, nullptr);
    ASSERT_EQ (typeface->getName(), "Montserrat");

    juce::Image inPanelFace, inDefaultFace;
    juce::Rectangle<int> area;
    const auto rendered = GetParam().run (
        [&typeface] (float height)
        {
            return juce::Font (juce::FontOptions (typeface).withHeight (height).withMetricsKind (
                juce::TypefaceMetricsKind::legacy));
        },
        inPanelFace, area);
    GetParam().run (
        [] (float height) {
            return juce::Font (
                juce::FontOptions (height).withMetricsKind (juce::TypefaceMetricsKind::legacy));
        },
        inDefaultFace, area);

    EXPECT_LE (uitest::maxDifference (rendered, inPanelFace, area), 1);
    EXPECT_GT (uitest::countDifferent (inPanelFace, inDefaultFace, area, 40), 20)
        << "the two typefaces must look different here for this check to mean anything";
}

INSTANTIATE_TEST_SUITE_P (View, RunTimeText, ::testing::ValuesIn (cases));
} // namespace
