#pragma once

// The sizes the tests hold the embedded resources to: the window and its pictures in pixels, the
// recordings in frames and bytes, the font and the test firmware image in bytes. The C++ tests
// include this header; the end-to-end harness reads its numbers from here too. Nothing else
// repeats them.

#include <string_view>

namespace facts
{
constexpr int windowWidth = 800;
constexpr int windowHeight = 600;
// Every status picture fits the status area's width.
constexpr int statusAreaWidth = 243;

struct PictureSize
{
    std::string_view name; // the embedded file's name without ".png"
    int width, height;
};

// failed_text is drawn to fit the status area; its width is at most statusAreaWidth.
constexpr PictureSize pictures[] = {
    { "bg_image", windowWidth, windowHeight },
    { "unconnected_text", 485, 75 },
    { "connected_text", 195, 40 },
    { "updating_text", 196, 51 },
    { "finished_text", 183, 40 },
    { "failed_text", statusAreaWidth, 40 },
    { "update_button_normal", 206, 50 },
    { "update_button_disabled", 206, 50 },
    { "update_button_hover", 206, 50 },
    { "update_button_click", 206, 50 },
    { "pedal_on_light", 86, 86 },
    { "pedal_switch_hover", 32, 32 },
    { "pedal_switch_click", 32, 32 },
    { "instruction_text", 612, 439 },
    { "back_button", 10, 14 },
    { "jump_to_web_text", 291, 8 },
};

// Every picture is also embedded at 2x ("name_2x"), for displays at 200 %: the same picture
// with twice as many pixels each way. The view places both by the 1x size.
constexpr int pictureScales[] = { 1, 2 };

// The size of the named picture at 1x; a name not listed gives 0 x 0, which no picture matches.
constexpr PictureSize picture (std::string_view name)
{
    for (const auto& p : pictures)
        if (p.name == name)
            return p;
    return { name, 0, 0 };
}

// The two demo recordings: 16-bit stereo WAV files at this rate, each this many frames long.
constexpr double recordingRate = 44100.0;
constexpr int recordingFrames = 647879;
constexpr int recordingWavBytes = 44 + recordingFrames * 2 * 2; // canonical header, then the frames

constexpr int fontBytes = 343296;
// The typeface of the text set at run time: Montserrat SemiBold from the same release.
constexpr int textFontBytes = 333988;
// The generated test firmware image is as long as the pedal's own firmware.
constexpr int testFirmwareBytes = 157360;
} // namespace facts
