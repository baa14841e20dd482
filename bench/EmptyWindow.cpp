// The floor for the updater's idle CPU: a JUCE window of the same size, built with the same JUCE
// library and settings, that does nothing at all. The link benchmark runs it beside the updater.

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
constexpr int windowWidth = 800; // the updater's window
constexpr int windowHeight = 600;

class EmptyWindow final : public juce::DocumentWindow
{
public:
    EmptyWindow()
        : DocumentWindow ("empty", juce::Colours::black, DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        auto* content = new juce::Component();
        content->setSize (windowWidth, windowHeight);
        setContentOwned (content, true);
        setResizable (false, false);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

class EmptyApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "empty-window"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override { window = std::make_unique<EmptyWindow>(); }
    void shutdown() override { window.reset(); }
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<EmptyWindow> window;
};
} // namespace

START_JUCE_APPLICATION (EmptyApplication)
