#include "Recordings.h"

#include "Artwork.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace assetgen
{
namespace
{
constexpr double sampleRate = recordingSampleRate;
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr int strings = 6;
constexpr int bars = 8;
constexpr int eighthsPerBar = 8;
constexpr double framesPerBar = (double) recordingFrames / bars;
constexpr double framesPerEighth = framesPerBar / eighthsPerBar;

double midiToHertz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

// One guitar string: an extended Karplus-Strong loop. A delay line one period long, a one-pole
// low-pass for the string's losses (high partials die first), a first-order all-pass for the
// fraction of a sample the period needs, and a loop gain set from the note's ring time.
class PluckedString
{
public:
    void pluck (int note, float velocity, Random& random)
    {
        const double f0 = midiToHertz (note);
        const double omega = twoPi * f0 / sampleRate;

        // Lower strings ring longer.
        const double ringSeconds = juce::jmap ((double) note, 40.0, 76.0, 4.5, 2.2);
        const double damping = 0.42; // low-pass pole: how fast the high partials die

        const double lowPassDelay =
            std::atan2 (damping * std::sin (omega), 1.0 - damping * std::cos (omega)) / omega;
        const double remaining = sampleRate / f0 - lowPassDelay;
        length = (int) std::floor (remaining - 0.5);
        const double fraction = remaining - length; // within [0.5, 1.5): a stable, accurate all-pass
        allPassCoefficient = (float) ((1.0 - fraction) / (1.0 + fraction));
        lowPassPole = (float) damping;

        const double lowPassGainAtF0 =
            (1.0 - damping) / std::sqrt (1.0 - 2.0 * damping * std::cos (omega) + damping * damping);
        loopGain = (float) (std::pow (10.0, -3.0 / (ringSeconds * f0)) / lowPassGainAtF0);

        // The excitation: a burst of noise one period long, darker when plucked softly, with a
        // notch comb for where along the string the pick struck it.
        line.assign ((size_t) length, 0.0f);
        std::vector<float> burst ((size_t) length);
        // Two one-pole low-passes in a row, cut-off from about 1.5 kHz (soft) to 3 kHz (hard).
        const float darkness = 0.8f - 0.28f * velocity;
        float smooth = 0.0f, smoother = 0.0f;

        for (auto& sample : burst)
        {
            smooth = darkness * smooth + (1.0f - darkness) * random.nextBipolar();
            smoother = darkness * smoother + (1.0f - darkness) * smooth;
            sample = smoother;
        }

        const int pickOffset =
            juce::jmax (1, (int) std::round (length * (0.11 + 0.06 * random.nextDouble())));
        float mean = 0.0f;

        for (int i = 0; i < length; ++i)
        {
            const float earlier = i >= pickOffset ? burst[(size_t) (i - pickOffset)] : 0.0f;
            line[(size_t) i] = burst[(size_t) i] - earlier;
            mean += line[(size_t) i];
        }

        mean /= (float) length;
        float peak = 1.0e-6f;

        for (auto& sample : line)
        {
            sample -= mean;
            peak = juce::jmax (peak, std::abs (sample));
        }

        const float level = velocity * velocity * 0.6f / peak;

        for (auto& sample : line)
            sample *= level;

        position = 0;
        lowPassState = allPassIn = allPassOut = 0.0f;
        fadeGain = 1.0f;
        fadeStep = 0.0f;
        sounding = true;
    }

    // A fretting finger lifting or the pick landing again: the string falls silent quickly.
    void damp (int fadeFrames)
    {
        if (sounding)
            fadeStep = 1.0f / (float) juce::jmax (1, fadeFrames);
    }

    bool isSounding() const { return sounding; }

    float next()
    {
        if (!sounding)
            return 0.0f;

        const float out = line[(size_t) position];
        lowPassState = (1.0f - lowPassPole) * out + lowPassPole * lowPassState;
        const float shifted = allPassCoefficient * lowPassState + allPassIn - allPassCoefficient * allPassOut;
        allPassIn = lowPassState;
        allPassOut = shifted;
        line[(size_t) position] = loopGain * shifted;
        position = position + 1 == length ? 0 : position + 1;

        const float result = out * fadeGain;

        if (fadeStep > 0.0f)
        {
            fadeGain -= fadeStep;

            if (fadeGain <= 0.0f)
                sounding = false;
        }

        return result;
    }

private:
    std::vector<float> line;
    int length = 0, position = 0;
    float allPassCoefficient = 0.0f, lowPassPole = 0.0f, loopGain = 0.0f;
    float lowPassState = 0.0f, allPassIn = 0.0f, allPassOut = 0.0f;
    float fadeGain = 1.0f, fadeStep = 0.0f;
    bool sounding = false;
};

// Each string keeps ringing until it is plucked again or its note changes with the chord. On a
// new pluck the old vibration is stopped over a few milliseconds, as the pick would.
class Guitar
{
public:
    void pluck (int string, int note, float velocity, Random& random)
    {
        auto& slot = voices[(size_t) string];
        slot.current = 1 - slot.current;
        slot.voice[(size_t) (1 - slot.current)].damp (pickDampFrames);
        slot.voice[(size_t) slot.current].pluck (note, velocity, random);
        slot.note = note;
    }

    void damp (int string)
    {
        auto& slot = voices[(size_t) string];
        slot.voice[0].damp (fretDampFrames);
        slot.voice[1].damp (fretDampFrames);
        slot.note = -1;
    }

    int ringingNote (int string) const { return voices[(size_t) string].note; }

    // One stereo frame: low strings a little to the left, high ones to the right.
    void next (float& left, float& right)
    {
        left = right = 0.0f;

        for (int s = 0; s < strings; ++s)
        {
            auto& slot = voices[(size_t) s];
            const float sample = slot.voice[0].next() + slot.voice[1].next();
            const float pan = -0.3f + 0.12f * (float) s; // -1 left .. +1 right
            const float angle = (pan + 1.0f) * juce::MathConstants<float>::pi / 4.0f;
            left += sample * std::cos (angle);
            right += sample * std::sin (angle);
        }
    }

private:
    static constexpr int pickDampFrames = 220;  // 5 ms
    static constexpr int fretDampFrames = 1300; // 30 ms

    struct Slot
    {
        std::array<PluckedString, 2> voice;
        int current = 0;
        int note = -1;
    };

    std::array<Slot, strings> voices;
};

// Notes per string, low E to high E; -1 is a string the chord leaves out.
using Voicing = std::array<int, strings>;

struct Chord
{
    Voicing notes;
    int rootString;
};

const Chord cMajor7{ { -1, 48, 52, 55, 59, 64 }, 1 };
const Chord aMinor7{ { -1, 45, 52, 55, 60, 64 }, 1 };
const Chord fMajor7{ { 41, -1, 53, 57, 60, 64 }, 0 };
const Chord gMajor{ { 43, 47, 50, 55, 59, 67 }, 0 };
const Chord eMinor7{ { 40, 47, 52, 55, 62, 67 }, 0 };

struct Pluck
{
    double frame;
    int string;
    int note;
    float velocity;
};

struct ChordChange
{
    double frame;
    const Chord* chord;
};

struct Score
{
    std::vector<Pluck> plucks;
    std::vector<ChordChange> changes;
};

// Eight bars of a clean arpeggio in C, the last bar strummed, played with a little looseness in
// time and touch. The humanisation is drawn once, so both passes of the loop are identical.
Score writeScore()
{
    Random random (0x6a17a2);
    Score score;
    const Chord* progression[bars] = { &cMajor7, &aMinor7, &fMajor7, &gMajor,
                                       &cMajor7, &eMinor7, &fMajor7, &gMajor };
    // R stands for the chord's root string.
    constexpr int R = -1;
    const int firstHalf[eighthsPerBar] = { R, 3, 4, 5, 4, 3, 2, 3 };
    const int secondHalf[eighthsPerBar] = { R, 2, 3, 5, 4, 3, 4, 5 };

    auto humanise = [&random] (double frame) { return frame + random.nextBipolar() * 0.004 * sampleRate; };

    for (int bar = 0; bar < bars; ++bar)
    {
        const auto& chord = *progression[bar];
        const double barStart = bar * framesPerBar;
        score.changes.push_back ({ barStart - 0.02 * sampleRate, &chord });

        // Quiet first phrase, a swell into the second, which is played out more.
        const float phrase = bar < 4 ? 0.58f + 0.05f * (float) bar : 0.78f + 0.03f * (float) (bar - 4);

        if (bar == bars - 1)
        {
            // Down-strum on one, a light up-strum on the and of two, down again on three.
            const struct
            {
                double eighth;
                bool down;
                float velocity;
            } strums[] = { { 0.0, true, 0.7f }, { 3.0, false, 0.4f }, { 4.0, true, 0.55f } };

            for (const auto& strum : strums)
            {
                const double start = humanise (barStart + strum.eighth * framesPerEighth);
                int order = 0;

                for (int k = 0; k < strings; ++k)
                {
                    const int s = strum.down ? k : strings - 1 - k;

                    if (chord.notes[(size_t) s] < 0 || (!strum.down && s < 2))
                        continue;

                    const float velocity = strum.velocity * (0.9f + 0.1f * random.nextFloat());
                    score.plucks.push_back (
                        { start + order * 0.016 * sampleRate, s, chord.notes[(size_t) s], velocity });
                    ++order;
                }
            }

            continue;
        }

        const int* pattern = bar < 4 ? firstHalf : secondHalf;

        for (int step = 0; step < eighthsPerBar; ++step)
        {
            const int s = pattern[step] == R ? chord.rootString : pattern[step];

            if (chord.notes[(size_t) s] < 0)
                continue;

            const float accent = step == 0 ? 0.16f : step == 4 ? 0.08f : 0.0f;
            const float velocity = juce::jlimit (0.2f, 1.0f, phrase + accent + 0.06f * random.nextBipolar());
            const double frame = humanise (barStart + step * framesPerEighth);
            score.plucks.push_back ({ juce::jmax (0.0, frame), s, chord.notes[(size_t) s], velocity });
        }
    }

    return score;
}

// Plays the score twice and keeps the second pass: the notes still ringing at the end of the
// passage then also ring over its start, so the loop has no seam.
StereoSignal playGuitar (const Score& score)
{
    const int loopFrames = recordingFrames;
    const int totalFrames = 2 * loopFrames;

    struct Event
    {
        long frame;
        const Pluck* pluck;
        const ChordChange* change;
    };

    std::vector<Event> events;

    for (int pass = 0; pass < 2; ++pass)
    {
        const double offset = (double) pass * loopFrames;

        for (const auto& change : score.changes)
            events.push_back (
                { (long) std::lround (juce::jmax (0.0, change.frame + offset)), nullptr, &change });

        for (const auto& pluck : score.plucks)
            events.push_back ({ (long) std::lround (pluck.frame + offset), &pluck, nullptr });
    }

    std::stable_sort (events.begin(), events.end(),
                      [] (const Event& a, const Event& b) { return a.frame < b.frame; });

    Guitar guitar;
    Random random (0x9ca7e5);
    StereoSignal raw;
    raw.left.resize ((size_t) totalFrames);
    raw.right.resize ((size_t) totalFrames);
    size_t next = 0;

    for (int frame = 0; frame < totalFrames; ++frame)
    {
        while (next < events.size() && events[next].frame <= frame)
        {
            const auto& event = events[next++];

            if (event.change != nullptr)
            {
                // Fingers move to the new chord: strings whose note changes stop ringing.
                for (int s = 0; s < strings; ++s)
                {
                    const int ringing = guitar.ringingNote (s);

                    if (ringing >= 0 && ringing != event.change->chord->notes[(size_t) s])
                        guitar.damp (s);
                }
            }
            else
            {
                guitar.pluck (event.pluck->string, event.pluck->note, event.pluck->velocity, random);
            }
        }

        guitar.next (raw.left[(size_t) frame], raw.right[(size_t) frame]);
    }

    return raw;
}

// The guitar's body, the amplifier's speaker and the room: two low resonances, a softened top
// end with the speaker's roll-off above 5 kHz, a short stereo room, and a high-pass that keeps
// the signal free of any offset.
void colourAndPlaceInRoom (StereoSignal& signal)
{
    for (auto* channel : { &signal.left, &signal.right })
    {
        juce::IIRFilter bodyLow, bodyMid, softTop, speaker, offsetBlock;
        bodyLow.setCoefficients (juce::IIRCoefficients::makePeakFilter (sampleRate, 110.0, 1.0, 2.0f));
        bodyMid.setCoefficients (juce::IIRCoefficients::makePeakFilter (sampleRate, 250.0, 1.2, 1.5f));
        softTop.setCoefficients (juce::IIRCoefficients::makeHighShelf (sampleRate, 3000.0, 0.7, 0.5f));
        speaker.setCoefficients (juce::IIRCoefficients::makeLowPass (sampleRate, 5500.0, 0.8));
        offsetBlock.setCoefficients (juce::IIRCoefficients::makeHighPass (sampleRate, 40.0, 0.707));

        auto* data = channel->data();
        const int frames = (int) channel->size();

        for (auto* filter : { &bodyLow, &bodyMid, &softTop, &speaker, &offsetBlock })
            filter->processSamples (data, frames);
    }

    juce::Reverb room;
    room.setSampleRate (sampleRate);
    juce::Reverb::Parameters parameters;
    parameters.roomSize = 0.42f;
    parameters.damping = 0.6f;
    parameters.wetLevel = 0.12f;
    parameters.dryLevel = 0.9f;
    parameters.width = 1.0f;
    room.setParameters (parameters);
    room.processStereo (signal.left.data(), signal.right.data(), signal.frames());
}

// The pedal: a stereo chorus. Each side reads a copy of the input from a delay line whose length
// sweeps slowly around 14 ms, the right side a quarter cycle behind the left, and mixes it half
// and half with the input. The sweep's rate fits a whole number of cycles into the loop.
StereoSignal chorus (const StereoSignal& input, int loopFrames)
{
    constexpr double baseDelaySeconds = 0.014;
    constexpr double depthSeconds = 0.0042;
    constexpr int cyclesPerLoop = 11; // about 0.75 Hz: slow, and clearly heard
    const double rate = cyclesPerLoop * sampleRate / loopFrames;

    StereoSignal output;
    output.left.resize (input.left.size());
    output.right.resize (input.right.size());

    const std::vector<float>* inputs[] = { &input.left, &input.right };
    std::vector<float>* outputs[] = { &output.left, &output.right };
    const double phases[] = { 0.0, twoPi / 4.0 };

    for (int c = 0; c < 2; ++c)
    {
        const auto& in = *inputs[c];
        auto& out = *outputs[c];
        const int frames = (int) in.size();

        for (int n = 0; n < frames; ++n)
        {
            const double lfo = std::sin (twoPi * rate * n / sampleRate + phases[c]);
            const double delay = (baseDelaySeconds + depthSeconds * lfo) * sampleRate;
            const double readPoint = n - delay;
            const int i = (int) std::floor (readPoint);
            const float t = (float) (readPoint - i);

            auto at = [&] (int k) { return k >= 0 && k < frames ? in[(size_t) k] : 0.0f; };

            // Four-point cubic (Catmull-Rom) interpolation between the stored samples.
            const float y0 = at (i - 1), y1 = at (i), y2 = at (i + 1), y3 = at (i + 2);
            const float delayed =
                y1 + 0.5f * t *
                         (y2 - y0 +
                          t * (2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3 + t * (3.0f * (y1 - y2) + y3 - y0)));
            out[(size_t) n] = 0.72f * in[(size_t) n] + 0.72f * delayed;
        }
    }

    return output;
}

StereoSignal secondPass (const StereoSignal& twoPasses, int loopFrames)
{
    StereoSignal out;
    out.left.assign (twoPasses.left.begin() + loopFrames, twoPasses.left.begin() + 2 * loopFrames);
    out.right.assign (twoPasses.right.begin() + loopFrames, twoPasses.right.begin() + 2 * loopFrames);
    return out;
}

double rms (const StereoSignal& s)
{
    double sum = 0.0;

    for (size_t i = 0; i < s.left.size(); ++i)
        sum += (double) s.left[i] * s.left[i] + (double) s.right[i] * s.right[i];

    return std::sqrt (sum / (2.0 * (double) s.left.size()));
}

float peak (const StereoSignal& s)
{
    float p = 0.0f;

    for (size_t i = 0; i < s.left.size(); ++i)
        p = juce::jmax (p, std::abs (s.left[i]), std::abs (s.right[i]));

    return p;
}

void scale (StereoSignal& s, float gain)
{
    for (auto& x : s.left)
        x *= gain;

    for (auto& x : s.right)
        x *= gain;
}
} // namespace

DemoRecordings renderDemoRecordings()
{
    auto twoPasses = playGuitar (writeScore());
    colourAndPlaceInRoom (twoPasses);
    const auto wetTwoPasses = chorus (twoPasses, recordingFrames);

    DemoRecordings result{ secondPass (twoPasses, recordingFrames),
                           secondPass (wetTwoPasses, recordingFrames) };

    // Equal loudness, so that switching compares the sound and not the level; then both get the
    // same gain that puts the louder peak at -1 dBFS.
    scale (result.wet, (float) (rms (result.dry) / rms (result.wet)));
    const float headroomPeak = 0.891f;
    const float gain = headroomPeak / juce::jmax (peak (result.dry), peak (result.wet));
    scale (result.dry, gain);
    scale (result.wet, gain);
    return result;
}

juce::MemoryBlock encodeWav16 (const StereoSignal& signal, int sampleRate, std::uint64_t ditherSeed)
{
    const auto frames = (juce::uint32) signal.frames();
    constexpr juce::uint16 channels = recordingChannels;
    constexpr juce::uint16 bitsPerSample = 16;
    constexpr juce::uint16 blockAlign = channels * bitsPerSample / 8;
    const juce::uint32 dataBytes = frames * blockAlign;

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes)); // the RIFF size: everything after these 8 bytes
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort ((short) channels);
    out.writeInt (sampleRate);
    out.writeInt ((int) ((juce::uint32) sampleRate * blockAlign)); // bytes per second
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bitsPerSample);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);

    // Triangular dither of one step peak to peak decorrelates the rounding error from the music.
    Random dither (ditherSeed);

    for (juce::uint32 i = 0; i < frames; ++i)
    {
        for (const auto* channel : { &signal.left, &signal.right })
        {
            const float scaled = (*channel)[i] * 32767.0f + 0.5f * (dither.nextFloat() - dither.nextFloat());
            const auto sample = (short) juce::jlimit (-32768, 32767, (int) std::lround (scaled));
            out.writeShort (sample);
        }
    }

    return out.getMemoryBlock();
}

} // namespace assetgen
