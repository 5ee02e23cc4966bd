#pragma once
// Reading the encoding settings of an MSM output stream from a plug-in
// configuration; every key is applied only when present.
#include <string>
#include <string_view>

#include "MyProj/wrapper/SuperValue.h"
#include "gnss/MsmConv.h"

namespace gnssv2 {

// "", "true", "TRUE", "1", "YES", "yes" and "是" are true
bool EnVarsBoolText(std::string_view text);

// "bds-sig-wl" etc.: comma-separated RINEX codes of one system; blanks, CR,
// LF and tabs around the text and the items are dropped, unknown codes too
gnss::U8List ParseSigListText(uint8_t sys, std::string_view text);

void ReloadEnVarsConf(gnss::EncodeVars& v, const wrapper::SuperValue& conf);
// only the signal lists ("bds-sig-wl", "gps-sig-wl", "glo-sig-wl",
// "glo-sig-fixed", "gal-sig-wl", "qzs-sig-wl")
void ReloadEnVarsSigLists(gnss::EncodeVars& v, const wrapper::SuperValue& conf);

}  // namespace gnssv2
