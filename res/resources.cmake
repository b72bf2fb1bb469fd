# The Windows executable's resources: the icon and the version resource,
# whose bytes make_version.py writes from the project's one version.
enable_language(RC)
set(PELLARIN_ICON ${CMAKE_SOURCE_DIR}/res/pellarin.ico)
set(PELLARIN_VERSION_BIN ${CMAKE_BINARY_DIR}/res/version.bin)
add_custom_command(
    OUTPUT ${PELLARIN_VERSION_BIN}
    COMMAND ${PELLARIN_PYTHON} ${CMAKE_SOURCE_DIR}/res/make_version.py ${PROJECT_VERSION} ${PELLARIN_VERSION_BIN}
    DEPENDS ${CMAKE_SOURCE_DIR}/res/make_version.py
    COMMENT "Generating the version resource")
configure_file(res/pellarin.rc.in ${CMAKE_BINARY_DIR}/res/pellarin.rc @ONLY)
set(PLATFORM_RESOURCES ${CMAKE_BINARY_DIR}/res/pellarin.rc)
set_source_files_properties(${PLATFORM_RESOURCES} PROPERTIES
    OBJECT_DEPENDS "${PELLARIN_VERSION_BIN};${PELLARIN_ICON}")
