// --status: what the backlight is doing and why, changing nothing. The
// registry is read (its key opened for reading only), the panel is looked
// at the way the panel device looks (platform/posix/panel_folder.h), the
// level shown comes from the device's getter through the program's binding,
// and what only the companion knows comes from its status file
// (platform/posix/companion_status.h) while it runs. Nothing is written: no
// registry value, no panel.
#pragma once

// Writes the status on standard output, as aligned lines or, with bJson, as
// one JSON object. Answers HOST_EXIT_OK, or HOST_EXIT_FAILED when the
// registry could not be read (the output says so) or the output could not
// be written.
int ShowStatus(bool bJson);
