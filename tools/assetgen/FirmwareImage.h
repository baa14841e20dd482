#pragma once

// The test firmware image that the updater embeds unless a real one is supplied: the length of
// the pedal's firmware, an identity block at the place the pedal's own images carry it, and
// pseudo-random bytes that stand in for the code.

#include <juce_core/juce_core.h>

namespace assetgen
{

constexpr int testFirmwareLength = 157360;
constexpr int identityBlockOffset = 164;
constexpr int identityEntryLength = 16;

struct FirmwareIdentity
{
    juce::String version; // "V" and three numbers with points between them, six characters
    juce::String model;   // six characters
    juce::String company; // four characters
};

// Returns an empty block if an identity value has the wrong length, since the updater reads each
// value with a fixed length.
juce::MemoryBlock buildTestFirmware (const FirmwareIdentity& identity);

} // namespace assetgen
