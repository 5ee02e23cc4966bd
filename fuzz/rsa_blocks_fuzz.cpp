// Bytes into the decrypting RSA channel, cut into blocks at the fuzzer's
// choice: every plaintext it passes on fits a block, bad blocks are skipped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugs/gnssio/CommRSA.h"

namespace {

// a 1024-bit key made for this target only; it protects nothing
const char* kKey =
    "MIICXAIBAAKBgQDPiDyTOrOhLB51ULdqd2R+QFGCuFCPk8gLAPjuWDYvHeWmaA5OxpuGsKZ+SLqGp8jB3IOUjXsUX0+5ssybr6Q+BUBBLCjcbSX4doTETUOla80Iry8fcj7OpLzzQ00gs7U/exilEukU2i+C5QW4v/FKcwy75kO1Ot6DHMW1dGYkBwIDAQABAoGAUHh/JIeqh2BYHx1BQaMx8FJ4SLu3YTToaHvkCmdh+zsYhUHr6lfQjpWIuYbx7Ky6h5E95ChIBUo/272c4PFmOYNfJ30NwsHiEQcHhutD9QQKNz9oBoVBBTWKbUIBM2Fo46CrJlMp6fKBQ44JficeONhin0idgz2gKd9auX9j40ECQQDwVdtgv3K+Qu4kPueGnSMVdhaq/CIycDmWJZ/ighp2h/Eulen6X+PJ9j20RODnlHn2TiTvFO7QZNcPh7ostaSfAkEA3Q8JwbAYAcRtJ/80OvSuLePoXozKGdACEmxC7toKcZlozELU5vgyG1p0D8faTAxiVQ7xcAWstz65ZQAotmifmQJAJtTofkhQpNcxnR+gzwpCqewLm5Ljf5zMYSsxGysEVZR/bpSAWpj1uCMWMzNR13kQ/6/+nbaXI4q3iOXYOfMbZwJBAM5qmGWwFPqxfGv4tcDHcU2Qnw6K0LzBqu2hAe8e0tm4sk7pqPvzjnZUREPoDkMs3TUnuvMrmVeSznMtbtbFYyECQGmYln3qtW9/B6eBCyvVxuJdIhbtggP4RAYSGZyI66kx4+uFYCg11Xk7GNCEAgFOydmmyEO6JadDr1X2gDl8YVI=";

struct Sink : gnssio::I_CommListener {
  size_t limit = 0;
  void OnConnect(gnssio::I_Comm&) override {}
  void OnDisconnect(gnssio::I_Comm&) override {}
  void OnReceive(gnssio::I_Comm&, utils::ByteSpan b, int n) override {
    if (n < 0 || size_t(n) > limit || size_t(n) > b.size()) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static gnssio::CommRSADecrptPrivate *de = [] {
        auto *d = new gnssio::CommRSADecrptPrivate();
        if (d->SetPrivateKey(kKey)) __builtin_trap();
        return d;
    }();
    static Sink sink;
    static bool once = [] {
        sink.limit = size_t(de->BlockSize());
        de->AddListener(&sink);
        return true;
    }();
    (void)once;
    if (size == 0) return 0;
    // the first byte chooses the piece size, the rest is the stream
    size_t piece = size_t(data[0]) + 1;
    de->OnConnect(*de);
    for (size_t p = 1; p < size; p += piece) {
        size_t n = std::min(piece, size - p);
        de->OnReceive(*de, utils::ByteSpan(data + p, n), int(n));
    }
    return 0;
}
