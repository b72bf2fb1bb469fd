// Fuzzes the argument string through normalisation and dispatch, over the
// platform double. The first bytes choose the device's limits and power
// source; the rest, read as UTF-16, is the argument string.
#include <cstring>

#include "app/backlight_app.h"
#include "tests/fake/fake_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    ResetFakePlatform();
    fake.maxBrightness = static_cast<int8_t>(data[0]);
    fake.minBrightness = static_cast<int8_t>(data[1]);
    fake.acLineStatus = data[2] & 3;
    fake.libraryPresent = (data[3] & 7) != 0;
    fake.batteryLevel = fake.powerLevel = static_cast<int8_t>(data[3]);
    fake.values[u"LightDetectOn"] = FakeRegValue{4, {static_cast<uint8_t>(data[2] >> 2 & 3), 0, 0, 0}};
    fake.commandLine.assign((size - 4) / 2, u'\0');
    memcpy(&fake.commandLine[0], data + 4, fake.commandLine.size() * 2);
    fake.commandLine.erase(std::min(fake.commandLine.find(u'\0'), fake.commandLine.size()));

    CBacklightApp app;
    if (app.InitInstance())
        __builtin_trap();  // the hook always answers false
    // Whatever was bound is released exactly once; nothing else is.
    if (fake.loadedCount != 0)
        __builtin_trap();
    int setters = 0;
    for (const std::string& call : fake.calls)
        setters += call.rfind("HTCUtilSet", 0) == 0;
    if (setters > 1 || fake.boxes.size() > 1 || fake.openKeys != 0)
        __builtin_trap();
    // Every level written lies within the limits (the minimum wins when
    // the limits are crossed).
    for (const std::string& call : fake.calls) {
        if (call.rfind("HTCUtilSet", 0) != 0)
            continue;
        const long level = std::stol(call.substr(call.find(' ') + 1));
        if (level != fake.minBrightness && (level > fake.maxBrightness || level < fake.minBrightness))
            __builtin_trap();
    }
    return 0;
}
