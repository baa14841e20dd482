#include "ScreenReaderBridge.h"

#include "AtkTree.h"
#include "AtspiSession.h"
#include "JuceTreeSource.h"
#include "MainContextWakes.h"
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
    std::unique_ptr<AtspiSession> session;   // it goes before the tree, which still answers then
    std::unique_ptr<XKeyEvents> keys;        // set once on the bus
    std::unique_ptr<MainContextWakes> wakes; // last: it goes first, and no wake comes after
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
    return std::unique_ptr<ScreenReaderBridge> (new ScreenReaderBridge (window, std::move (parts)));
}

ScreenReaderBridge::ScreenReaderBridge (juce::Component& windowToRead, std::unique_ptr<Parts> partsToRun)
    : parts (std::move (partsToRun))
    , window (windowToRead)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    window.addComponentListener (this);
    parts->wakes = std::make_unique<MainContextWakes> ([this] { woken(); });
    // The session bus's answer wakes the bridge through the context; this, its silence.
    startTimer (AtspiSession::answerTimeoutMs + refreshIntervalMs);
    serve();
}

ScreenReaderBridge::~ScreenReaderBridge()
{
    stopTimer();
    window.removeComponentListener (this);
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
    keepReading();
}

void ScreenReaderBridge::serve()
{
    parts->session->pump();
    parts->wakes->watch();
}

void ScreenReaderBridge::woken()
{
    parts->session->pump();
    if (parts->session->getState() == AtspiSession::State::gaveUp)
    {
        // No accessibility bus: nothing of the bridge stays.
        stop();
        return;
    }
    if (!isRunning())
    {
        parts->wakes->watch();
        return;
    }
    if (!wasRunning)
    {
        wasRunning = true;
        parts->keys = std::make_unique<XKeyEvents> (
            [this, session = parts->session.get()] (const KeyEvent& key)
            {
                const bool consumed = session->keyEvent (key);
                // The listener's round trip may have read bus traffic it left queued.
                parts->wakes->wakeSoon();
                return consumed;
            });
        // Read before a reader can ask; said only from the first regular read on, see speak().
        parts->tree.refresh();
        quietReads = 0;
        stopTimer();
        startTimer (refreshIntervalMs);
    }
    // A button a reader pressed changes the window.
    if (parts->tree.runRequestedActions())
        keepReading();
    parts->wakes->watch();
}

void ScreenReaderBridge::timerCallback()
{
    if (!isRunning())
    {
        // Still asking: the answer's deadline has passed.
        woken();
        return;
    }
    read (true);
}

void ScreenReaderBridge::keepReading()
{
    // Not at once: a reader that pressed a button still asks about it when the call returns,
    // and a read now would already have let go of a button the press hid.
    quietReads = 0;
    if (isRunning() && !isTimerRunning())
        startTimer (refreshIntervalMs);
}

void ScreenReaderBridge::read (bool regular)
{
    const bool changed = parts->tree.refresh();
    // atk-bridge learns from the registry which events readers listen to only after it has
    // started, and sends none before: what is said waits for the first regular read.
    if (regular || listenedTo)
        speak();
    serve();
    quietReads = changed || parts->tree.showsValue() ? 0 : quietReads + 1;
    if (quietReads >= quietReadsBeforeRest)
        stopTimer();
    else if (!isTimerRunning())
        // Not restarted when running: that would put off the first regular read.
        startTimer (refreshIntervalMs);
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
    if (isRunning())
        read (false);
}

void ScreenReaderBridge::componentMovedOrResized (juce::Component&, bool, bool)
{
    keepReading();
}

void ScreenReaderBridge::componentVisibilityChanged (juce::Component&)
{
    keepReading();
}

void ScreenReaderBridge::stop()
{
    stopTimer();
    window.removeComponentListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    parts.reset();
    announcements.clear();
}

} // namespace atspi
