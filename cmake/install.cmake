# The install on Linux: pellarin with the panel device beside it, its
# companion and user service, and the manual page.
#
#   <prefix>/lib/pellarin/pellarin       the program
#   <prefix>/lib/pellarin/HTCUtil.dll    the panel device, found beside the real executable
#   <prefix>/bin/pellarin                a link to the program
#   <prefix>/bin/pellarin-follow         the companion
#   <prefix>/lib/systemd/user/pellarin-follow.service
#   <prefix>/share/man/man1/pellarin.1
#
# cpack -G DEB (in the build folder) packs the same into a Debian package.
install(TARGETS pellarin RUNTIME DESTINATION lib/pellarin)
install(TARGETS paneldevice LIBRARY DESTINATION lib/pellarin)
install(TARGETS pellarin_follow RUNTIME DESTINATION bin)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
file(CREATE_LINK ../lib/pellarin/pellarin ${CMAKE_BINARY_DIR}/install/pellarin SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install/pellarin DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/docs/pellarin.1 DESTINATION share/man/man1)
# The unit names the companion by its installed path, known only at install
# time (cpack installs under another prefix than a plain install).
install(CODE "
    file(READ \"${CMAKE_SOURCE_DIR}/devices/panel/pellarin-follow.service.in\" unit)
    string(REPLACE \"@PELLARIN_FOLLOW_PATH@\" \"\${CMAKE_INSTALL_PREFIX}/bin/pellarin-follow\" unit \"\${unit}\")
    file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/pellarin-follow.service\" \"\${unit}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/pellarin-follow.service\")")

set(CPACK_PACKAGE_NAME pellarin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VENDOR Marrowby)
set(CPACK_PACKAGE_CONTACT "Marrowby <pellarin@marrowby.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sets the display backlight for the current power source")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libudev1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsystemd0")
# The companion sets external monitors through libddcutil when it is there.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libddcutil5 | libddcutil4")
include(CPack)
