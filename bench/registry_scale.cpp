// How the registry store scales: a file of N values across N / 100 keys is
// read and changed once (open a key, read a value, write it, close), for N
// and 10 N, and the wall time of each is printed with their ratio. Linear
// work gives a ratio near 10; work that scans per lookup would give 100.
//   registry_scale [N]    (default 100000)
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/core.h"

namespace {

double Seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void WriteRegistry(const std::string& path, long values)
{
    FILE* file = fopen(path.c_str(), "w");
    fputs("Windows Registry Editor Version 5.00\n\n", file);
    for (long key = 0; key < values / 100; ++key) {
        fprintf(file, "[HKEY_CURRENT_USER\\Scale\\Key%ld]\n", key);
        for (long value = 0; value < 100; ++value)
            fprintf(file, "\"Value%ld\"=dword:%08lx\n", value, key * 100 + value);
        fputs("\n", file);
    }
    fclose(file);
}

// Reads one value of the last key and writes it back changed; answers the
// seconds taken, or -1 when an operation failed.
double ReadAndChange(long values)
{
    const std::u16string lastKey = [values] {
        std::string name = "Scale\\Key" + std::to_string(values / 100 - 1);
        return std::u16string(name.begin(), name.end());
    }();
    const double start = Seconds();
    CoreRegKey key = nullptr;
    uint32_t disposition = 0, type = 0;
    uint8_t data[4] = {};
    uint32_t size = sizeof(data);
    if (CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, lastKey.c_str(), 0, nullptr, 0, 0, nullptr, &key, &disposition) !=
            CORE_ERROR_SUCCESS ||
        CoreRegQueryValueEx(key, u"Value99", nullptr, &type, data, &size) != CORE_ERROR_SUCCESS)
        return -1;
    data[0] ^= 1;
    const int32_t result = CoreRegSetValueEx(key, u"Value99", 0, CORE_REG_DWORD, data, sizeof(data));
    CoreRegCloseKey(key);
    return result == CORE_ERROR_SUCCESS ? Seconds() - start : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const long base = argc > 1 ? atol(argv[1]) : 100000;
    char folder[] = "/tmp/pellarin-scale-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    const std::string path = std::string(folder) + "/registry.reg";
    setenv("PELLARIN_REGISTRY", path.c_str(), 1);

    double seconds[2] = {};
    for (int i = 0; i < 2; ++i) {
        const long values = i == 0 ? base : base * 10;
        WriteRegistry(path, values);
        seconds[i] = ReadAndChange(values);
        printf("  %8ld values in %6ld keys: read and changed in %7.3f s\n", values, values / 100, seconds[i]);
    }
    if (seconds[0] > 0 && seconds[1] > 0)
        printf("  10x the values cost %.1fx the time\n", seconds[1] / seconds[0]);
    unlink(path.c_str());
    unlink((path + ".lock").c_str());
    rmdir(folder);
    return seconds[0] > 0 && seconds[1] > 0 ? 0 : 1;
}
