#include "ornis/gnssv2/PlgNmeaPickup.h"

#include <filesystem>
#include <fstream>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "ornis/gnssv2/StreamUtilPages.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/Format.h"
#include "utils/Logger.h"

namespace gnssv2 {

using utils::Any;
using utils::Time;
using wrapper::SuperValue;

GnssNmeaPickupPlg::GnssNmeaPickupPlg() = default;

GnssNmeaPickupPlg::~GnssNmeaPickupPlg() {
  if (monitor_recv_) utils::DefaultMonitorCenter().RemoveMonitorRec(Any(monitor_recv_->Id));
}

std::pair<utils::Any, utils::Error> CreateGnssNmeaPickupPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<GnssNmeaPickupPlg>(args);
}

utils::Error GnssNmeaPickupPlg::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  {
    std::lock_guard lk(mu_);
    if (!configured_) {
      configured_ = true;
      msglst_ = utils::NewSyncCycleList<>();
      msglst_->ConfigMaxSize(1024);
      monitor_recv_ = utils::NewMonitorSpeedSizeRec();
      monitor_recv_->Id = GetPlugID() + "_recv";
      utils::DefaultMonitorCenter().AddMonitorRec(Any(monitor_recv_->Id), monitor_recv_);
    }
    outputasjson_ = uint8_t(conf.AsInt64("outputasjson", 0));
    if (conf.Exists("savefile")) {
      std::string f = conf.StringByName("savefile", "");
      if (f != nmea_save_file_) {
        nmea_save_file_ = f;
        nmea_save_last_file_.clear();
      }
    }
  }
  (void)ReloadOutputConf(conf.ValueByName("output"));
  // the report template's "$plugid$" names this plug-in
  if (auto out = OutputEx()) out->ConfigOwnerPlug(Any(shared_from_this()));
  std::weak_ptr<GnssNmeaPickupPlg> weak = std::static_pointer_cast<GnssNmeaPickupPlg>(shared_from_this());
  (void)ReloadInputConf(conf.ValueByName("input"),
                        [weak](const Any&, const std::string&, const Any&, const Any& data, const Any&, bool&) {
                          auto self = weak.lock();
                          return self ? self->OnRecv(data) : false;
                        });
  return {};
}

std::pair<utils::Any, utils::Error> GnssNmeaPickupPlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

utils::Error GnssNmeaPickupPlg::Close() {
  if (auto in = InputEx()) in->UnSubscribePre();
  auto e = PlgBase::Close();
  std::lock_guard lk(mu_);
  if (monitor_recv_) utils::DefaultMonitorCenter().RemoveMonitorRec(Any(monitor_recv_->Id));
  return e;
}

bool GnssNmeaPickupPlg::OnRecv(const Any& data) {
  const auto* b = data.Get<utils::Bytes>();
  if (!b || IsRelease()) return true;
  std::vector<std::pair<std::string, bool>> done;
  {
    std::lock_guard lk(mu_);
    if (monitor_recv_) monitor_recv_->Delta(int64_t(b->size()));
    if (!nmea_ex_decoder_) nmea_ex_decoder_ = std::make_unique<gis::NmeaDecoder>();
    for (uint8_t c : *b) {
      if (nmea_ex_decoder_->InputByte(c) == 1)
        done.emplace_back(nmea_ex_decoder_->GetNMEAText(),
                          nmea_ex_decoder_->CheckValid() || nmea_ex_decoder_->CheckValid2());
    }
  }
  for (auto& [text, valid] : done) onSentence(text, valid);
  return true;
}

void GnssNmeaPickupPlg::onSentence(const std::string& text, bool valid) {
  if (!valid) return;
  if (text.find("$GP") == std::string::npos && text.find("$GN") == std::string::npos &&
      text.find("$command") == std::string::npos)
    return;
  gis::NMEA n;
  (void)n.ParseText(text);
  std::string file;
  {
    std::lock_guard lk(mu_);
    lastInputNmeaText_ = text;
    if (text.find("GGA") != std::string::npos) lastInputGGA_ = text;
    if (!nmea_save_file_.empty()) {
      auto [t, err] = n.GetTime();
      if (!err) nmea_save_last_file_ = utils::ParseTimeFmt(nmea_save_file_, t.ToUTC());
      file = nmea_save_last_file_;
    }
  }
  if (!file.empty()) {
    const std::filesystem::path path(plgbase::ReplacePlaceholderForFileName(file));
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text << "\r\n";
  }
  auto ex = OutputEx();
  if (!ex) return;
  if (outputasjson_ == 1) {
    SuperValue v = ex->CreateReportJSON();
    if (!v.IsObject()) v = wrapper::NewSVObject();
    v.SetKeyValue("nmea", text);
    ex->DispatchData("", Any(ex), plgbase::AnyFromSV(v), Any());
  } else {
    ex->OutputBufferEx(utils::Bytes(text.begin(), text.end()), Any(), Any());
  }
}

std::string GnssNmeaPickupPlg::LastNmea() const {
  std::lock_guard lk(mu_);
  return lastInputNmeaText_;
}
std::string GnssNmeaPickupPlg::LastGGA() const {
  std::lock_guard lk(mu_);
  return lastInputGGA_;
}
std::string GnssNmeaPickupPlg::LastSaveFile() const {
  std::lock_guard lk(mu_);
  return nmea_save_last_file_;
}

prjhttpserv::HttpResult GnssNmeaPickupPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      {
        std::lock_guard lk(mu_);
        v.SetKeyValue("monitor-recv", monitor_recv_ ? monitor_recv_->Info() : std::string());
        v.SetKeyValue("last-send-nmea", lastSendNmea_);
        v.SetKeyValue("last-input-nmea-text", lastInputNmeaText_);
        v.SetKeyValue("last-input-nmea-gga", lastInputGGA_);
        v.SetKeyValue("last-save-nmea-file", nmea_save_last_file_);
      }
      v.SetKeyValue("now", utils::DateTimeString2(Time::Now()));
      prjhttp::JSON2TableRec(rec.RespW, kNmeaPickupType, v.AsJSONBytesEx(false, false));
      break;
    }
    default:
      ResponseMsgListOrIndex(rec, 98, msglst_.get());
  }
  return {};
}

}  // namespace gnssv2
