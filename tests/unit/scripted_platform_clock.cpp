// The scripted clock linked as the platform's, where the program's own
// waits (the discard after the ending key) are to run on it.
#include "scripted_clock.h"

const clock_source platform_clock = {read_scripted_counter, scripted_frequency, scripted_pause};
