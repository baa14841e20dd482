include(GNUInstallDirs)

# udev reads its rules from /usr/lib/udev/rules.d (and /etc/udev/rules.d), not from below
# /usr/local: install with --prefix /usr, or point this elsewhere.
set(UPDATER_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the pedal's udev rule goes, below the prefix")

install(TARGETS VardleUpdater RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/resources/linux/70-vardle-modulation-pedal.rules"
        DESTINATION "${UPDATER_UDEV_RULES_DIR}")

# The desktop menu entry, its icon and the software-centre metadata all go by one reverse-DNS
# id: desktop environments find the icon by the entry's Icon= name, software centres find the
# entry by the metadata's launchable.
set(updater_app_id "org.vardle.ModulationUpdater")
# They name the program, its window and its version as the top-level CMakeLists.txt does; the
# manual page dates itself by the release ("December 2026").
string(REGEX MATCH "^([0-9]+)-([0-9]+)-[0-9]+$" updater_release_date_ok "${UPDATER_RELEASE_DATE}")
if(NOT updater_release_date_ok)
    message(FATAL_ERROR "UPDATER_RELEASE_DATE must be YYYY-MM-DD, not '${UPDATER_RELEASE_DATE}'")
endif()
math(EXPR updater_release_month "${CMAKE_MATCH_2} - 1")
set(updater_month_names January February March April May June July August September October November
    December)
list(GET updater_month_names ${updater_release_month} updater_release_month_name)
set(UPDATER_MANUAL_DATE "${updater_release_month_name} ${CMAKE_MATCH_1}")

set(updater_linux_files "${PROJECT_BINARY_DIR}/linux")
foreach(file ${updater_app_id}.desktop ${updater_app_id}.metainfo.xml ${UPDATER_PRODUCT_NAME}.1)
    configure_file("${PROJECT_SOURCE_DIR}/resources/linux/${file}.in" "${updater_linux_files}/${file}" @ONLY)
endforeach()
install(FILES "${updater_linux_files}/${updater_app_id}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${updater_linux_files}/${updater_app_id}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${updater_linux_files}/${UPDATER_PRODUCT_NAME}.1"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The generator draws the icon at the sizes the hicolor theme looks in (icon-<size>.png).
foreach(icon IN LISTS UPDATER_ICON_FILES)
    if(NOT icon MATCHES "icon-([0-9]+)\\.png$")
        message(FATAL_ERROR "Install: cannot tell the size of the desktop icon ${icon}")
    endif()
    set(size "${CMAKE_MATCH_1}")
    install(FILES "${icon}"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
            RENAME "${updater_app_id}.png")
endforeach()

# The executable carries the Montserrat Black typeface, whose licence asks that its notice
# travel with every copy. The npm release keeps it next to the font's folder.
get_filename_component(updater_font_package "${UPDATER_FONT_FILE}" DIRECTORY)
get_filename_component(updater_font_package "${updater_font_package}" DIRECTORY)
set(updater_font_license "${updater_font_package}/LICENSE_FONT")
if(EXISTS "${updater_font_license}")
    install(FILES "${updater_font_license}"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/vardle-modulation-updater"
            RENAME "montserrat-font-license.txt")
else()
    message(WARNING "The font's licence is not at ${updater_font_license}: it will not be installed")
endif()
