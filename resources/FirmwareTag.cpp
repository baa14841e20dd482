/*
 * Reads an identity tag from the embedded firmware image, passing its exact size to the general
 * scan.
 */
#include "FirmwareTag.h"

#include "Resources.h"

juce::String readFirmwareTag (const char* tag, int valueLength)
{
    return readFirmwareTag (FIRMWARE_DATA, FIRMWARE_SIZE, tag, valueLength);
}
