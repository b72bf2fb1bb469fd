// --set and --unset: the documented settings under
// HKEY_CURRENT_USER\ControlPanel\BackLight, checked before anything is
// written, through the registry store (the file edited in place).
#pragma once

#include "platform/posix/buffer.h"

// "NAME=VALUE": stores the setting. Answers the exit status: HOST_EXIT_USAGE
// for a name or value that is not a setting's (said in one line, nothing
// written), HOST_EXIT_FAILED when the registry failed (the store said why).
int SetSetting(const char* pszAssignment);
// "NAME": removes the setting; one that is not stored is not an error.
int UnsetSetting(const char* pszName);
// The settings and their values, for the usage text.
void AppendSettingsUsage(Bytes& usage);
