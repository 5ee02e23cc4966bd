/*
 * Keeps the caster's mount points, renders their source table and resolves a mount point to the
 * live plug-in behind it. ReloadConf builds the new items and table text in locals and swaps them
 * in under mu_, so a reader meets the old set or the new one, not a mix. Lookups copy ids and
 * flags under the lock and ask the plug-in registry after releasing it. Published items are const
 * and shared, so one handed out by GetMpItem outlives a reload.
 */
#include "plugs/gnss-plugs/VrsCasterMp.h"

#include <algorithm>

#include "gnss/GnssTypes.h"
#include "plg/plgbase/PlgIntf.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/Format.h"
#include "utils/StrUtils.h"

namespace gnssplugs {

namespace {
// A plug-in that reports itself released counts as absent; one that does not offer
// IPlugin_IsRelease is taken as live.
utils::Any LivePlugin(const std::string& id) {
  if (id.empty()) return {};
  utils::Any p = plgbase::FindPluginByID(id);
  if (auto* r = p.Probe<plgbase::IPlugin_IsRelease>(); r && r->IsRelease()) return {};
  return p;
}
}  // namespace

std::string ReplaceEvery(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern matches at each position, so the loop below would not end.
  if (from.empty()) return s;
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again: "a" to "aa" turns "aba" into "aabaa".
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

void GnssCasterMp::ReloadConf(const wrapper::SuperValue& conf) {
  // The bare array form names no default plug-in, so loading it clears a default set earlier.
  wrapper::SuperValue list = conf;
  std::string def;
  if (conf.IsObject()) {
    def = conf.StringByName("default-mp-plugin", "");
    list = conf.ValueByName("list");
  }
  std::map<std::string, std::shared_ptr<const GnssCasterMpItem>> items;
  std::vector<std::shared_ptr<const GnssCasterMpItem>> shown;
  list.Range([&](const std::string&, const wrapper::SuperValue& v) {
    if (!v.IsObject()) return true;
    auto it = std::make_shared<GnssCasterMpItem>();
    it->Id = utils::TrimSpaceCRLF(v.StringByName("id", ""));
    if (it->Id.empty()) return true;
    it->ProxyAuthFlag = int(v.AsInt64("proxy-auth", 0));
    it->Show = int(v.AsInt64("show", 1));
    it->SrcText = v.StringByName("srcText", "");
    it->Nmea = int(v.AsInt64("nmea", 1));
    it->MpPlugin = v.StringByName("mp-plugin", "");
    it->Sn = v.AsInt64("sn", 0);
    std::string itrf = v.StringByName("itrf", "");
    it->ItrfFlag = itrf.empty() ? 0 : uint8_t(gnss::ItrfText2Flag(itrf));
    // Of entries that share an id, the one visited last stays.
    items[it->Id] = it;
    return true;
  });
  // The map yields ids in order and the sort is stable, so equal Sn values stay ordered by id:
  // B(0), A(0), C(-1) list as C, A, B. Items with Show 0 are left out of the table only; lookups
  // still find them.
  for (const auto& [id, it] : items)
    if (it->Show != 0) shown.push_back(it);
  std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a->Sn < b->Sn; });
  std::string table;
  for (const auto& it : shown) {
    if (!it->SrcText.empty())
      table += ReplaceEvery(it->SrcText, "$id$", it->Id);
    else
      table += utils::Sprintf("STR;%s;%s;UNKOWN;UNKOWN;0;UNKOWN;misc;CHN;0;0;%d;1;;none;%s;N;0;;;", it->Id, it->Id,
                              int64_t(it->Nmea), "B");
    table += "\r\n";
  }
  std::lock_guard lk(mu_);
  items_ = std::move(items);
  defaultPlugin_ = def;
  tableText_ = std::move(table);
}

bool GnssCasterMp::Exists(const std::string& mp) const {
  std::lock_guard lk(mu_);
  return items_.count(mp) != 0;
}

std::shared_ptr<const GnssCasterMpItem> GnssCasterMp::GetMpItem(const std::string& mp) const {
  std::lock_guard lk(mu_);
  auto it = items_.find(mp);
  return it == items_.end() ? nullptr : it->second;
}

std::pair<utils::Any, uint8_t> GnssCasterMp::GetMpPlugin(const std::string& mp) const {
  std::string own, def;
  uint8_t flag = 0;
  {
    std::lock_guard lk(mu_);
    def = defaultPlugin_;
    if (auto it = items_.find(mp); it != items_.end()) {
      own = it->second->MpPlugin;
      flag = it->second->ItrfFlag;
    }
  }
  if (utils::Any p = LivePlugin(own); !p.IsNone()) return {p, flag};
  return {LivePlugin(def), 0};
}

std::string GnssCasterMp::SourceProblem(const std::string& mp) const {
  std::string own, def;
  {
    std::lock_guard lk(mu_);
    auto it = items_.find(mp);
    if (it == items_.end()) return "";
    own = it->second->MpPlugin;
    def = defaultPlugin_;
  }
  if (own.empty() && def.empty()) return "";
  // the first live one is the one GetMpPlugin hands out
  for (const std::string& id : {own, def}) {
    if (id.empty()) continue;
    utils::Any p = LivePlugin(id);
    if (p.IsNone()) continue;
    // A live plug-in that is no source ends the search even if the default would serve, because
    // GetMpPlugin would hand out this one too.
    return p.Probe<VrsMpIntf>() ? "" : utils::Sprintf("插件(%s)不是数据源", id);
  }
  std::string names = own.empty() ? def : def.empty() || def == own ? own : own + "," + def;
  return utils::Sprintf("数据源插件(%s)不存在", names);
}

std::map<std::string, std::string> GnssCasterMp::SourceProblems() const {
  std::vector<std::string> ids;
  {
    std::lock_guard lk(mu_);
    // SourceProblem locks mu_ itself and the mutex is not recursive, so the ids are copied first.
    // An id that a reload removes in between yields an empty text and is left out.
    for (const auto& [id, it] : items_) ids.push_back(id);
  }
  std::map<std::string, std::string> out;
  for (const auto& id : ids)
    if (std::string why = SourceProblem(id); !why.empty()) out[id] = why;
  return out;
}

std::string GnssCasterMp::GetSourceTableText() const {
  std::lock_guard lk(mu_);
  return tableText_;
}

size_t GnssCasterMp::Count() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

}  // namespace gnssplugs
