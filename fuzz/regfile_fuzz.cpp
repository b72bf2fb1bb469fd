// Fuzzes the registry file reader and a change through the registry
// operations. A file that reads is written back byte for byte; a set on a real
// file either leaves an unreadable file as it was or writes one that reads
// back with the value set and every other key and value unchanged.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/core.h"
#include "tests/platform/registry_values.h"
#include "tests/support/temp_dir.h"

namespace {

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

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);
    RegistryText registry;
    const bool parsed = ParseRegistry(file.data(), file.size(), registry);
    if (parsed) {
        Bytes written;
        EncodeRegistry(registry, written);
        Check(std::string(written.Chars(), written.Size()) == file);
    }

    // Through the registry operations, on a real file.
    const std::string path = RegistryPath();
    unlink(path.c_str());  // a new inode: the store reads it afresh
    WriteFile(path, file);
    CoreRegKey key = nullptr;
    uint32_t disposition = 0;
    const uint32_t one = 1;
    const int32_t created =
        CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, u"Fuzz\\Key", 0, nullptr, 0, 0, nullptr, &key, &disposition);
    const int32_t set = created == CORE_ERROR_SUCCESS ? CoreRegSetValueEx(key, u"Value", 0, CORE_REG_DWORD,
                                                                          reinterpret_cast<const uint8_t*>(&one), 4)
                                                      : created;
    CoreRegCloseKey(key);
    const std::string after = ReadFile(path);
    if (!parsed) {
        Check(set != CORE_ERROR_SUCCESS && after == file);  // an unreadable file is never rewritten
        return 0;
    }
    bool ok = false;
    RegistryValues expected = ReadRegistryValues(file, &ok);
    expected["hkey_current_user\\fuzz"] = "(key)";
    expected["hkey_current_user\\fuzz\\key"] = "(key)";
    expected["hkey_current_user\\fuzz\\key|value"] = Dword(one);
    Check(set == CORE_ERROR_SUCCESS && ReadRegistryValues(after, &ok) == expected && ok);
    return 0;
}
