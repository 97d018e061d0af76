// Counts the calling host thread's user-space instructions (perf counters); -1 where the host
// refuses them. Test image only: the figures of its benchmarks.
#pragma once

struct ThreadInstructions;

ThreadInstructions* thread_instructions_start();
// The count since start, or -1; frees the counter.
long long thread_instructions_stop(ThreadInstructions* counter);
