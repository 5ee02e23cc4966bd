// Headers of the SP3 orbit and RINEX clock products, written into an open
// log channel for the configured satellites.
#pragma once

namespace felmar {

void m_wtsp3hd(const char* channel, int mjd, double interval);
void m_wtclkhd(const char* channel, int mjd, double interval);

}  // namespace felmar
