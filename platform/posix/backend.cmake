# The POSIX backend of the platform layer (Linux where it reads /proc or
# /sys), with the registry emulation in registry/.
add_library(platform_os STATIC
    platform/posix/args.cpp
    platform/posix/buffer.cpp
    platform/posix/dl.cpp
    platform/posix/file.cpp
    platform/posix/msgbox.cpp
    platform/posix/power.cpp
    platform/posix/registry/api.cpp
    platform/posix/registry/format.cpp
    platform/posix/registry/store.cpp
    platform/posix/utf.cpp)
target_link_libraries(platform_os PUBLIC platform_common ${CMAKE_DL_LIBS} PRIVATE pellarin_flags)
set(PLATFORM_ENTRY platform/posix/entry.cpp)

# The program lends its core services to the device libraries it loads
# (devices/devices.cmake), so one registry store, with one lock, serves both.
set(PLATFORM_EXPORTS -Wl,--dynamic-list=${CMAKE_SOURCE_DIR}/platform/posix/exports.list)
