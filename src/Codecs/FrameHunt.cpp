/*
 * Finds frames in a caller-owned buffer by running a format's rule on a growing window. hunt_push
 * appends a unit, hunt_next widens the candidate or moves its start on by one, and hunt_take steps
 * over an accepted frame. hunt_take must come before the next hunt_next, which would otherwise
 * return the same frame again.
 */
#include "Codecs/FrameHunt.h"

#include <cstring>

void hunt_reset(hunt_t *h) {
    *h = hunt_t{};
    h->stats.last_offset = -1;
}

bool hunt_push(hunt_t *h, uint8_t *buf, int cap, const hunt_rule_t &rule, uint8_t unit) {
    if (h->have >= cap) {
        // keep the candidate and the units its rule reads before it
        int keep = h->start < rule.lead ? h->start : rule.lead;
        int from = h->start - keep;
        if (from == 0) return false;
        std::memmove(buf, buf + from, static_cast<size_t>(h->have - from));
        h->base += from;
        h->start -= from;
        h->scan -= from;
        h->have -= from;
    }
    buf[h->have++] = unit;
    return true;
}

int hunt_next(hunt_t *h, const uint8_t *buf, const hunt_rule_t &rule, bool at_end, void *ctx) {
    for (;;) {
        if (h->start >= h->have) return 0;
        if (h->scan <= h->start) h->scan = h->start + 1;
        int n = h->scan - h->start;
        int before = h->start < rule.lead ? h->start : rule.lead;
        int v = rule.check(buf + h->start, n, before, ctx);
        if (v > 0) return v;
        if (v == HUNT_MORE) {
            if (h->scan < h->have) {
                // The window grows by one unit, so the rule sees each length in turn. After a
                // return of 0 it is asked again at the same length.
                h->scan++;
                continue;
            }
            if (!at_end) return 0;
            if (n >= rule.sync) {
                h->stats.refused++;
                h->stats.cut++;
            }
        } else if (v == HUNT_REFUSE) {
            h->stats.refused++;
        }
        // search again from the unit after this candidate's first one
        h->stats.skipped++;
        h->start++;
        h->scan = h->start;
    }
}

void hunt_take(hunt_t *h, int len) {
    h->stats.frames++;
    h->stats.last_offset = h->base + h->start;
    h->stats.last_length = len;
    h->start += len;
    h->scan = h->start;
}
