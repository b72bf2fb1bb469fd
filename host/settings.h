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
// Forgets what the companion learned of the light for one power source
// ("external" or "battery") or both (null): removes the learned points
// (ACLightCurve, LightCurve) and the band levels (ACLight0.., Light0..),
// which would otherwise be carried over as points again, and says on
// standard output what was removed. HOST_EXIT_FAILED when the registry
// failed (the store said why).
int ForgetLearned(const char* pszWhich);
// The settings and their values, for the usage text.
void AppendSettingsUsage(Bytes& usage);
