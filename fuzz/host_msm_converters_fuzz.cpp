// Byte streams into every receiver converter (to MSM4 and to RINEX), the
// RTCM signal adapter and epoch analyser and, through the RTCM epoch
// decoder, into the MSM encoder plug-in, in two deliveries and the
// end-of-input mark. The last byte picks a few settings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "MyProj/wrapper/SuperValue.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "ornis/gnss/GnssConvPlugins.h"
#include "ornis/gnssv2/RtcmAdapterPlugin.h"
#include "ornis/gnssv2/RtcmAnalyzerEpochPlugin.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/gnssv2/SvRtcmEncPlugin.h"

namespace {

wrapper::SuperValue Conf(const std::string& json) {
  wrapper::SVNodePtr n;
  (void)wrapper::SVParseJson(json, n);
  return wrapper::SuperValue(n);
}

// Creates the plug-in under the given id, takes it from the returned handle as its own type P and
// applies the configuration, so the caller gets it ready for data.
template <class P>
std::shared_ptr<P> Make(const char* id, const std::string& conf) {
  auto [any, err] = plgbasev0::CreatePlugin<P>({utils::Any(std::string(id))});
  auto p = std::dynamic_pointer_cast<P>(*any.ObjPtr());
  (void)p->ReloadConf(Conf(conf));
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Only the top four bits choose settings, and the byte stays in the stream as the last byte of
  // the second half.
  const uint8_t pick = data[size - 1];
  // Cutting at size / 2 can split a message, which is then whole only across two calls: 7 bytes
  // give 3 and 4, and a single byte gives an empty first half.
  const utils::Bytes a(data, data + size / 2), b(data + size / 2, data + size);
  // The object stays open here and every optional part brings its own leading comma, so any mix of
  // bits closes to valid JSON: 0x30 gives {"syncflag":1,"bd3-enable":1,"shiftflag":0}.
  std::string conf = R"({"syncflag":1)";
  if (pick & 0x10) conf += R"(,"bd3-enable":1)";
  if (pick & 0x20) conf += R"(,"shiftflag":0)";
  if (pick & 0x40) conf += R"(,"navisys-filter":"GRC","gps-sig-wl":"1C,2W")";
  conf += "}";
  const std::shared_ptr<gnssconv::ConvPlgBase> convs[] = {
      Make<gnssconv::PlgGnssHemi2RTCM>("f0", conf), Make<gnssconv::PlgGnssHemi2RTCMV2>("f1", conf),
      Make<gnssconv::PlgGnssNovAtel2RTCM>("f2", conf), Make<gnssconv::PlgGnssRTCM2Msm4>("f3", conf),
      Make<gnssconv::PlgGnssTrimble2RTCM>("f4", conf), Make<gnssconv::PlgGnssHemi2Rinex>("f6", conf),
      Make<gnssconv::PlgGnssHemi2RinexV2>("f7", conf), Make<gnssconv::PlgGnssNovAtel2Rinex>("f8", conf)};
  for (const auto& conv : convs) {
    (void)conv->DispatchData("", utils::Any(), utils::Any(a), utils::Any());
    (void)conv->DispatchData("", utils::Any(), utils::Any(b), utils::Any());
    (void)conv->DispatchData("", utils::Any(), utils::Any(utils::Bytes()), utils::Any());
    (void)conv->OnObjectNotify(utils::Any(), 1, utils::Any());
  }
  auto ad = Make<gnssv2::PlgGnssRtcmAdapter>("f9", "{}");
  auto an = Make<gnssv2::PlgRtcmAnalyzerEpoch>("f10", R"({"monitor-sys":"GRECJ"})");
  an->ProcessStart = utils::Time();
  for (plgbase::IDispatchData* p : {static_cast<plgbase::IDispatchData*>(ad.get()), static_cast<plgbase::IDispatchData*>(an.get())}) {
    (void)p->DispatchData("", utils::Any(), utils::Any(a), utils::Any());
    (void)p->DispatchData("", utils::Any(), utils::Any(b), utils::Any());
  }
  (void)ad->OnObjectNotify(utils::Any(), 1, utils::Any());
  (void)an->OnObjectNotify(utils::Any(), 1, utils::Any());
  auto enc = Make<gnssv2::GnssSVRtcmEncPlg>("f5", (pick & 0x80) ? R"({"enc-msmtype":7,"enc-type":1})" : "{}");
  gnss::GnssSVEpochRtcmDecoder dec;
  // Set before the first InputBuf, which may already hand over an epoch. The wrapper gets the
  // address of the decoder's epoch, and enc is called inside the callback, while that reference is
  // valid.
  dec.OnEpochFunc = [&](gnss::GnssSVEpoch& e, int) {
    enc->InputData(utils::Any(), utils::Any(std::make_shared<gnssv2::SvEpochData>(&e)), utils::Any());
  };
  dec.InputBuf(gnss::ByteSpan(a.data(), a.size()));
  dec.InputBuf(gnss::ByteSpan(b.data(), b.size()));
  // Comes after both halves and before the notification, so an epoch the decoder gives up only at
  // the end still reaches the encoder first.
  dec.InputDone();
  (void)enc->OnObjectNotify(utils::Any(), 1, utils::Any());
  return 0;
}
