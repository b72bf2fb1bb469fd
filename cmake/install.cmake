# The install on Linux: pellarin with the panel device beside it, its
# companion and user service, the manual pages, the licence and the changelog.
#
#   <prefix>/lib/pellarin/pellarin       the program
#   <prefix>/lib/pellarin/HTCUtil.dll    the panel device, found beside the real executable
#   <prefix>/bin/pellarin                a link to the program
#   <prefix>/bin/pellarin-follow         the companion
#   <prefix>/lib/systemd/user/pellarin-follow.service
#   <prefix>/share/man/man1/pellarin.1.gz, pellarin-follow.1.gz
#   <prefix>/share/doc/pellarin/copyright            LICENSE, in Debian's machine-readable form
#   <prefix>/share/doc/pellarin/changelog.Debian.gz  cmake/debian/changelog
#
# cpack -G DEB (in the build folder) packs the same into a Debian package,
# with the binaries stripped.
install(TARGETS pellarin RUNTIME DESTINATION lib/pellarin)
install(TARGETS paneldevice LIBRARY DESTINATION lib/pellarin)
install(TARGETS pellarin_follow RUNTIME DESTINATION bin)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
file(CREATE_LINK ../lib/pellarin/pellarin ${CMAKE_BINARY_DIR}/install/pellarin SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install/pellarin DESTINATION bin)
# The unit names the companion by its installed path, known only at install
# time (cpack installs under another prefix than a plain install).
install(CODE "
    file(READ \"${CMAKE_SOURCE_DIR}/follow/pellarin-follow.service.in\" unit)
    string(REPLACE \"@PELLARIN_FOLLOW_PATH@\" \"\${CMAKE_INSTALL_PREFIX}/bin/pellarin-follow\" unit \"\${unit}\")
    file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/pellarin-follow.service\" \"\${unit}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/pellarin-follow.service\")")

# The manual pages and the changelog, compressed as Debian wants them:
# gzip -9n stores no name and no time, so the same input gives the same bytes.
find_program(GZIP gzip REQUIRED)
set(compressed)
foreach(source docs/pellarin.1 docs/pellarin-follow.1 cmake/debian/changelog)
    get_filename_component(name ${source} NAME)
    if(name STREQUAL "changelog")
        set(name changelog.Debian)
    endif()
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/install/${name}.gz
        COMMAND ${GZIP} -9n -c ${CMAKE_SOURCE_DIR}/${source} > ${CMAKE_BINARY_DIR}/install/${name}.gz
        DEPENDS ${CMAKE_SOURCE_DIR}/${source}
        VERBATIM)
    list(APPEND compressed ${CMAKE_BINARY_DIR}/install/${name}.gz)
endforeach()
add_custom_target(pellarin_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_BINARY_DIR}/install/pellarin.1.gz ${CMAKE_BINARY_DIR}/install/pellarin-follow.1.gz
    DESTINATION share/man/man1)
install(FILES ${CMAKE_BINARY_DIR}/install/changelog.Debian.gz DESTINATION share/doc/pellarin)

# The copyright file: LICENSE's terms under a header, in the machine-readable
# format (each line of the text indented by one blank, an empty one as " .").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/cmake/debian/changelog)
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE licence_lines)
set(licence_text)
set(in_terms FALSE)
foreach(line IN LISTS licence_lines)
    if(in_terms)
        if(line STREQUAL "")
            string(APPEND licence_text "\n .")
        else()
            string(APPEND licence_text "\n ${line}")
        endif()
    elseif(line MATCHES "^Copyright")
        set(in_terms TRUE)
    endif()
endforeach()
string(REGEX REPLACE "^\n \\." "" licence_text "${licence_text}")
file(WRITE ${CMAKE_BINARY_DIR}/install/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Pellarin
Upstream-Contact: Marrowby <pellarin@marrowby.example>
Source: https://www.marrowby.example/

Files: *
Copyright: 2026 Marrowby
License: Expat
Comment: The MIT licence; its text is LICENSE in the source.

License: Expat${licence_text}
")
install(FILES ${CMAKE_BINARY_DIR}/install/copyright DESTINATION share/doc/pellarin)

# The package's version is the changelog's newest: the project's version and
# a Debian revision, which a change to the package alone raises.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog changelog_top LIMIT_COUNT 1)
set(package_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
if(NOT changelog_top MATCHES "^pellarin \\(${package_version}-([0-9]+)\\) ")
    message(FATAL_ERROR "cmake/debian/changelog: the newest entry is not for version ${package_version}: "
        "${changelog_top}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_1})

set(CPACK_PACKAGE_NAME pellarin)
set(CPACK_PACKAGE_VERSION ${package_version})
set(CPACK_PACKAGE_VENDOR Marrowby)
set(CPACK_PACKAGE_CONTACT "Marrowby <pellarin@marrowby.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sets the display backlight for the current power source")
set(CPACK_PACKAGE_DESCRIPTION "\
Pellarin keeps one backlight level for external power and one for battery,
and sets the level of the power source in use. Each run does one thing:
it steps the level through a cycle of four (meant for one hotkey), sets
the minimum, half or the maximum, or sets a level given by number.

It drives the panel under /sys/class/backlight, directly when the user may
write it and through logind otherwise. The companion pellarin-follow, a
user service, shows the level kept for the new power source when the plug
changes, follows the room's light from iio-sensor-proxy with levels it
learns from the user's key presses, sets external monitors over DDC/CI
through libddcutil, shows each key press's level on the desktop, and
publishes what it knows for pellarin --status.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.marrowby.example/)
# The dependencies with the versions the binaries need, from dpkg-shlibdeps:
# libc, libudev and libsystemd (the companion waits on the buses with it; the
# panel device only loads it to ask logind). What the companion uses when it
# is there: the light sensor's service and libddcutil for monitors.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "iio-sensor-proxy, libddcutil5 | libddcutil4")
# CPack gives a package with a library under /usr/lib a postinst and a postrm
# that run ldconfig, unless the project brings its own. HTCUtil.dll lies in
# the program's own folder, outside the loader's path, so the package needs
# no maintainer script at all: naming ones that do not exist turns CPack's
# off and adds none (cpack warns that they are missing; the package test runs
# lintian, which would see a script).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/install/no-script/postinst
    ${CMAKE_BINARY_DIR}/install/no-script/postrm)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/package_only.cmake)
include(CPack)
