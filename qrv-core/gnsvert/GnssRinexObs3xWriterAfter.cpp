#include "gnsvert/GnssRinexObs3xWriterAfter.h"

#include "gnss/GnssTypes.h"

namespace gnsvert {

GnssRinexObs3xWriterAfter::GnssRinexObs3xWriterAfter() {
  SyncWrite = true;
  // the run ends at a failed write: what fitted stays
  KeepWholeEpochs = true;
  AppendIfFileExist = 0;
  ProgramName = "Pellix";
  CreatedAtWriting = true;
  // the scan told every GLONASS channel before the header is written
  GloSlotLines = 0;
}

std::shared_ptr<GnssRinexObs3xWriterAfter> NewGnssRinexObs3xWriterAfter() {
  return std::make_shared<GnssRinexObs3xWriterAfter>();
}

bool GnssRinexObs3xWriterAfter::InputRtcmMSM(const std::shared_ptr<gnss::RtcmMsm>& m) {
  if (!m) return false;
  gnss::GnssRtcmData item;
  item.MsgId = m->Header->MsgId;
  item.TypeId = 2;
  item.Sys = m->Sys;
  item.RtcmTime = m->MsmTime;
  item.Data = m;
  OnRecvGnssDataRec(utils::Any(), item);
  return true;
}

void ConvertSignal(int convertflag, uint8_t sys, uint8_t& sig) {
  if (sys == gnss::SYS_QZS && sig == 8) sig = 17;
  if (sys != gnss::SYS_BDS) return;
  if (convertflag == 1) {
    if (sig == 22 || sig == 23) sig = 19;
    else if (sig == 30 || sig == 31) sig = 7;
  } else if (convertflag == 2) {
    if (sig == 22 || sig == 19) sig = 23;
    else if (sig == 30 || sig == 7) sig = 31;
  }
}

}  // namespace gnsvert
