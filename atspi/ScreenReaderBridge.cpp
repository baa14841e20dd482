#include "ScreenReaderBridge.h"

#include "AtkTree.h"
#include "AtspiSession.h"
#include "JuceTreeSource.h"
#include "XKeyEvents.h"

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
    std::unique_ptr<AtspiSession> session; // it goes before the tree, which still answers then
    std::unique_ptr<XKeyEvents> keys;      // set once on the bus; last: it goes first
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

void ScreenReaderBridge::announce (const juce::String& text)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The same words twice in a row are said once (a status, then the window's focus asking for
    // the same status again before either was said).
    if (parts != nullptr && (announcements.empty() || announcements.back() != text.toStdString()))
        announcements.push_back (text.toStdString());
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
        announcements.clear();
        return;
    }
    if (!isRunning())
        return;
    if (!wasRunning)
        parts->keys = std::make_unique<XKeyEvents> ([session = parts->session.get()] (const KeyEvent& key)
                                                    { return session->keyEvent (key); });
    parts->tree.runRequestedActions();
    if (!wasRunning || ++pumpsSinceRefresh >= pumpsPerRefresh)
    {
        pumpsSinceRefresh = 0;
        parts->tree.refresh();
        // atk-bridge learns from the registry which events readers listen to only after it has
        // started, and sends none before: what is said waits for the first regular read.
        if (wasRunning)
            speak();
        parts->session->pump();
    }
}

void ScreenReaderBridge::speak()
{
    if (!listenedTo)
    {
        // The window was active before a reader could hear it become so.
        parts->tree.announceActiveWindows();
        listenedTo = true;
    }
    for (const auto& text : announcements)
        parts->tree.announce (text);
    announcements.clear();
}

void ScreenReaderBridge::globalFocusChanged (juce::Component*)
{
    // A reader speaks the newly focused control at once, not at the next regular read.
    if (!isRunning())
        return;
    parts->tree.refresh();
    // A status said on the way, after the window or the control that became focused.
    if (listenedTo)
        speak();
    parts->session->pump();
}

} // namespace atspi
