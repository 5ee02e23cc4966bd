// Readers of outside per-station logs of ambiguity arcs and deletions. Each
// call consumes the log up to the current epoch and leaves the file at the
// first record that lies in the future, so the next call goes on from there.
// The log is sta.qclogfile, opened on the first call (sta.logfp).
#pragma once

#include "Config/Station.h"

namespace felmar {

// Epoch-number window log ("End of header", "Start time,interval,count").
// Non-zero once the log is exhausted.
int readlogfile(Station& sta, int mjd, double sod, double intv);

// Time-tagged "AMB/DEL" log; deletions also clear the observations of
// other (the far end of a baseline). Non-zero once the log is exhausted.
int read_amblog(Station& sta, Station& other, int mjd, double sod, double intv);
int read_amblog(Station& sta, int mjd, double sod, double intv);

// The same log with a frequency name per record: deletions and arcs concern
// that frequency only (arcs of an ionosphere-free run still take all).
int read_amblog_new(Station& sta, Station& other, int mjd, double sod, double intv);
int read_amblog_new(Station& sta, int mjd, double sod, double intv);

}  // namespace felmar
