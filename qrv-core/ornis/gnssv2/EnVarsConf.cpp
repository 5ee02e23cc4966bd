/*
 * Turns plug-in configuration text into fields of gnss::EncodeVars, changing just those whose key
 * is present, so a reload with a partial configuration keeps the other settings. ReloadEnVarsConf
 * handles the signal id map, the system filter and the BD3 switch, then passes the same
 * configuration to ReloadEnVarsSigLists, which can also be called alone. Malformed entries of the
 * id map are skipped without an error.
 */
#include "ornis/gnssv2/EnVarsConf.h"

#include <cctype>
#include <cstdlib>

#include "gnss/GnssTypes.h"
#include "utils/FactoryVars.h"
#include "utils/StrUtils.h"

namespace gnssv2 {

namespace {

// Returns a view into the caller's text, which has to outlive it; text of blanks alone ends up
// empty.
std::string_view Trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// a signal id 1..32 of "b1c:7"; 0 leaves the standard id
bool SigIdText(std::string_view t, uint8_t& out) {
  t = Trim(t);
  // Three characters keep v at 999 or less; "007" gives 7, while "33" fails the range check below.
  if (t.empty() || t.size() > 3) return false;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 32) return false;
  out = uint8_t(v);
  return true;
}

}  // namespace

// Empty text is true, so a key that is present without a value switches the setting on.
bool EnVarsBoolText(std::string_view t) {
  return t.empty() || t == "true" || t == "TRUE" || t == "1" || t == "YES" || t == "yes" || t == "是";
}

// The returned pointer is not null even for empty text.
gnss::U8List ParseSigListText(uint8_t sys, std::string_view text) {
  return std::make_shared<std::vector<uint8_t>>(gnss::ParseSigCodeText(sys, Trim(text), ","));
}

void ReloadEnVarsConf(gnss::EncodeVars& v, const wrapper::SuperValue& conf) {
  if (!conf.HasNode()) return;
  if (conf.Exists("enc-sigmap")) {
    // rest, pair and name below are views into m, so m must not change once the splitting starts.
    std::string m = utils::ReplacePlaceholder(conf.StringByName("enc-sigmap", ""), "$$", "$$");
    for (char& c : m) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string_view rest(m);
    while (!rest.empty()) {
      // "B1C:7; b2a:0" sets the B1C id to 7 and the B2a id to 0; the last pair needs no semicolon.
      const size_t semi = rest.find(';');
      std::string_view pair = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      const size_t colon = pair.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = Trim(pair.substr(0, colon));
      uint8_t id = 0;
      if (!SigIdText(pair.substr(colon + 1), id)) continue;  // not a signal id: keep the old one
      if (name == "b1c") v.BDS_B1c_Id = id;
      else if (name == "b2a") v.BDS_B2a_Id = id;
    }
  }
  if (conf.Exists("navisys-filter")) v.NaviSysFilter = std::string(Trim(conf.StringByName("navisys-filter", "")));
  if (conf.Exists("bd3-enable")) v.BD3_enable = EnVarsBoolText(Trim(conf.StringByName("bd3-enable", "")));
  ReloadEnVarsSigLists(v, conf);
}

void ReloadEnVarsSigLists(gnss::EncodeVars& v, const wrapper::SuperValue& conf) {
  struct Key {
    const char* name;
    uint8_t sys;
    // Pointer to member, so one loop can fill a different list for each key.
    gnss::U8List gnss::EncodeVars::*list;
  };
  static const Key keys[] = {{"bds-sig-wl", gnss::SYS_BDS, &gnss::EncodeVars::BDS_SigWl},
                             {"gps-sig-wl", gnss::SYS_GPS, &gnss::EncodeVars::GPS_SigWl},
                             {"glo-sig-wl", gnss::SYS_GLO, &gnss::EncodeVars::GLO_SigWl},
                             {"glo-sig-fixed", gnss::SYS_GLO, &gnss::EncodeVars::GLO_SigFixed},
                             {"gal-sig-wl", gnss::SYS_GAL, &gnss::EncodeVars::GAL_SigWl},
                             {"qzs-sig-wl", gnss::SYS_QZS, &gnss::EncodeVars::QZS_SigWl}};
  for (const Key& k : keys)
    if (conf.Exists(k.name)) v.*k.list = ParseSigListText(k.sys, conf.StringByName(k.name, ""));
}

}  // namespace gnssv2
