// The codecs' observation and navigation stores: the navigation text dump
// with its writer, sorting and de-duplication, and release.
#pragma once

#include "Codecs/CodecRecords.h"

// 1 when read, 0 when the file cannot be opened. Records land in the slot of
// their satellite (GLONASS: of their slot number) when the store has it.
int readnav(const char* file, nav_t* nav);
// 1 when written, 0 when the file cannot be created.
int savenav(const char* file, const nav_t* nav);
// Sorts each ephemeris list and drops repeats, shrinking the counts.
void uniqnav(nav_t* nav);
// Sorts the records, drops repeats and returns the number of epochs.
int sortobs(obs_t* obs);
void freeobs(obs_t* obs);
// opt bits: 1 ephemerides, 2 GLONASS, 4 SBAS, 32 almanacs (this store holds
// no precise products or ionosphere grids, so 8, 16 and 64 release nothing).
void freenav(nav_t* nav, int opt);

int cmpeph(const void* a, const void* b);
int cmpgeph(const void* a, const void* b);
int cmpseph(const void* a, const void* b);
int cmpobs(const void* a, const void* b);
