// The receiver-to-RINEX converters: Hemisphere and NovAtel streams into
// RINEX 3.04 observation files named by the current time.
#include <filesystem>

#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/GnssTypes.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/RtcmEpochEncoder.h"
#include "ornis/gnss/GnssConvPlugins.h"
#include "ornis/gnssv2/EnVarsConf.h"
#include "utils/FactoryVars.h"
#include "utils/FileUtils.h"
#include "utils/TimeUtils.h"

namespace gnssconv {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- files

void RinexFileOut::Write(const utils::Time& t, const std::string& text, const std::function<std::string()>& header) {
  // An empty pattern switches file output off. The header comes as a callback, so it is built only
  // when a file is begun, not for each text.
  if (pattern.empty()) return;
  const std::string name = utils::ParseTimeFmt(pattern, t);
  // The second test covers a Write after Close in cached mode: the name is unchanged but file_ is
  // null, and the write at the end needs it open.
  if (name != latest_ || (cached_ && !file_)) {
    Close();
    latest_ = name;
    // made_ holds the names this object has already begun. For the names A, B, A, the header is
    // written at the first A and at B; the return to A writes none.
    if (made_.insert(name).second) {
      // an older file of this name (an earlier run) is kept, not overwritten
      // or given a second header
      std::error_code ec;
      if (fs::exists(name, ec)) {
        // Takes the first free suffix: with name.1 and name.2 present, the old file becomes
        // name.3. One rename is tried, and movedAside_ is set only if it worked.
        for (int n = 1; n < 1000; ++n) {
          const std::string aside = name + "." + std::to_string(n);
          if (fs::exists(aside, ec)) continue;
          fs::rename(name, aside, ec);
          if (!ec) movedAside_ = aside;
          break;
        }
      }
      const std::string head = header();
      if (cached_) {
        file_ = utils::NewCacheFile(name, 1024);
        if (file_->Write(head).second) ++errors_;
      } else if (utils::AppendFile(name, head).second) {
        ++errors_;
      }
    } else if (cached_) {
      // Reached when a known name comes up again: the file is opened once more, without a header.
      file_ = utils::NewCacheFile(name, 1024);
    }
  }
  if (cached_) {
    if (file_->Write(text).second) ++errors_;
  } else if (utils::AppendFile(name, text).second) {
    ++errors_;
  }
}

// latest_ and made_ are left alone, so a later Write under the same name goes on without a second
// header.
void RinexFileOut::Close() {
  if (file_) file_->Close();
  file_.reset();
}

// ---------------------------------------------------------------- shared

void RinexConvBase::reloadKeys(const SuperValue& conf) {
  // As with the other keys here, an absent key leaves the current setting, so a partial
  // configuration changes only what it names.
  if (conf.Exists("navisys-filter")) vars_.NaviSysFilter = conf.StringByName("navisys-filter", "");
  if (conf.Exists("obs-file-fmt"))
    out_.pattern = utils::ReplacePlaceholder(conf.StringByName("obs-file-fmt", ""), "$$", "$$");
  if (conf.Exists("obs-interval")) setInterval(conf.AsInt("obs-interval", 0));
}

void RinexConvBase::onRelease() {
  // the epochs still held for the header are written before the file closes
  flush();
  out_.Close();
}

int64_t RinexConvBase::FileErrors() {
  // The input paths hold the same lock while writes add to the error count.
  std::lock_guard lk(convMu_);
  return out_.Errors();
}

// Passes one piece of text to the file and reports what happened. File trouble is logged only when
// the count leaves zero: 0 to 1 gives a line, 1 to 2 none, so a full disk does not flood the log.
void RinexConvBase::output(const std::string& text, const std::function<std::string()>& header) {
  const int64_t before = out_.Errors();
  out_.Write(now(), text, header);
  if (std::string aside = out_.TakeMovedAside(); !aside.empty())
    warnlist_->LogMsg("已有文件%s改名为%s", out_.Latest(), aside);
  if (out_.Errors() != before && before == 0) warnlist_->LogMsg("写文件失败:%s", out_.Latest());
  // Counts the text's bytes without the header, and also when the write failed.
  if (monitor_send_) monitor_send_->Delta(int64_t(text.size()));
}

// Gives the phase shifts by system and signal. One set of rows serves two ID schemes: RTCM signal
// IDs for GnssWObsEpoch and, with svIds, the IDs used by GnssSVEpoch. A caller that takes the
// wrong table would shift the wrong signals.
const std::vector<std::tuple<uint8_t, std::vector<uint8_t>, double>>& RinexConvBase::shiftTable(bool svIds) {
  auto make = [](bool sv) {
    struct Row {
      uint8_t sys;
      const char* codes;
      double shift;
    };
    static const Row rows[] = {{gnss::SYS_BDS, "1P,5P,7P,8P", 0.25}, {gnss::SYS_GPS, "2S,5Q", -0.25},
                               {gnss::SYS_GLO, "1P,2P", 0.25},       {gnss::SYS_GAL, "6C", -0.5},
                               {gnss::SYS_QZS, "5Q", -0.25}};
    std::vector<std::tuple<uint8_t, std::vector<uint8_t>, double>> t;
    for (const Row& r : rows) {
      // The codes are parsed with the row's own system, since a text like "1P" stands in both the
      // BDS and the GLO row.
      std::vector<uint8_t> ids = gnss::ParseSigCodeText(r.sys, r.codes, ",");
      if (sv)
        for (uint8_t& id : ids) id = gnss::GnssSvSigIdFromRtcmSigID(r.sys, id);
      t.emplace_back(r.sys, ids, r.shift);
    }
    return t;
  };
  // Both tables are built once and live until the program ends, so the returned reference stays
  // valid.
  static const auto wobs = make(false), sv = make(true);
  return svIds ? sv : wobs;
}

// The common input of the Hemisphere converters: decoded Bin16 pages go to the subclass through
// onHemiPage, with convMu_ held by this method.
void RinexConvBase::hemiInput(const utils::Bytes& b) {
  std::lock_guard lk(convMu_);
  if (b.empty()) {
    // end of input: the open epoch and the held-back ones are written
    finishOpen();
    flush();
    return;
  }
  if (!hemiDecoder_) {
    hemiDecoder_ = std::make_unique<gnss::HemiBinDecoder>();
    hemiDecoder_->OnBinPack = [this](uint16_t id, gnss::ByteSpan frame) {
      if (id != gnss::kHemiBin16Id) return;
      gnss::HemiBin16Message m;
      // A page that does not decode is logged and dropped; the open epoch stays as it was.
      if (Error err = m.Decode(frame)) {
        warnlist_->LogMsg("err:%s", err.Msg());
        return;
      }
      // A negative result marks a TOW that gives no usable time, and the page is skipped.
      if (const int64_t ms = TowTenthsMs(m.TOW); ms >= 0) onHemiPage(m, ms, frame);
    };
  }
  hemiDecoder_->InputBuf(gnss::ByteSpan(b.data(), b.size()));
}

WObsRinexConv::WObsRinexConv() : RinexConvBase(false) {
  w_.HeadCacheNum = kRinexConvHeadCache;
  w_.OnGetTimeFunc = [this](gnss::GnssWObsEpoch&) { return now(); };
  // The inner lambda holds e by reference, which works because Write calls it, if at all, before
  // output returns. The start time is set there, so each new file's header carries the time of its
  // own first epoch.
  w_.RinexOutputFn = [this](gnss::GnssWObsEpoch& e, const std::string& text) {
    output(text, [this, &e] {
      w_.StartTime_OBS = e.GetGpsTime(utils::Time());
      return w_.GetRinexHeader();
    });
  };
}

void WObsRinexConv::finish(std::unique_ptr<gnss::GnssWObsEpoch> e) {
  if (!e || e->TOW == 0) return;
  // The shifts have to come before InputWObs, which takes the epoch over.
  for (const auto& [sys, sigs, shift] : shiftTable(false))
    for (uint8_t s : sigs) e->PhaseCheckShift(sys, s, shift);
  w_.InputWObs(std::move(e));
}

// ---------------------------------------------------------------- Hemisphere

void PlgGnssHemi2Rinex::onRelease() {
  // The open epoch must enter the writer before the base class flushes and closes, or the last
  // epoch would miss that flush.
  finish(std::move(epoch_));
  WObsRinexConv::onRelease();
}

void PlgGnssHemi2Rinex::onHemiPage(const gnss::HemiBin16Message& m, int64_t ms, gnss::ByteSpan) {
  // A page of another time closes the epoch whose end page never came. With 1000 ms open and a
  // page of 2000 ms, epoch 1000 is finished; the move leaves epoch_ null, so the next block opens
  // 2000.
  if (epoch_ && int64_t(epoch_->TOW) != ms) finish(std::move(epoch_));
  if (!epoch_) {
    epoch_ = gnss::NewGnssWObsEpoch();
    epoch_->TOW = uint32_t(ms);
    epoch_->Week = m.Week;
  }
  (void)m.WriteWObsEx(*epoch_, [this](uint8_t sys, uint16_t, uint8_t) {
    return gnss::MsmSysPasses(vars_.NaviSysFilter, sys);
  });
  if (m.IsEndPage()) finish(std::move(epoch_));
}

// ---------------------------------------------------------------- NovAtel

void PlgGnssNovAtel2Rinex::reloadKeys(const SuperValue& conf) {
  RinexConvBase::reloadKeys(conf);
  vars_.NaviSysFilter.clear();  // every system is kept: the key has no effect here
}

void PlgGnssNovAtel2Rinex::innerConvertBuf(const utils::Bytes& b) {
  std::lock_guard lk(convMu_);
  // No open epoch has to be finished here, because onFrame completes one with each range message;
  // only those held by the writer remain.
  if (b.empty()) {
    flush();
    return;
  }
  if (!decoder_) {
    decoder_ = std::make_unique<novatel::NovAtelOem4Decoder>();
    decoder_->OnPackage = [this](uint16_t id, utils::ByteSpan) { onFrame(id); };
  }
  decoder_->InputBuf(utils::ByteSpan(b.data(), b.size()));
}

void PlgGnssNovAtel2Rinex::onFrame(uint16_t id) {
  if (!decoder_->CheckCrc()) {
    // a damaged frame would put wrong values into the file: it is dropped
    const auto [mine, sent] = decoder_->CRC();
    warnlist_->LogMsg("crc wrong, %.4X != %.4X, raw:%s", int64_t(mine), int64_t(sent),
                      gnss::HexUpper(decoder_->PackageBuf(), ""));
    return;
  }
  if (id != novatel::kMsgRangeCmpB && id != novatel::kMsgRangeB) return;
  auto e = gnss::NewGnssWObsEpoch();
  decoder_->DecodeHead();
  e->Week = decoder_->GetWeek();
  e->TOW = decoder_->GetTow();
  // Signals with a read error are left out one by one; the good ones of the same message stay.
  auto keep = [&e](uint32_t, gnss::WObsSignal& s, const utils::Error& err) {
    if (!err) e->SetObsSignal(s);
    return true;
  };
  if (id == novatel::kMsgRangeCmpB) {
    (void)novatel::NovAtelRangeCmp().DecodeBuf(e->Week, e->TOW, decoder_->BodyBuf(), &transVars_, keep);
  } else {
    (void)novatel::NovAtelRangeB().DecodeBuf(e->Week, e->TOW, decoder_->BodyBuf(), &transVars_, keep);
  }
  finish(std::move(e));
}

// ---------------------------------------------------------------- Hemisphere V2

PlgGnssHemi2RinexV2::PlgGnssHemi2RinexV2() : RinexConvBase(true) {
  w_.HeadCacheNum = kRinexConvHeadCache;
  w_.OnGetTimeFunc = [this](gnss::GnssSVEpoch&) { return now(); };
  w_.RinexOutputFn = [this](gnss::GnssSVEpoch& e, const std::string& text) {
    output(text, [this, &e] {
      w_.StartTime_OBS = e.GetGpsTime(utils::Time());
      return w_.GetRinexHeader();
    });
  };
}

void PlgGnssHemi2RinexV2::reloadKeys(const SuperValue& conf) {
  RinexConvBase::reloadKeys(conf);
  // Runs after the base class on the same vars_, so where both set a field, this call decides.
  gnssv2::ReloadEnVarsConf(vars_, conf);
}

void PlgGnssHemi2RinexV2::onRelease() {
  // Same order as in the other Hemisphere converter: the open epoch goes to the writer first, then
  // the base class flushes and closes.
  finishOpen();
  RinexConvBase::onRelease();
}

void PlgGnssHemi2RinexV2::onHemiPage(const gnss::HemiBin16Message& m, int64_t ms, gnss::ByteSpan frame) {
  if (epoch_ && int64_t(epoch_->TOW) != ms) finishOpen();
  if (!epoch_) {
    epoch_ = std::make_unique<gnss::GnssSVEpoch>();
    epoch_->TOW = uint32_t(ms);
    // the page's own week: a replayed file keeps its date
    epoch_->Week = m.Week;
  }
  // Lives for one page, so several satellites out of range in a page give one log line, not one
  // each.
  bool warned = false;
  (void)m.WriteGnssSV(*epoch_, nullptr, [&](uint8_t sys, uint16_t sat, uint8_t sig) {
    // 64 still passes, 65 is refused.
    if (sat > 64) {
      if (!warned) warnlist_->LogMsg("[%d]卫星号[%d]大于64,%s", int(sys), int(sat), gnss::HexUpper(frame, ""));
      warned = true;
      return false;
    }
    if (sys == gnss::SYS_BDS && gnss::GnssSvSigId2Code(sys, sig) == "8P") return false;
    return gnss::MsmSysPasses(vars_.NaviSysFilter, sys);
  });
  if (m.IsEndPage()) finishOpen();
}

// May be called with no epoch open. epoch_ is emptied first, and the local pointer keeps the epoch
// alive until InputEpoch has returned.
void PlgGnssHemi2RinexV2::finishOpen() {
  std::unique_ptr<gnss::GnssSVEpoch> e = std::move(epoch_);
  if (!e || e->TOW == 0) return;
  for (const auto& [sys, sigs, shift] : shiftTable(true))
    for (uint8_t s : sigs) e->PhaseCheckShift(sys, s, shift);
  w_.InputEpoch(*e);
}

// ---------------------------------------------------------------- types

std::pair<Any, Error> CreatePlgGnssHemi2RinexFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgGnssHemi2Rinex>(args);
}
std::pair<Any, Error> CreatePlgGnssHemi2RinexV2Func(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgGnssHemi2RinexV2>(args);
}
std::pair<Any, Error> CreatePlgGnssNovAtel2RinexFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgGnssNovAtel2Rinex>(args);
}

}  // namespace gnssconv
