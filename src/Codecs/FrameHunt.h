// The frame search every byte framer of the codecs shares.
//
// A framer gives its format's rule; the hunt holds the bytes from the first
// byte of the current candidate on. When the rule refuses a candidate (a head
// the format does not allow, a length out of range, a checksum that does not
// match, or, at the end of the input, a candidate still incomplete), the
// search starts again at the byte after that candidate's first byte, over the
// bytes already held: a frame that a false preamble's claimed length covered
// is found all the same. Everything not inside a frame handed over is counted
// as skipped, every refused candidate as refused.
//
// A unit is one byte for every format but RTCM 2, whose framer feeds the
// bits of its 6-of-8 bytes one unit each.
#pragma once

#include <cstdint>

// Verdicts of a rule on the n units held from a candidate's first unit.
constexpr int HUNT_MORE = 0;     // undecided: needs the next unit
constexpr int HUNT_SKIP = -1;    // no preamble starts here
constexpr int HUNT_REFUSE = -2;  // a preamble whose head, length or checksum fails
// A verdict > 0: the first that many units are a whole frame that checks.

struct hunt_rule_t {
    // p: the candidate's first unit; before: units held before it (at most
    // lead), readable at p[-1], p[-2], ...; ctx: the caller's, of hunt_next
    int (*check)(const uint8_t *p, int n, int before, void *ctx);
    int sync;  // units of the preamble: a candidate shorter than this at the end is skipped, not refused
    int lead;  // units before a candidate that its rule reads
};

struct hunt_stats_t {
    uint64_t frames;   // handed over
    uint64_t refused;  // candidates refused (those cut by the end of the input included)
    uint64_t cut;      // of them: still incomplete when the input ended
    uint64_t skipped;  // units outside every frame handed over
    uint64_t ignored;  // bytes a framer drops before they become units (RTCM 2: not 6-of-8)
    int64_t last_offset;  // stream offset (units) of the last frame handed over, -1 none
    int last_length;
};

struct hunt_t {
    int start;     // first unit of the candidate
    int scan;      // units [start, scan) are the candidate seen by the rule
    int have;      // units held: [0, have)
    int64_t base;  // stream offset of unit 0
    hunt_stats_t stats;
};

// Empties the hunt and its counters.
void hunt_reset(hunt_t *h);
// Adds one unit to the held ones; false when the buffer cannot take it (not
// with a rule whose longest frame is at most half of cap).
bool hunt_push(hunt_t *h, uint8_t *buf, int cap, const hunt_rule_t &rule, uint8_t unit);
// Runs the rule over the held units: the length of a frame that now stands at
// buf + h->start (the caller hands it over, then calls hunt_take), or 0 when
// the held units decide nothing more. at_end: the input has ended, so a
// candidate that still needs units is refused.
int hunt_next(hunt_t *h, const uint8_t *buf, const hunt_rule_t &rule, bool at_end, void *ctx = nullptr);
// The frame that hunt_next gave has been handed over.
void hunt_take(hunt_t *h, int len);
// Units held beyond the current candidate (the search is not done with them).
inline bool hunt_pending(const hunt_t *h) { return h->scan < h->have; }

// The next frame of the held units handed to deliver(frame, length), whose
// result is returned; none when the held units give no frame.
template <class Deliver>
int hunt_frame(hunt_t *h, const uint8_t *buf, const hunt_rule_t &rule, bool at_end, Deliver &&deliver, int none) {
    int len = hunt_next(h, buf, rule, at_end);
    if (len <= 0) return none;
    const uint8_t *frame = buf + h->start;
    hunt_take(h, len);
    return deliver(frame, len);
}
