// What the nearest-station source and the site control take from outside:
// station streams (decoded and encoded again as MSM4: every frame that goes
// out must be whole with a good CRC), station lists (must load without
// fault), and site item lists shown on a page (no login may stay visible).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "MyProj/wrapper/SuperValue.h"
#include "gis/Nmea.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/Rtcm3Bits.h"
#include "ornis/gnssv2/VrsMpNearestSrc.h"
#include "ornis/qrv/vrs3/QrvVrsSitePlgCtrlPlg.h"

namespace {

void CheckFrames(const utils::Bytes& b) {
  for (size_t i = 0; i < b.size();) {
    if (b[i] != 0xD3 || i + 3 > b.size()) std::abort();
    size_t len = (size_t(b[i + 1] & 3) << 8) | b[i + 2];
    if (i + len + 6 > b.size()) std::abort();
    uint32_t crc = gnss::Crc24q(utils::ByteSpan(b.data() + i, len + 3));
    if (b[i + len + 3] != uint8_t(crc >> 16) || b[i + len + 4] != uint8_t(crc >> 8) || b[i + len + 5] != uint8_t(crc))
      std::abort();
    i += len + 6;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] == 0xD3) {
    auto enc = gnss::NewEncodeVars();
    gnss::RtcmRawObsEpoch raw;
    auto dec = gnss::NewGnssSVEpochRtcmDecoder();
    dec->OnSignConvert = gnss::OnSingalConvertFromRtcm;
    dec->OnEpochFunc = [&](gnss::GnssSVEpoch& e, int) {
      utils::Bytes out;
      gnssv2::EncodeEpochMsm4(e, raw, *enc, gnss::OnSingalConvert2RtcmQx, 321, 0, out, nullptr);
      CheckFrames(out);
    };
    dec->InputBuf(utils::ByteSpan(data, size));
    dec->InputDone();
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto r = wrapper::NewSVFromBuf(text);
  if (!r.ok() || !r.value) return 0;
  if (data[0] % 2 == 0) {
    auto src = std::make_shared<gnssv2::VrsMpNearestSrcPlg>();
    src->ReloadList(*r.value);
    for (const auto& s : src->Sessions()) (void)s->GetXyz(), (void)s->GetBlh();
    gis::NMEA n;
    n.InitNMEA0183();
    n.SetLat(30.5);
    n.SetLng(114.3);
    (void)src->GetMpSession("s", "", &n, 0);
    src->ReloadList(*wrapper::NewSVFromBuf("[]").value);
    return 0;
  }
  // a masked list keeps no text between "://" (or the start) and "@"
  auto m = wrapper::NewSVFromBuf(qrvcomm::MaskSiteItemCredentials(text));
  if (!r.value->IsArray()) return 0;
  if (!m.ok() || !m.value || !m.value->IsArray() || m.value->Count() != r.value->Count()) std::abort();
  for (int64_t i = 0; i < m.value->Count(); ++i) {
    const std::string c = m.value->ValueByIndex(i).AsString("connstring", "");
    size_t at = c.find('@');
    if (at == std::string::npos) continue;
    size_t scheme = c.find("://");
    size_t start = scheme != std::string::npos && scheme < at ? scheme + 3 : 0;
    if (c.compare(start, at - start, "****") != 0) std::abort();
  }
  return 0;
}
