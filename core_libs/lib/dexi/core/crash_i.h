// Crash path set-up for start-up.
#pragma once

// Routes the processor's faults and the kernel's misuse reports into the crash path.
void dexi_crash_init(void);
