/*
 * Derives HighValue() from the lower layer: a LowValue() of 41 gives 42.
 */
#include "high/High.h"
int HighValue() { return LowValue() + 1; }
