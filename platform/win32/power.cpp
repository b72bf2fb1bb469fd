// Power status on Windows: byte 0 of the record is the system's AC line
// status (0 offline, 1 online, 255 unknown).
#include <windows.h>

#include "platform/core.h"

int CoreGetSystemPowerStatusEx2(uint8_t* pbRecord, uint32_t cbRecord, int /*bUpdate: always fresh*/)
{
    SYSTEM_POWER_STATUS status;
    if (pbRecord == nullptr || cbRecord < 1 || !GetSystemPowerStatus(&status))
        return 0;
    pbRecord[0] = status.ACLineStatus;
    return 1;
}
