#include "ornis/utils/UtilsItems.h"

#include <vector>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "ornis/utils/UtilsTexts.h"
#include "plg/plgnet/PlgHttpClt.h"
#include "utils/Format.h"
#include "utils/MultiGroupTask.h"

namespace utilsplg {

namespace {

std::string quoted(const std::string& text) {
  SuperValue tmp = wrapper::NewSVObject();
  tmp.SetKeyValue("v", text);
  return tmp.ValueByName("v").AsJSONBytesEx(false, false);
}

bool isJsonValueText(const std::string& text) {
  auto r = wrapper::NewSVFromBuf(text);
  return r.ok() && r.value.has_value();
}

// the value as it goes into the template at a place inside or outside a string
std::string insertText(const SuperValue& v, bool inString) {
  const std::string text = FieldText(v);
  if (inString) {
    std::string q = quoted(text);
    return q.size() >= 2 ? q.substr(1, q.size() - 2) : std::string();
  }
  if (!v.IsString() || isJsonValueText(text)) return text.empty() ? quoted(text) : text;
  return quoted(text);
}

}  // namespace

std::string FieldText(const SuperValue& v) { return v.IsString() ? v.String() : v.AsJSONBytesEx(false, false); }

std::string FillRowTemplate(std::string_view templ, const SuperValue& row, int ver, bool quotedForm) {
  std::vector<std::pair<std::string, SuperValue>> fields;
  if (row.IsObject()) {
    row.Range([&](const std::string& k, const SuperValue& v) {
      fields.emplace_back(k, v);
      return true;
    });
  }
  auto find = [&](std::string_view name) -> const SuperValue* {
    for (const auto& [k, v] : fields)
      if (k == name) return &v;
    return nullptr;
  };
  std::string out;
  out.reserve(templ.size() + 64);
  bool inStr = false, esc = false;
  size_t i = 0;
  while (i < templ.size()) {
    std::string_view rest = templ.substr(i);
    if (ver <= 0) {
      if (quotedForm && !inStr && rest.starts_with("\"$$[")) {
        size_t e = rest.find("]$$\"", 4);
        if (e != std::string_view::npos) {
          if (const SuperValue* v = find(rest.substr(4, e - 4))) {
            const std::string t = FieldText(*v);
            out += t.empty() ? std::string("{}") : insertText(*v, false);
            i += e + 4;
            continue;
          }
        }
      }
      if (rest.starts_with("$$")) {
        size_t e = rest.find("$$", 2);
        if (e != std::string_view::npos) {
          if (const SuperValue* v = find(rest.substr(2, e - 2))) {
            out += insertText(*v, inStr);
            i += e + 2;
            continue;
          }
        }
      }
    } else if (rest.starts_with("[")) {
      size_t e = rest.find(']', 1);
      if (e != std::string_view::npos && e > 1) {
        if (const SuperValue* v = find(rest.substr(1, e - 1))) {
          out += insertText(*v, inStr);
          i += e + 1;
          continue;
        }
      }
    }
    const char c = templ[i];
    if (inStr) {
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') inStr = false;
    } else if (c == '"') {
      inStr = true;
    }
    out += c;
    ++i;
  }
  return out;
}

plgbase::ApplyResult ApplyMadeItem(const SuperValue& item, const std::set<std::string>& allowTypes) {
  plgbase::ApplyResult res;
  const std::string id = item.StringByName("id", "");
  std::string refused;
  if (!IsSafePlugID(id)) refused = utils::Sprintf(msgs::kBadId, id);
  else refused = plgnet::CheckItemTypeAllowed(item, allowTypes);
  if (!refused.empty()) {
    res.code = plgbase::kCodeRefused;
    res.err = utils::NewError(refused);
    return res;
  }
  return plgbase::PlgCheckReloadFromJSON(item);
}

std::shared_ptr<MsgList> NewMsgList(int32_t max) {
  auto l = std::make_shared<MsgList>();
  l->ConfigMaxSize(max);
  return l;
}

void PushMsg(const std::shared_ptr<MsgList>& l, const std::string& text) {
  if (l) l->Push({text});
}

std::vector<std::string> MsgTexts(const std::shared_ptr<MsgList>& l) {
  std::vector<std::string> out;
  if (l)
    l->Range([&](const std::vector<std::string>& m) {
      if (!m.empty()) out.push_back(m[0]);
      return true;
    });
  return out;
}

std::shared_ptr<utils::Timer> NewTickTimer(std::function<void()> tick, utils::Duration period) {
  auto t = utils::NewTimer();
  t->OnTimer = [tick = std::move(tick)](const utils::Any&) { tick(); };
  if (period > utils::Duration{0}) (void)t->ConfigInterval(period, 0);
  return t;
}

void PostInGroup(const std::string& group, std::function<void()> fn) {
  (void)utils::DefaultWorkers().PostTaskFunc(utils::Any(group), std::move(fn));
}

void ResponseLinks(whttp::ResponseWriter* w, std::initializer_list<std::pair<const char*, const char*>> links) {
  std::string out;
  for (const auto& [href, label] : links) out += utils::Sprintf("<div><a href=\"%s\">%s</a></div>", href, label);
  prjhttp::ResponseBodyHtml(w, out);
}

utils::Error QueryMakerRows(const std::string& datasource, const std::string& sql, SuperValue& rows) {
  auto dao = prjdb::NewDAOHelper(datasource);
  dao->QueryPackLowerFieldName = true;
  dao->MaxPackageRowCount = 20000;
  rows = wrapper::NewSVArray();
  SuperValue into = rows;
  auto res = dao->ListEx(sql, [into] { return into; });
  (void)dao->Close();
  return res.second;
}

}  // namespace utilsplg
