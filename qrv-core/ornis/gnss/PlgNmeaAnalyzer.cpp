#include "ornis/gnss/PlgNmeaAnalyzer.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "utils/Format.h"
#include "utils/StrUtils.h"

namespace gnsstools {

using utils::Any;
using utils::Error;
using wrapper::SuperValue;

Error PlgNmeaAnalyzer::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  std::shared_ptr<plgbase::InnerEx> out;
  {
    std::lock_guard lk(mu_);
    if (!outputEx_) {
      outputEx_ = plgbase::NewInnerEx();
      outputEx_->ConfigOwnerPlug(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    }
    out = outputEx_;
  }
  (void)ReloadInputConf(conf, plgbasev0::CallbackAny(plgbasev0::DispatchCallback<PlgNmeaAnalyzer>(weak_from_this())));
  if (SuperValue v = conf.ValueByName("output"); v.HasNode()) (void)out->ReloadConf(v);
  return Error();
}

std::pair<Any, Error> PlgNmeaAnalyzer::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, {});
}

Error PlgNmeaAnalyzer::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  if (ReleaseFlag() == 1) return utils::NewError("插件已经被释放!");
  std::lock_guard dl(dmu_);
  if (!nmeaDe_) {
    nmeaDe_ = std::make_unique<gis::NmeaDecoder>();
    nmeaDe_->OnNmea = [this](gis::NmeaDecoder& d, const std::string&) { onNmea(d); };
  }
  const auto* b = data.Get<utils::Bytes>();
  if (!b) return Error();
  (void)nmeaDe_->InputBuf(utils::ByteSpan(b->data(), b->size()));
  return Error();
}

void PlgNmeaAnalyzer::onNmea(const gis::NmeaDecoder& d) {
  const std::string text = d.GetNMEAText();
  if (text.empty() || text[0] != '$' || !d.CheckValid()) return;
  {
    std::lock_guard lk(mu_);
    lastNmea_ = text;
  }
  gis::NMEA n;
  if (n.ParseText(text) != 0 || !n.IsOK) return;
  const double lat = utils::Round64(n.GetLat(), 9), lng = utils::Round64(n.GetLng(), 9), h = n.GetHeight();
  const gis::Xyz xyz = gis::Pos2Ecef(lat, lng, h);
  std::shared_ptr<plgbase::InnerEx> out;
  {
    std::lock_guard lk(mu_);
    out = outputEx_;
    lastNmea_Output_ = utils::Sprintf("[%s]nmea:%s\n", utils::NowString(), text);
  }
  if (!out || out->IsReleased()) return;
  out->SendTopic(out->TaskTopic(), [&](SuperValue& v) {
    v.SetKeyValue("x", xyz.X);
    v.SetKeyValue("y", xyz.Y);
    v.SetKeyValue("z", xyz.Z);
    v.SetKeyValue("lat", lat);
    v.SetKeyValue("lng", lng);
    v.SetKeyValue("h", h);
  });
}

prjhttpserv::HttpResult PlgNmeaAnalyzer::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    std::string nmea, last, out;
    {
      std::lock_guard lk(mu_);
      nmea = lastNmea_;
      last = lastNmea_Output_;
      if (outputEx_) out = outputEx_->StatusString();
    }
    rec.ResponseText(utils::Sprintf("nmea:%s\nlast-nmea-output:%s\nnow:%s\noutput:%s\n", nmea, last,
                                    utils::NowString(), out));
  } else if (type != 1) {
    prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"}});
  }
  return {};
}

std::pair<Any, Error> CreatePlgNmeaAnalyzerFunc(const utils::AnyList& args) {
  return plgbasev0::CreatePlugin<PlgNmeaAnalyzer>(args);
}

}  // namespace gnsstools
