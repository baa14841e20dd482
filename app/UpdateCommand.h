#pragma once

// --update: finds the one pedal to update, asks, and writes the image through the update controller,
// exactly as the window does; and the helpers --list shares with it.

#include "CommandLine.h"
#include "CommandOutput.h"
#include "DeviceSurvey.h"
#include "FirmwareImage.h"

DeviceSurvey surveyPedals (const FirmwareImage& image, const std::string& onlyPath);
juce::String holderName (const DeviceSurvey& survey);

int runUpdate (const CommandLineOptions& options, const CommandOutput& io, const FirmwareImage& image);
