# The Windows backend of the platform layer, and the executable's resources.
add_library(platform_os STATIC
    platform/win32/args.cpp
    platform/win32/dl.cpp
    platform/win32/msgbox.cpp
    platform/win32/power.cpp
    platform/win32/registry.cpp)
target_link_libraries(platform_os PUBLIC platform_common advapi32 user32 PRIVATE pellarin_flags)
set(PLATFORM_ENTRY platform/win32/entry.cpp)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(PELLARIN_ICON ${CMAKE_SOURCE_DIR}/res/pellarin.ico)
set(PELLARIN_VERSION_BIN ${CMAKE_BINARY_DIR}/res/version.bin)
add_custom_command(
    OUTPUT ${PELLARIN_VERSION_BIN}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/res/make_version.py ${PROJECT_VERSION} ${PELLARIN_VERSION_BIN}
    DEPENDS ${CMAKE_SOURCE_DIR}/res/make_version.py
    COMMENT "Generating the version resource")
configure_file(res/pellarin.rc.in ${CMAKE_BINARY_DIR}/res/pellarin.rc @ONLY)
set(PLATFORM_RESOURCES ${CMAKE_BINARY_DIR}/res/pellarin.rc)
set_source_files_properties(${PLATFORM_RESOURCES} PROPERTIES
    OBJECT_DEPENDS "${PELLARIN_VERSION_BIN};${PELLARIN_ICON}")
