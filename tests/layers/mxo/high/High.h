/*
 * Passes Low.h on to includers, because the inline HighTwice() calls LowValue() itself.
 */
#pragma once
#include "low/Low.h"
int HighValue();
inline int HighTwice() { return 2 * LowValue(); }
