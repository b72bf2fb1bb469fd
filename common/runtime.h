// The companion's runtime folder, $XDG_RUNTIME_DIR/pellarin, private to the
// user, and what is in it: the socket on which runs announce the level they
// showed (announcement.h) and the companion's status file
// (status_format.h). The runs, the companion and pellarin --status find
// them here.
#pragma once

#include <stddef.h>

const char RUNTIME_FOLDER_NAME[] = "pellarin";
const char RUNTIME_SOCKET_NAME[] = "follow.socket";
const char RUNTIME_STATUS_NAME[] = "status";

// XDG_RUNTIME_DIR as it is set (null when it is not): the user's runtime
// folder, which holds the companion's.
const char* UserRuntimeFolder();
// The runtime folder, or the file pszName (null: the folder itself) in it,
// zero-terminated in cbPath; false without an absolute XDG_RUNTIME_DIR or
// when the path does not fit.
bool RuntimePath(const char* pszName, char* pszPath, size_t cbPath);
