# JUCE from Debian's juce-modules-source, unpacked by tools/deps.sh into .deps/juce. The version
# is written once, in cmake/juce-version.txt; Debian's revision of it may change.
file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/juce-version.txt" UPDATER_JUCE_VERSION LIMIT_COUNT 1)
set(UPDATER_JUCE_PREFIX "${PROJECT_SOURCE_DIR}/.deps/juce/usr" CACHE PATH
    "Prefix holding JUCE's CMake package (tools/deps.sh unpacks it there)")
# The prefix's lib/<multiarch>/cmake is searched by find_package itself.
find_package(JUCE ${UPDATER_JUCE_VERSION} EXACT CONFIG REQUIRED
    PATHS "${UPDATER_JUCE_PREFIX}" /usr
    NO_DEFAULT_PATH)

# The JUCE modules are compiled once, into one static library that the app, the asset
# generator, the tests and the benchmarks all link; each of them would otherwise compile
# the modules again. Consumers get the modules' headers and settings, not their sources.
set(UPDATER_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils)

set(UPDATER_JUCE_SETTINGS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_JACK=0
    JUCE_PLUGINHOST_VST3=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_USE_XSHM=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

add_library(updater_juce STATIC)
foreach(module IN LISTS UPDATER_JUCE_MODULES)
    target_link_libraries(updater_juce PRIVATE juce::${module})
    target_compile_definitions(updater_juce PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
target_compile_definitions(updater_juce PUBLIC
    ${UPDATER_JUCE_SETTINGS} JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)
target_include_directories(updater_juce SYSTEM PUBLIC "${JUCE_MODULES_DIR}")
# No LTO: a dozen test programs link this library, and on two cores LTO would make every
# link take minutes.
target_link_libraries(updater_juce PRIVATE juce::juce_recommended_config_flags)
# Debian's JUCE decodes PNG and JPEG with the system's libraries instead of bundled copies.
pkg_check_modules(JUCE_SYSTEM_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg)
target_link_libraries(updater_juce PUBLIC PkgConfig::JUCE_SYSTEM_CODECS)
