// --status: what the backlight is doing and why, changing nothing. The
// registry is read (its key opened for reading only), the panel is looked
// at the way the panel device looks (devices/panel/panel_folder.h), the
// level shown comes from the device's getter through the program's binding,
// and what only the companion knows comes from its status file
// (devices/panel/companion_status.h) while it runs. Nothing is written: no
// registry value, no panel.
#pragma once

// Writes the status on standard output, as aligned lines or, with bJson, as
// one JSON object. Answers HOST_EXIT_OK, or HOST_EXIT_FAILED when the
// registry could not be read (the output says so) or the output could not
// be written.
int ShowStatus(bool bJson);

// --status --json --watch: the JSON line now, then again each time it
// changes, for a status bar's persistent module. Waits, without polling, on
// the companion's status file (which the companion rewrites for each level
// it shows, a run's included) and the registry file, and on standard output
// for its reader going. Answers HOST_EXIT_OK once the output is closed, and
// HOST_EXIT_FAILED (said in one line) after the first line when no companion
// runs or nothing can be watched: changes cannot be followed.
int WatchStatus();
