// Renders the window content in every display state, and with the instruction layer, into
// PNG files for a person to look at, each at 100 % and at 200 % ("name@2x.png"):
// ui_shots <folder>

#include "MainComponent.h"

#include <iostream>

namespace
{
// Renders at scale times the layout size, with the scale as a transform so that the view still
// draws in its own units, then writes a PNG whose name gets "@2x" for scale 2. Prints the outcome
// either way and returns whether the file opened and the encoding succeeded.
bool saveAt (MainComponent& view, const juce::File& folder, const juce::String& name, int scale)
{
    juce::Image image (juce::Image::ARGB, view.getWidth() * scale, view.getHeight() * scale, true);
    {
        // The Graphics is scoped so that it no longer draws into the image by the time the image
        // is encoded.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (static_cast<float> (scale)));
        view.paintEntireComponent (g, true);
    }
    const auto file =
        folder.getChildFile (name + (scale == 1 ? "" : "@" + juce::String (scale) + "x") + ".png");
    // The old file is deleted because FileOutputStream appends to an existing file, which would
    // leave the new PNG after the old bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    const bool written = out.openedOk() && png.writeImageToStream (image, out);
    std::cout << (written ? "wrote " : "FAILED ") << file.getFullPathName() << "\n";
    return written;
}

bool save (MainComponent& view, const juce::File& folder, const juce::String& name)
{
    // The 1x result is stored first so that the 2x file is written even when the 1x one fails;
    // otherwise && could skip the second call.
    const bool oneX = saveAt (view, folder, name, 1);
    return saveAt (view, folder, name, 2) && oneX;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: ui_shots <folder>\n";
        return 2;
    }
    // Must exist before MainComponent is built, since components and fonts need the framework set
    // up.
    juce::ScopedJuceInitialiser_GUI juceGui;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // A folder that cannot be made shows up as FAILED lines from the saves.
    folder.createDirectory();

    MainComponent view;
    view.setSize (800, 600);
    auto& panel = view.getStatusPanel();
    // Every shot is combined with &=, so one failure gives exit code 1 while the later shots are
    // still taken.
    bool ok = true;

    ok &= save (view, folder, "0-unconnected");
    panel.setDisplayState (DisplayState::connected);
    ok &= save (view, folder, "1-connected");
    panel.updateButtonForTest().setState (juce::Button::buttonOver);
    ok &= save (view, folder, "1-connected-hover");
    // The button is reset by hand so that the later shots show it in its normal state.
    panel.updateButtonForTest().setState (juce::Button::buttonNormal);
    panel.setDisplayState (DisplayState::updating);
    panel.setProgress (0.42f);
    ok &= save (view, folder, "2-updating-42");
    panel.setDisplayState (DisplayState::finished);
    panel.setProgress (1.0f);
    ok &= save (view, folder, "3-finished");
    panel.setDisplayState (DisplayState::failed);
    ok &= save (view, folder, "4-failed");
    panel.setPedalLight (false);
    panel.setDisplayState (DisplayState::connected);
    ok &= save (view, folder, "1-connected-lamp-off");
    // The lamp is lit again so that the overlay shot shows the pedal as it normally appears.
    panel.setPedalLight (true);
    panel.setDisplayState (DisplayState::updating);
    panel.setProgress (0.73f);
    view.getInstructionOverlay().setVisible (true);
    // false brings the overlay above its siblings without taking keyboard focus.
    view.getInstructionOverlay().toFront (false);
    ok &= save (view, folder, "5-overlay-while-updating");
    view.getInstructionOverlay().backButtonForTest().setState (juce::Button::buttonOver);
    view.getInstructionOverlay().jumpToWebButtonForTest().setState (juce::Button::buttonDown);
    ok &= save (view, folder, "5-overlay-hover-back-pressed-link");
    return ok ? 0 : 1;
}
