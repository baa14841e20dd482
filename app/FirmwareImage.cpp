/*
 * Describes the firmware embedded in the program: a pointer to its bytes, its size, its SHA-256
 * and three tags read from it. The description goes either to the update controller through
 * forLink or into a JSON object for --info.
 */
#include "FirmwareImage.h"

#include "FirmwareTag.h"
#include "Resources.h"

#include <juce_cryptography/juce_cryptography.h>

FirmwareImage FirmwareImage::embedded()
{
    FirmwareImage image;
    // Points into the embedded resource; nothing is copied, so the bytes last as long as the
    // program.
    image.data = reinterpret_cast<const std::uint8_t*> (FIRMWARE_DATA);
    image.size = FIRMWARE_SIZE;
    // The hash covers every embedded byte, as lower-case hex.
    image.sha256 = juce::SHA256 (FIRMWARE_DATA, static_cast<size_t> (FIRMWARE_SIZE)).toHexString();
    // The same tags, with the same lengths, as the window reads.
    image.company = readFirmwareTag ("Company", 4);
    image.model = readFirmwareTag ("Model", 6);
    image.version = readFirmwareTag ("Version", 6);
    return image;
}

UpdateController::Firmware FirmwareImage::forLink() const
{
    // The size is narrowed to 32 bits for the controller.
    return { data, static_cast<std::uint32_t> (size), model.toStdString(), version.toStdString(),
             sha256.toStdString() };
}

juce::var FirmwareImage::toJson() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("size", size);
    object->setProperty ("sha256", sha256);
    object->setProperty ("company", company);
    object->setProperty ("model", model);
    object->setProperty ("version", version);
    return object;
}
