// How far a run in virtual time has come, for the person waiting at a terminal: once a run has
// taken a few host seconds, standard error shows the device time reached, rewritten in place twice
// a second, and the line is ended when the run ends. Nothing is shown when standard error is not a
// terminal or carries the log.
#pragma once

#include "kernel/machine.h"

// Starts the reporting thread (after machine_init) when `clock` is virtual and the conditions hold.
void run_progress_start(MachineClock clock, bool log_on_standard_error);
// Stops it and ends its line, if it showed one.
void run_progress_finish();
