// A database API request (first line "METHOD target", the rest the body)
// through the route handler of a "db.base" plug-in whose datasource does not
// exist, so every action parses its parameters and stops before a server is
// needed; and the request's values filled into a configured statement, whose
// shape must not change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "MyProj/PrjHttpServ/DBRes.h"
#include "plg/plgdb/PlgDBBase.h"
#include "sql_literals.h"
#include "utils/Panic.h"
#include "whttp/tests/RecordingWriter.h"

namespace {

// the configured text with every '...' literal and placeholder taken out
std::string skeleton(std::string_view s) {
  std::string bare, out;
  const bool closed = fuzzsql::OutsideLiterals(s, bare, "S");
  // what a number list may bring in is dropped as well
  for (char c : bare)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ',' || c == ' ')) out += c;
  if (!closed) out += "<open>";
  return out;
}

std::shared_ptr<plgdb::PlgDBBase> plug() {
  static auto p = [] {
    // failures must reach the fuzzer, not a dump file
    utils::PanicGuardSwitch.store(false);
    auto r = plgdb::CreatePlgDBBaseFunc({utils::Any(std::string("fuzzdb"))});
    auto sp = std::dynamic_pointer_cast<plgdb::PlgDBBase>(*r.first.ObjPtr());
    auto conf = wrapper::NewSVFromBuf(R"JSON({"default-datasource":"fuzz-nosuch","dbres":{
      "r":{"$sel":{"sql":"select a from t where 1=1","args":{"name":"n = '$name$'","id":"id in ($id$)"}},
           "$update":{"table":"t","keyfields":"id"},"$exec":"update t set a = '$a$' where id = $id$"}}})JSON");
    sp->ReloadConf(*conf.value);
    return sp;
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t eol = text.find('\n');
  std::string_view line = text.substr(0, eol);
  size_t sp = line.find(' ');
  whttp::Request r;
  r.Method = std::string(line.substr(0, sp));
  std::string target = sp == std::string_view::npos ? std::string("/") : std::string(line.substr(sp + 1));
  if (!whttp::ParseRequestTarget(target, r.URL)) return 0;
  r.RequestURI = target;
  r.Body = eol == std::string_view::npos ? std::string() : std::string(text.substr(eol + 1));
  r.ContentLength = int64_t(r.Body.size());
  r.Hdr.Set("Content-Type", "application/json");
  whttp::testing::RecordingWriter w;
  plug()->OnHttpDBHandler(w, r);
  if (w.body.empty()) std::abort();  // every request gets a reply

  // the body's values in a configured statement: literals stay literals
  auto body = wrapper::NewSVFromBuf(r.Body);
  if (!body.ok() || !body.value || !body.value->IsObject()) return 0;
  const char* conf = "select a from t where n = '$name$' and id in ($id$) and c = '$x$' $y$";
  std::string filled = prjhttpserv::FillSqlText(
      conf,
      [&](const std::string& n) {
        wrapper::SuperValue v = body.value->ValueByName(n);
        return prjhttpserv::SqlFillValue{v.HasNode(), v.String(), false};
      },
      false);
  if (skeleton(filled) != skeleton("select a from t where n = '' and id in () and c = '' ")) std::abort();
  return 0;
}
