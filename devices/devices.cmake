# The device libraries that stand where the vendor's HTCUtil.dll stands: each
# is a shared library named HTCUtil.dll that exports the six entry points
# (read from backlight/entry_points.h) and nothing else. On POSIX a device
# calls the core services of the program that loaded it (which exports them:
# platform/posix/exports.list); on Windows it carries its own copy.
file(READ ${CMAKE_SOURCE_DIR}/backlight/entry_points.h entry_points_h)
string(REGEX MATCHALL "X\\(([A-Za-z]+)\\)" HTCUTIL_ENTRY_POINTS "${entry_points_h}")
list(TRANSFORM HTCUTIL_ENTRY_POINTS REPLACE "X\\(([A-Za-z]+)\\)" "\\1")

# add_device(<target> <folder> SOURCES <file>... [OMIT <entry point>...])
# builds an HTCUtil.dll into <folder> that exports the entry points not
# omitted.
function(add_device target folder)
    cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "SOURCES;OMIT")
    add_library(${target} MODULE ${ARG_SOURCES})
    if(WIN32)
        target_link_libraries(${target} PRIVATE platform_os pellarin_flags)
    else()
        target_link_libraries(${target} PRIVATE pellarin_flags)
    endif()
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME HTCUtil PREFIX "" SUFFIX ".dll"
        LIBRARY_OUTPUT_DIRECTORY ${folder}
        RUNTIME_OUTPUT_DIRECTORY ${folder})
    set(exported ${HTCUTIL_ENTRY_POINTS})
    if(ARG_OMIT)
        list(REMOVE_ITEM exported ${ARG_OMIT})
    endif()
    list(TRANSFORM exported PREPEND HTCUtil)
    if(WIN32)
        list(JOIN exported "\n    " names)
        file(WRITE ${CMAKE_BINARY_DIR}/exports/${target}.def "LIBRARY HTCUtil.dll\nEXPORTS\n    ${names}\n")
        target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/exports/${target}.def)
        target_link_options(${target} PRIVATE -static -s)
    else()
        list(JOIN exported ";\n    " names)
        file(WRITE ${CMAKE_BINARY_DIR}/exports/${target}.map "{\n  global:\n    ${names};\n  local: *;\n};\n")
        target_link_options(${target} PRIVATE -Wl,--version-script=${CMAKE_BINARY_DIR}/exports/${target}.map)
    endif()
endfunction()

# The simulated device: levels in the registry, no screen. It sits beside
# pellarin in the build's bin/ folder, for the demo and the tests.
set(DEVICE_COMMON_SOURCES
    ${CMAKE_SOURCE_DIR}/devices/common/device.cpp
    ${CMAKE_SOURCE_DIR}/devices/common/say.cpp
    ${CMAKE_SOURCE_DIR}/devices/common/entry_points.cpp)
set(SIMULATED_DEVICE_SOURCES ${CMAKE_SOURCE_DIR}/devices/simulated/htcutil.cpp ${DEVICE_COMMON_SOURCES})
add_device(simdevice ${CMAKE_BINARY_DIR}/bin SOURCES ${SIMULATED_DEVICE_SOURCES})

# The power-plan device keeps the two levels in the active Windows power
# plan's display brightness (devices/powerplan/), in a folder of its own.
if(WIN32)
    add_device(powerplandevice ${CMAKE_BINARY_DIR}/devices/powerplan
        SOURCES ${CMAKE_SOURCE_DIR}/devices/powerplan/htcutil.cpp ${DEVICE_COMMON_SOURCES}
            ${CMAKE_SOURCE_DIR}/devices/common/level_map.cpp)
endif()

# The panel device drives a real Linux backlight (devices/panel/), in a
# folder of its own; it is what an install puts beside pellarin. Its
# companion pellarin-follow shows the level kept for the power source when
# the plug changes, built from the same sources.
if(NOT WIN32)
    set(PANEL_SOURCES
        ${CMAKE_SOURCE_DIR}/devices/panel/panel.cpp
        ${CMAKE_SOURCE_DIR}/devices/panel/logind.cpp
        ${CMAKE_SOURCE_DIR}/devices/common/device.cpp
        ${CMAKE_SOURCE_DIR}/devices/common/say.cpp
        ${CMAKE_SOURCE_DIR}/devices/common/level_map.cpp)
    add_device(paneldevice ${CMAKE_BINARY_DIR}/devices/panel
        SOURCES ${CMAKE_SOURCE_DIR}/devices/panel/htcutil.cpp ${PANEL_SOURCES}
            ${CMAKE_SOURCE_DIR}/devices/common/entry_points.cpp
            ${CMAKE_SOURCE_DIR}/platform/posix/file.cpp ${CMAKE_SOURCE_DIR}/platform/posix/buffer.cpp)
    target_link_libraries(paneldevice PRIVATE ${CMAKE_DL_LIBS})

    find_library(UDEV_LIBRARY udev REQUIRED)
    add_executable(pellarin_follow ${CMAKE_SOURCE_DIR}/devices/panel/follow.cpp ${PANEL_SOURCES})
    set_target_properties(pellarin_follow PROPERTIES OUTPUT_NAME pellarin-follow)
    target_link_libraries(pellarin_follow PRIVATE platform_os pellarin_flags ${UDEV_LIBRARY} ${CMAKE_DL_LIBS})
endif()

# Simulated devices that lack entry points, for the tests of both builds.
if(PELLARIN_TESTS AND NOT PELLARIN_FUZZ)
    set(TEST_DEVICES ${CMAKE_BINARY_DIR}/test-devices)
    add_device(device_missing_max ${TEST_DEVICES}/missing-max
        SOURCES ${SIMULATED_DEVICE_SOURCES} OMIT GetBacklightMaxBrightness)
    add_device(device_missing_min_and_setpower ${TEST_DEVICES}/missing-min-and-setpower
        SOURCES ${SIMULATED_DEVICE_SOURCES} OMIT GetBacklightMinBrightness SetOnPowerBrightnessLevel)
    add_device(device_missing_getpower ${TEST_DEVICES}/missing-getpower
        SOURCES ${SIMULATED_DEVICE_SOURCES} OMIT GetOnPowerBrightnessLevel)
endif()
