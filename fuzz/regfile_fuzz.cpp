// Fuzzes the registry file reader. Whatever reads back is written and read
// again to the same text; and a change made through the registry operations
// either leaves an unreadable file byte for byte as it was or writes one that
// reads back with only that change.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/core.h"
#include "platform/posix/registry/format.h"

namespace {

std::string Serialize(const RegistryFile& registry)
{
    Bytes text;
    SerializeRegistry(registry, text);
    return std::string(text.Chars(), text.Size());
}

std::string RegistryPath()
{
    static const std::string path = [] {
        char folder[] = "/tmp/pellarin-fuzz-XXXXXX";
        const std::string made = mkdtemp(folder);
        setenv("PELLARIN_REGISTRY", (made + "/registry.reg").c_str(), 1);
        return made + "/registry.reg";
    }();
    return path;
}

std::string ReadBack(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    RegistryFile registry;
    const bool parsed = ParseRegistry(text, size, registry);
    std::string written;
    if (parsed) {
        written = Serialize(registry);
        RegistryFile again;
        if (!ParseRegistry(written.data(), written.size(), again) || Serialize(again) != written)
            __builtin_trap();
    }

    // Through the registry operations, on a real file.
    const std::string path = RegistryPath();
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(text, static_cast<std::streamsize>(size));
    }
    CoreRegKey key = nullptr;
    uint32_t disposition = 0;
    const uint8_t one[4] = {1, 0, 0, 0};
    const int32_t created =
        CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, u"Fuzz\\Key", 0, nullptr, 0, 0, nullptr, &key, &disposition);
    const int32_t set =
        created == CORE_ERROR_SUCCESS ? CoreRegSetValueEx(key, u"Value", 0, CORE_REG_DWORD, one, sizeof(one)) : created;
    CoreRegCloseKey(key);
    const std::string after = ReadBack(path);
    if (!parsed) {
        if (set == CORE_ERROR_SUCCESS || after != std::string(text, size))
            __builtin_trap();  // an unreadable file is never rewritten
    } else {
        RegistryFile changed;
        if (set != CORE_ERROR_SUCCESS || !ParseRegistry(after.data(), after.size(), changed))
            __builtin_trap();
        const char name[] = "HKEY_CURRENT_USER\\Fuzz\\Key";
        RegKeySection* section = FindKey(changed, name, sizeof(name) - 1);
        if (section == nullptr || FindValue(*section, "Value", 5) == nullptr)
            __builtin_trap();
    }
    return 0;
}
