#pragma once

// The catalogue of what the updater carries inside its executable. The asset generator
// (tools/assetgen) makes every file at build time and juce_add_binary_data compiles them into
// the namespace BinaryData. Each source file that includes this header gets its own copy of
// the pointer constants; every user passes the resource's exact length along with its data.

#include "BinaryData.h"

// Pictures (PNG)
static const char* const BG_IMAGE_DATA = BinaryData::bg_image_png;
static const int BG_IMAGE_SIZE = BinaryData::bg_image_pngSize;
static const char* const UNCONNECTED_TEXT_IMAGE_DATA = BinaryData::unconnected_text_png;
static const int UNCONNECTED_TEXT_IMAGE_SIZE = BinaryData::unconnected_text_pngSize;
static const char* const CONNECTED_TEXT_IMAGE_DATA = BinaryData::connected_text_png;
static const int CONNECTED_TEXT_IMAGE_SIZE = BinaryData::connected_text_pngSize;
static const char* const UPDATING_TEXT_IMAGE_DATA = BinaryData::updating_text_png;
static const int UPDATING_TEXT_IMAGE_SIZE = BinaryData::updating_text_pngSize;
static const char* const FINISHED_TEXT_IMAGE_DATA = BinaryData::finished_text_png;
static const int FINISHED_TEXT_IMAGE_SIZE = BinaryData::finished_text_pngSize;
static const char* const FAILED_TEXT_IMAGE_DATA = BinaryData::failed_text_png;
static const int FAILED_TEXT_IMAGE_SIZE = BinaryData::failed_text_pngSize;
static const char* const UPDATE_BUTTON_NORMAL_IMAGE_DATA = BinaryData::update_button_normal_png;
static const int UPDATE_BUTTON_NORMAL_IMAGE_SIZE = BinaryData::update_button_normal_pngSize;
static const char* const UPDATE_BUTTON_DISABLED_IMAGE_DATA = BinaryData::update_button_disabled_png;
static const int UPDATE_BUTTON_DISABLED_IMAGE_SIZE = BinaryData::update_button_disabled_pngSize;
static const char* const UPDATE_BUTTON_HOVER_IMAGE_DATA = BinaryData::update_button_hover_png;
static const int UPDATE_BUTTON_HOVER_IMAGE_SIZE = BinaryData::update_button_hover_pngSize;
static const char* const UPDATE_BUTTON_CLICK_IMAGE_DATA = BinaryData::update_button_click_png;
static const int UPDATE_BUTTON_CLICK_IMAGE_SIZE = BinaryData::update_button_click_pngSize;
static const char* const PEDAL_ON_LIGHT_IMAGE_DATA = BinaryData::pedal_on_light_png;
static const int PEDAL_ON_LIGHT_IMAGE_SIZE = BinaryData::pedal_on_light_pngSize;
static const char* const PEDAL_SWITCH_HOVER_IMAGE_DATA = BinaryData::pedal_switch_hover_png;
static const int PEDAL_SWITCH_HOVER_IMAGE_SIZE = BinaryData::pedal_switch_hover_pngSize;
static const char* const PEDAL_SWITCH_CLICK_IMAGE_DATA = BinaryData::pedal_switch_click_png;
static const int PEDAL_SWITCH_CLICK_IMAGE_SIZE = BinaryData::pedal_switch_click_pngSize;
static const char* const INSTRUCTION_TEXT_IMAGE_DATA = BinaryData::instruction_text_png;
static const int INSTRUCTION_TEXT_IMAGE_SIZE = BinaryData::instruction_text_pngSize;
static const char* const BACK_BUTTON_IMAGE_DATA = BinaryData::back_button_png;
static const int BACK_BUTTON_IMAGE_SIZE = BinaryData::back_button_pngSize;
static const char* const JUMP_TO_WEB_TEXT_IMAGE_DATA = BinaryData::jump_to_web_text_png;
static const int JUMP_TO_WEB_TEXT_IMAGE_SIZE = BinaryData::jump_to_web_text_pngSize;

// The same pictures drawn at twice the density, each twice as wide and twice as high, for a display
// at 200 %: the view draws them into the 1x pictures' places.
static const char* const BG_IMAGE_2X_DATA = BinaryData::bg_image_2x_png;
static const int BG_IMAGE_2X_SIZE = BinaryData::bg_image_2x_pngSize;
static const char* const UNCONNECTED_TEXT_IMAGE_2X_DATA = BinaryData::unconnected_text_2x_png;
static const int UNCONNECTED_TEXT_IMAGE_2X_SIZE = BinaryData::unconnected_text_2x_pngSize;
static const char* const CONNECTED_TEXT_IMAGE_2X_DATA = BinaryData::connected_text_2x_png;
static const int CONNECTED_TEXT_IMAGE_2X_SIZE = BinaryData::connected_text_2x_pngSize;
static const char* const UPDATING_TEXT_IMAGE_2X_DATA = BinaryData::updating_text_2x_png;
static const int UPDATING_TEXT_IMAGE_2X_SIZE = BinaryData::updating_text_2x_pngSize;
static const char* const FINISHED_TEXT_IMAGE_2X_DATA = BinaryData::finished_text_2x_png;
static const int FINISHED_TEXT_IMAGE_2X_SIZE = BinaryData::finished_text_2x_pngSize;
static const char* const FAILED_TEXT_IMAGE_2X_DATA = BinaryData::failed_text_2x_png;
static const int FAILED_TEXT_IMAGE_2X_SIZE = BinaryData::failed_text_2x_pngSize;
static const char* const UPDATE_BUTTON_NORMAL_IMAGE_2X_DATA = BinaryData::update_button_normal_2x_png;
static const int UPDATE_BUTTON_NORMAL_IMAGE_2X_SIZE = BinaryData::update_button_normal_2x_pngSize;
static const char* const UPDATE_BUTTON_DISABLED_IMAGE_2X_DATA = BinaryData::update_button_disabled_2x_png;
static const int UPDATE_BUTTON_DISABLED_IMAGE_2X_SIZE = BinaryData::update_button_disabled_2x_pngSize;
static const char* const UPDATE_BUTTON_HOVER_IMAGE_2X_DATA = BinaryData::update_button_hover_2x_png;
static const int UPDATE_BUTTON_HOVER_IMAGE_2X_SIZE = BinaryData::update_button_hover_2x_pngSize;
static const char* const UPDATE_BUTTON_CLICK_IMAGE_2X_DATA = BinaryData::update_button_click_2x_png;
static const int UPDATE_BUTTON_CLICK_IMAGE_2X_SIZE = BinaryData::update_button_click_2x_pngSize;
static const char* const PEDAL_ON_LIGHT_IMAGE_2X_DATA = BinaryData::pedal_on_light_2x_png;
static const int PEDAL_ON_LIGHT_IMAGE_2X_SIZE = BinaryData::pedal_on_light_2x_pngSize;
static const char* const PEDAL_SWITCH_HOVER_IMAGE_2X_DATA = BinaryData::pedal_switch_hover_2x_png;
static const int PEDAL_SWITCH_HOVER_IMAGE_2X_SIZE = BinaryData::pedal_switch_hover_2x_pngSize;
static const char* const PEDAL_SWITCH_CLICK_IMAGE_2X_DATA = BinaryData::pedal_switch_click_2x_png;
static const int PEDAL_SWITCH_CLICK_IMAGE_2X_SIZE = BinaryData::pedal_switch_click_2x_pngSize;
static const char* const INSTRUCTION_TEXT_IMAGE_2X_DATA = BinaryData::instruction_text_2x_png;
static const int INSTRUCTION_TEXT_IMAGE_2X_SIZE = BinaryData::instruction_text_2x_pngSize;
static const char* const BACK_BUTTON_IMAGE_2X_DATA = BinaryData::back_button_2x_png;
static const int BACK_BUTTON_IMAGE_2X_SIZE = BinaryData::back_button_2x_pngSize;
static const char* const JUMP_TO_WEB_TEXT_IMAGE_2X_DATA = BinaryData::jump_to_web_text_2x_png;
static const int JUMP_TO_WEB_TEXT_IMAGE_2X_SIZE = BinaryData::jump_to_web_text_2x_pngSize;

// Recordings (WAV, 16-bit PCM, 2 channels, 44,100 Hz)
static const char* const DRY_AUDIO_DATA = BinaryData::dry_audio_wav;
static const int DRY_AUDIO_SIZE = BinaryData::dry_audio_wavSize;
static const char* const WET_AUDIO_DATA = BinaryData::wet_audio_wav;
static const int WET_AUDIO_SIZE = BinaryData::wet_audio_wavSize;

// The typeface of the status texts and the version label (TrueType), and the firmware image
// written to the pedal.
static const char* const FONT_DATA = BinaryData::font_ttf;
static const int FONT_SIZE = BinaryData::font_ttfSize;
// The typeface of the text the window sets at run time (the status line, the instructions'
// notes, the ring's percentage): a lighter weight of the same family (TrueType).
static const char* const TEXT_FONT_DATA = BinaryData::text_font_ttf;
static const int TEXT_FONT_SIZE = BinaryData::text_font_ttfSize;
static const char* const FIRMWARE_DATA = BinaryData::firmware_bin;
static const int FIRMWARE_SIZE = BinaryData::firmware_binSize;
