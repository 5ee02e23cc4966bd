/*
 * Exits 0 only when HighValue() is 42, which needs LowValue() to return 41.
 */
#include "high/High.h"
int main() { return HighValue() == 42 ? 0 : 1; }
