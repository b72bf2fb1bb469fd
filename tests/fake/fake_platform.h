// A test double of the platform layer's operating-system services: the
// argument string, the vendor library, the power status, the registry key
// of the light sensor and the message box. Every call is recorded in order.
// Text, string and memory services are the real ones.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct FakeMessageBox {
    std::u16string text;
    unsigned style;
    unsigned helpId;
};

struct FakeRegValue {
    uint32_t type;
    std::vector<uint8_t> data;
    bool operator==(const FakeRegValue& other) const { return type == other.type && data == other.data; }
};

struct FakePlatform {
    std::u16string commandLine;

    // The vendor library.
    bool libraryPresent = true;
    std::set<std::string> missingEntryPoints;
    int32_t maxBrightness = 10;
    int32_t minBrightness = 1;
    int32_t batteryLevel = 1;
    int32_t powerLevel = 1;
    int32_t* maxAddress = nullptr;  // what the limit getters were given
    int32_t* minAddress = nullptr;
    int loadedCount = 0;  // loads not yet released

    // The power status: byte 0 of the record, or nothing written at all.
    bool powerQueryWrites = true;
    uint8_t acLineStatus = 0;

    // The light sensor's key: HKEY_CURRENT_USER\ControlPanel\BackLight.
    bool keyExists = true;
    bool keyCreateFails = false;
    std::map<std::u16string, FakeRegValue> values;
    std::vector<uint32_t> readCapacities;  // capacity given to each buffered read
    int openKeys = 0;

    std::vector<std::string> calls;
    std::vector<FakeMessageBox> boxes;

    bool Called(const std::string& call) const;
};

extern FakePlatform fake;

// Fresh fake state and fresh binding variables of the program.
void ResetFakePlatform();
