#include "ScreenReaderBridge.h"

#include "AtkTree.h"
#include "AtspiSession.h"
#include "JuceTreeSource.h"

namespace atspi
{

struct ScreenReaderBridge::Parts
{
    Parts (juce::Component& window, const juce::String& applicationName)
        : source (window)
        , tree (source, applicationName.toStdString())
    {
    }

    JuceTreeSource source;
    AtkTree tree;
    std::unique_ptr<AtspiSession> session; // last: it goes first, while the tree still answers
};

std::unique_ptr<ScreenReaderBridge> ScreenReaderBridge::startFor (juce::Component& window,
                                                                  const juce::String& applicationName)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!AtspiSession::sessionBusExpected())
        return nullptr;
    auto parts = std::make_unique<Parts> (window, applicationName);
    // Read before the bridge registers, so that a reader's first look finds the window.
    parts->tree.refresh();
    parts->session =
        AtspiSession::start (parts->tree, "JUCE", juce::SystemStats::getJUCEVersion().toStdString());
    if (parts->session == nullptr)
        return nullptr;
    return std::unique_ptr<ScreenReaderBridge> (new ScreenReaderBridge (std::move (parts)));
}

ScreenReaderBridge::ScreenReaderBridge (std::unique_ptr<Parts> partsToRun)
    : parts (std::move (partsToRun))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    startTimer (pumpIntervalMs);
}

ScreenReaderBridge::~ScreenReaderBridge()
{
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

bool ScreenReaderBridge::isRunning() const
{
    return parts != nullptr && parts->session->getState() == AtspiSession::State::running;
}

void ScreenReaderBridge::timerCallback()
{
    const auto wasRunning = isRunning();
    parts->session->pump();
    if (parts->session->getState() == AtspiSession::State::gaveUp)
    {
        // No accessibility bus: nothing of the bridge stays.
        stopTimer();
        juce::Desktop::getInstance().removeFocusChangeListener (this);
        parts.reset();
        return;
    }
    if (!isRunning())
        return;
    parts->tree.runRequestedActions();
    if (!wasRunning || ++pumpsSinceRefresh >= pumpsPerRefresh)
    {
        pumpsSinceRefresh = 0;
        parts->tree.refresh();
        parts->session->pump();
    }
}

void ScreenReaderBridge::globalFocusChanged (juce::Component*)
{
    // A reader speaks the newly focused control at once, not at the next regular read.
    if (!isRunning())
        return;
    parts->tree.refresh();
    parts->session->pump();
}

} // namespace atspi
