// The first-reply judgement of the NTRIP client and upload plug-ins: any
// read is classified without a crash, and what an accepted reply passes on
// is the tail of the read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ornis/gnssv2/NtripStreamPlugins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string read(reinterpret_cast<const char*>(data), size);
  for (auto r : {gnssv2::JudgeCltFirstReply(read), gnssv2::JudgeSvrFirstReply(read)}) {
    if (r.state != 1 && r.state != 255) std::abort();
    if (r.state == 255 && !r.data.empty()) std::abort();
    if (r.data.size() > read.size()) std::abort();
    if (read.compare(read.size() - r.data.size(), r.data.size(), r.data) != 0) std::abort();
  }
  return 0;
}
