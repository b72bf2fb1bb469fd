# The Windows backend of the platform layer.
add_library(platform_os STATIC
    platform/win32/args.cpp
    platform/win32/dl.cpp
    platform/win32/msgbox.cpp
    platform/win32/power.cpp
    platform/win32/registry.cpp)
target_link_libraries(platform_os PUBLIC platform_common advapi32 user32 PRIVATE pellarin_flags)
set(PLATFORM_ENTRY platform/win32/entry.cpp)
