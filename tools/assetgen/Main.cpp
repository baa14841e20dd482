// The asset generator: writes every resource the updater embeds, plus the desktop icons, into one
// folder. The build runs it; it can also be run by hand:
//
//   updater_assetgen --out DIR --font Montserrat_900Black.ttf [--text-font Montserrat_600SemiBold.ttf]
//                    (--firmware IMAGE | --version V1.1.0 --model VMOD01 --company VRDL)
//
// A supplied image is checked first, with the tag reader the updater itself uses: one the
// updater could not match to the pedal (empty, or an empty Company, Model or Version value) fails
// the build before anything is written.

#include "FirmwareImage.h"
#include "FirmwareTag.h"
#include "Pictures.h"
#include "Recordings.h"

#include <juce_graphics/juce_graphics.h>

#include <iostream>
#include <map>

namespace
{
// Relative paths are resolved against the working directory; an option not given stays an empty
// File, which the code treats as absent.
struct Options
{
    juce::File outDir, font, textFont, firmware;
    assetgen::FirmwareIdentity identity;
};

// Every argument must be a "--name value" pair: a name without "--", or a last name with no value,
// fails the whole parse. A repeated name keeps its last value, and unknown names are kept but
// never read. Only --out and --font are required here; the firmware options are checked later, in
// makeFirmware.
bool parse (int argc, char* argv[], Options& options)
{
    std::map<juce::String, juce::String> values;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String name (argv[i]);

        if (!name.startsWith ("--") || i + 1 >= argc)
            return false;

        // The pre-increment consumes the value, so the loop goes on with the next name.
        values[name] = juce::String (argv[++i]);
    }

    // values[name] inserts an empty entry for a missing name, which then maps to an empty File.
    auto file = [&] (const char* name)
    {
        const auto value = values[name];
        return value.isEmpty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (value);
    };

    options.outDir = file ("--out");
    options.font = file ("--font");
    options.textFont = file ("--text-font");
    options.firmware = file ("--firmware");
    // Missing identity flags become empty strings, which buildTestFirmware rejects by their
    // length.
    options.identity = { values["--version"], values["--model"], values["--company"] };
    return options.outDir != juce::File() && options.font != juce::File();
}

bool fail (const juce::String& message)
{
    std::cerr << "updater_assetgen: " << message << std::endl;
    return false;
}

// Returns false, with a message on standard error, only when the file cannot be written; an
// identical existing file counts as success.
bool writeFile (const juce::File& dir, const juce::String& name, const void* data, size_t size)
{
    const auto file = dir.getChildFile (name);

    // An unchanged file keeps its time stamp, so the build recompiles only what really changed.
    juce::MemoryBlock existing;

    // If the file cannot be read or its bytes differ, it is rewritten as a whole.
    if (file.existsAsFile() && file.loadFileAsData (existing) && existing.matches (data, size))
    {
        std::cout << "  " << name << " (" << size << " bytes, unchanged)" << std::endl;
        return true;
    }

    if (!file.replaceWithData (data, size))
        return fail ("cannot write " + file.getFullPathName());

    std::cout << "  " << name << " (" << size << " bytes)" << std::endl;
    return true;
}

bool writeBlock (const juce::File& dir, const juce::String& name, const juce::MemoryBlock& block)
{
    return writeFile (dir, name, block.getData(), block.getSize());
}

// The PNG is encoded in memory so that writeFile can compare its bytes with the file already on
// disk.
bool writePng (const juce::File& dir, const juce::String& name, const juce::Image& image)
{
    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;

    if (!format.writeImageToStream (image, png))
        return fail ("cannot encode " + name);

    return writeFile (dir, name, png.getData(), png.getDataSize());
}

// The window's pictures at one scale: "name.png" at 1x, "name_2x.png" at 2x.
bool writeWindowPictures (const juce::File& dir, const assetgen::TypeSetter& type, int scale)
{
    using namespace assetgen;
    // Scale 2 gives, for example, "bg_image_2x.png".
    const juce::String suffix = scale == 1 ? ".png" : "_" + juce::String (scale) + "x.png";
    const auto write = [&] (const char* name, const juce::Image& image)
    { return writePng (dir, name + suffix, image); };

    // The chain stops at the first failure: the pictures after it are not written, and the message
    // has already been printed.
    return write ("bg_image", makeBackground (type, scale)) &&
           write ("unconnected_text", makeStatusText (type, Status::unconnected, scale)) &&
           write ("connected_text", makeStatusText (type, Status::connected, scale)) &&
           write ("updating_text", makeStatusText (type, Status::updating, scale)) &&
           write ("finished_text", makeStatusText (type, Status::finished, scale)) &&
           write ("failed_text", makeStatusText (type, Status::failed, scale)) &&
           write ("update_button_normal", makeUpdateButton (type, ButtonLook::normal, scale)) &&
           write ("update_button_disabled", makeUpdateButton (type, ButtonLook::disabled, scale)) &&
           write ("update_button_hover", makeUpdateButton (type, ButtonLook::hover, scale)) &&
           write ("update_button_click", makeUpdateButton (type, ButtonLook::pressed, scale)) &&
           write ("pedal_on_light", makeLamp (scale)) &&
           write ("pedal_switch_hover", makeFootswitch (CapLook::hover, scale)) &&
           write ("pedal_switch_click", makeFootswitch (CapLook::pressed, scale)) &&
           write ("instruction_text", makeInstructions (type, scale)) &&
           write ("back_button", makeBackArrow (scale)) &&
           write ("jump_to_web_text", makeWebLink (type, scale));
}

bool writePictures (const juce::File& dir, const assetgen::TypeSetter& type)
{
    using namespace assetgen;

    // Icons come at fixed pixel sizes, with no scale suffix.
    return writeWindowPictures (dir, type, 1) && writeWindowPictures (dir, type, 2) &&
           writePng (dir, "icon-48.png", makeIcon (type, 48)) &&
           writePng (dir, "icon-128.png", makeIcon (type, 128)) &&
           writePng (dir, "icon-256.png", makeIcon (type, 256));
}

bool writeRecordings (const juce::File& dir)
{
    using namespace assetgen;
    // Both files come from one rendering and share recordingSampleRate.
    const auto recordings = renderDemoRecordings();
    return writeBlock (dir, "dry_audio.wav", encodeWav16 (recordings.dry, recordingSampleRate, 0xd1e7d)) &&
           writeBlock (dir, "wet_audio.wav", encodeWav16 (recordings.wet, recordingSampleRate, 0x3e7d1));
}

// The supplied image, or the test image built from the identity given.
bool makeFirmware (const Options& options, juce::MemoryBlock& image)
{
    // Without --firmware the test image is built; when --firmware is given, the identity flags are
    // ignored.
    if (options.firmware == juce::File())
    {
        image = assetgen::buildTestFirmware (options.identity);

        // An empty block is the only sign buildTestFirmware gives of a wrong identity length.
        if (image.getSize() == 0)
            return fail ("the test firmware needs --version (6 characters), --model (6) and --company (4)");

        return true;
    }

    const auto path = options.firmware.getFullPathName();

    if (!options.firmware.existsAsFile() || !options.firmware.loadFileAsData (image))
        return fail ("cannot read the firmware image " + path);

    // An empty string means the tag reader found a usable identity; anything else is the reason to
    // refuse.
    const auto problem =
        firmwareIdentityProblem (static_cast<const char*> (image.getData()), (int) image.getSize());

    if (problem.isNotEmpty())
        return fail ("refusing the firmware image " + path + ": " + problem);

    return true;
}

// The typeface of the text the window sets at run time, embedded as it is (configure has checked
// its SHA-256).
bool writeTextFont (const juce::File& font, const juce::File& dir)
{
    juce::MemoryBlock data;

    if (!font.loadFileAsData (data) || data.getSize() == 0)
        return fail ("cannot read the font " + font.getFullPathName());

    // The TypeSetter is built only to ask whether the typeface loaded.
    if (!assetgen::TypeSetter (juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize()))
             .isValid())
        return fail ("the font " + font.getFullPathName() + " is not a usable TrueType font");

    return writeBlock (dir, "text_font.ttf", data);
}

bool run (const Options& options)
{
    juce::MemoryBlock firmware;

    // Firmware and font are checked before the output folder is created, so a bad input leaves the
    // folder untouched.
    if (!makeFirmware (options, firmware))
        return false;

    juce::MemoryBlock fontData;

    if (!options.font.loadFileAsData (fontData) || fontData.getSize() == 0)
        return fail ("cannot read the font " + options.font.getFullPathName());

    const assetgen::TypeSetter type (
        juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize()));

    if (!type.isValid())
        return fail ("the font " + options.font.getFullPathName() + " is not a usable TrueType font");

    // Also succeeds when the folder already exists.
    if (!options.outDir.createDirectory())
        return fail ("cannot create " + options.outDir.getFullPathName());

    std::cout << "updater_assetgen: writing into " << options.outDir.getFullPathName() << std::endl;

    // The text font is optional, and it is written before anything else, so an unreadable one
    // stops the run with no other file written.
    if (options.textFont != juce::File() && !writeTextFont (options.textFont, options.outDir))
        return false;

    // Writes font.ttf, firmware.bin, the pictures and the recordings in that order; a failure
    // stops the rest, and files already written stay.
    return writeBlock (options.outDir, "font.ttf", fontData) &&
           writeBlock (options.outDir, "firmware.bin", firmware) && writePictures (options.outDir, type) &&
           writeRecordings (options.outDir);
}
} // namespace

int main (int argc, char* argv[])
{
    Options options;

    // Exit code 2 means bad usage and 1 a failed run, so a build can tell the two apart.
    if (!parse (argc, argv, options))
    {
        std::cerr << "usage: updater_assetgen --out DIR --font FONT.ttf [--text-font FONT.ttf] "
                     "(--firmware IMAGE | --version V --model M --company C)"
                  << std::endl;
        return 2;
    }

    return run (options) ? 0 : 1;
}
