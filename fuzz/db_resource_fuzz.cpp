// Bytes as a resource list (the resource file of the database API): parsed,
// registered under a group of its own, every statement entry built with
// arguments, and removed again without leaving a record behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MyProj/PrjHttpServ/DBRes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto v = wrapper::NewSVFromBuf(text);
  if (!v.ok() || !v.value) return 0;
  int before = prjhttpserv::DBResCount();
  int n = prjhttpserv::RegisterDBResFromJson("fz.", *v.value, 0, "fuzzgroup");
  if (n < 0) std::abort();
  auto args = wrapper::NewSVFromBuf(R"({"a":"x'y","b":{"val":"$a$"},"id":"1 OR 1=1"})");
  v.value->Range([&](const std::string& key, const wrapper::SuperValue& item) {
    std::string id = item.IsObject() ? item.StringByName("id", "") : std::string();
    for (const char* entry : {"$sql", "$exec", "$sel"})
      (void)prjhttpserv::GetDBResSQL("fz." + (id.empty() ? key : id), entry, *args.value);
    return true;
  });
  prjhttpserv::DBResClean("fuzzgroup");
  if (prjhttpserv::DBResCount() != before) std::abort();
  return 0;
}
