// Signal helpers.
#include "toolbox/dsp.h"

// With alpha 0.9, previous output 10 and input 20: 11.
float dsp_low_pass(float input, float prev_output, float alpha) {
    return alpha * prev_output + (1.0f - alpha) * input;
}
