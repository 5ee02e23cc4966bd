/*
 * Declares LowValue(), the number both functions of High.h compute from.
 */
#pragma once
int LowValue();
