#pragma once

// The firmware image the program carries, and what the command line says about it.

#include "UpdateController.h"

#include <juce_core/juce_core.h>

struct FirmwareImage
{
    const std::uint8_t* data = nullptr;
    juce::int64 size = 0;
    juce::String sha256; // lower-case hex
    juce::String company, model, version;

    static FirmwareImage embedded();

    UpdateController::Firmware forLink() const;
    juce::var toJson() const;
};
