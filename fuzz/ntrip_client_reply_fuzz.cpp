// Blocks from a caster into the NTRIP client channel's reply handling
// ("ntripcltex://"): after a connect the first block is passed on only past
// an "ICY 200 OK" reply and only as its tail; later blocks pass whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugs/gnssio/CommNtripClient.h"

namespace {

struct Sink : gnssio::I_CommListener {
  std::string got;
  void OnConnect(gnssio::I_Comm&) override {}
  void OnDisconnect(gnssio::I_Comm&) override {}
  void OnReceive(gnssio::I_Comm&, utils::ByteSpan b, int n) override {
    if (n < 0 || size_t(n) != b.size()) __builtin_trap();
    got.assign(reinterpret_cast<const char*>(b.data()), b.size());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto *c = [] {
        auto p = gnssio::NewCommNtripClient_0();
        p->SetTrimNtripShake(1);
        return new std::shared_ptr<gnssio::CommNtripClient>(p);
    }();
    static Sink sink;
    static bool once = [] {
        (*c)->AddListener(&sink);
        return true;
    }();
    (void)once;
    if (size == 0) return 0;
    size_t piece = size_t(data[0]) + 1;
    (*c)->Client().ResetReplyState();
    bool first = true;
    for (size_t p = 1; p < size; p += piece) {
        size_t n = std::min(piece, size - p);
        std::string block(reinterpret_cast<const char *>(data + p), n);
        sink.got.clear();
        (*c)->Client().InputRecvBuffer(utils::Bytes(block.begin(), block.end()));
        if (first) {
            bool ok = block.find("ICY 200 OK") != std::string::npos;
            if (!ok && !sink.got.empty()) __builtin_trap();
            if (!sink.got.empty() && block.compare(block.size() - sink.got.size(), sink.got.size(), sink.got) != 0)
                __builtin_trap();
        } else if (sink.got != block) {
            __builtin_trap();
        }
        first = false;
    }
    return 0;
}
