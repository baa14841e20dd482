#pragma once

#include <juce_core/juce_core.h>

// Reads an identity tag ("Company", "Model", "Version") out of the embedded firmware image.
// Every occurrence of the tag is taken in turn and the last one wins. The one byte after the tag
// (the colon in a well-formed entry) is skipped unseen; the value is the next valueLength bytes,
// each byte one character, ended early by a zero byte or by the end of the image. A zero first
// byte, or a tag with no byte after its separator, gives the empty string, as does a tag that
// does not occur at all.
juce::String readFirmwareTag (const char* tag, int valueLength);

// The lengths of the identity values the pedal's images carry (its device-information reply
// uses the same): "VRDL", "VMOD01", "V1.1.0".
constexpr int firmwareCompanyLength = 4;
constexpr int firmwareModelLength = 6;
constexpr int firmwareVersionLength = 6;

// The same scan over any image, so it can be tried on small hand-made ones. Never reads outside
// image[0 .. imageSize - 1].
juce::String readFirmwareTag (const char* image, int imageSize, const char* tag, int valueLength);

// Why an image cannot be embedded: it is empty, or a Company, Model or Version value is missing
// or empty (the updater would match it to no pedal). Empty when the image is fit.
juce::String firmwareIdentityProblem (const char* image, int imageSize);
