// A row value filled into item templates and a variable-list value decoded:
// the first line is a template filled with the rest as the value of field
// "v"; whatever the value, the fixed template must keep its own four members.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ornis/utils/PlgUtilAppVars.h"
#include "ornis/utils/UtilsItems.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string templ(in.substr(0, nl == std::string_view::npos ? in.size() : nl));
  const std::string value(nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1));

  wrapper::SuperValue row = wrapper::NewSVObject();
  row.SetKeyValue("v", value);
  for (int ver = 0; ver <= 1; ++ver) (void)utilsplg::FillRowTemplate(templ, row, ver, true);

  const std::string fixed0 = utilsplg::FillRowTemplate(R"({"a":"$$v$$","b":$$v$$,"c":"$$[v]$$","t":"x"})", row, 0, true);
  const std::string fixed1 = utilsplg::FillRowTemplate(R"({"a":"[v]","b":[v],"t":"x","u":1})", row, 1, false);
  for (const std::string* s : {&fixed0, &fixed1}) {
    auto r = wrapper::NewSVFromBuf(*s);
    if (r.ok() && r.value && (r.value->Count() != 4 || r.value->StringByName("t", "x") != "x")) std::abort();
  }
  (void)utilsplg::DecodeVarlstValue(in);
  return 0;
}
