// --up and --down: one level up or down for the power source in use, through
// the program's own binding of the vendor library and its level setters
// (backlight/binding.h, backlight/levels.h), as "-t" with that level does.
#pragma once

// Steps the level of the source in use by nDelta, clamped to the library's
// limits; a level already at the limit is set again as it is (and so shown
// and announced). Answers the exit
// status: HOST_EXIT_FAILED when the library could not be bound or the run
// was marked as failed (each says why).
int StepLevel(int nDelta);
