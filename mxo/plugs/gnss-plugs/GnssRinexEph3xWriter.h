#pragma once
// Broadcast ephemerides decoded from RTCM into RINEX 3.03 mixed navigation
// files: one file writer per pattern-filled name, the ephemeris text cached
// and written in batches, repeats within an hour dropped, and a header with
// leap seconds and the ionosphere corrections of messages 31 to 34 by hour.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gnss/RtcmDispatch.h"
#include "gnss/RtcmEph.h"
#include "utils/Any.h"
#include "utils/Error.h"
#include "utils/FileUtils.h"
#include "utils/TimeUtils.h"

namespace gnssplugs {

// x as the printf conversion E with n decimals, right-aligned in 12
// characters; a longer text whole
std::string FPrintRinexEV(int n, double x);

struct Rinex2XIonosRec {
  std::string timeid;
  std::string igmas31, igmas32, igmas33, igmas34;
};

class GnssRinexEph3xWriterBase;

// one output file
class GnssRinexEphIOWriter {
 public:
  explicit GnssRinexEphIOWriter(std::string name) : filename(std::move(name)) {}
  // closes the file; the next write-out reopens the real file for appending
  void Close() { IO.reset(); }
  std::string GetRealFileName() const { return realfilename; }
  size_t GetCacheSize() const { return bb.size(); }
  utils::Time GetLastWriteT() const { return lastWrite_t; }
  bool IsOpen() const { return bool(IO); }
  const std::string& FileName() const { return filename; }
  // whether the ephemeris was accepted within the hour before t
  bool CheckRepeat(const gnss::RtcmEph& eph, const utils::Time& t) const;

 private:
  friend class GnssRinexEph3xWriterBase;
  utils::FilePtr IO;
  std::string filename;
  std::string realfilename;
  int64_t write_size = 0;
  utils::Time start_t;  // the first record's own time (else its filing time)
  utils::Time lastWrite_t;
  std::string bb;
  std::vector<size_t> ends;  // where each record of bb ends
  std::map<std::string, utils::Time> checkMap;
  std::string refused;  // another output holds the file: nothing goes to it
};
using EphIOWriterPtr = std::shared_ptr<GnssRinexEphIOWriter>;

class GnssRinexEph3xWriterBase {
 public:
  virtual ~GnssRinexEph3xWriterBase();

  std::string Id;
  int writerCacheSize = 0;
  int writerCleanSize = 0;
  uint8_t Sys = 255;
  std::string Filefmt;
  // how the user names the output (a plug-in's id and key), for the
  // refusal of a name another output holds
  std::string OutputLabel;
  std::function<utils::Time(const gnss::RtcmEph&)> OnGetEphTimeFunc;
  // a file not written for this long is closed when another is written
  // (reopened for appending when needed); 0 or below: only at Close
  utils::Duration IdleCloseAfter = utils::kMinute * 10;
  // the wall clock (tests move it)
  std::function<utils::Time()> NowFunc;

  void InputRtcmData(const utils::Any& sender, const gnss::GnssRtcmData& item);
  bool OnRecvGnssRecCallBack(const utils::Any& sender, const std::string& topic, const utils::Any& subId,
                             const utils::Any& data, const utils::Any& tag, bool& stop);
  void ProcessIgmasIonos(const gnss::GnssRtcmData& item);
  void WriteCache2File();
  std::string CheckWriteAndGetLatestFile();
  void Close();
  void RangeWriterMap(const std::function<bool(GnssRinexEphIOWriter&)>& cb);
  void ConfigWriteCacheSize(int n) {
    writerCacheSize = n;
    writerCleanSize = 5 * n;
  }
  int GetWriteCacheSize() const { return writerCacheSize; }
  int GetBodyCnt() const { return bodyCnt; }
  std::string LastWriteFile() const;
  std::string LastWriteWarning() const;
  // the last failed write: the file and the reason (empty: none)
  std::string LastWriteError() const;
  // records lost: dropped from a full cache while writes failed, and left
  // unwritten at Close
  int64_t GetLostRecordNum() const;
  // one line of the records lost, by file, and the last failed write (empty: none lost)
  std::string LostText() const;
  // the header text of a file written at time written whose first record
  // is of GPS time first (zero: now)
  std::string HeaderText(const utils::Time& written, const utils::Time& first = utils::Time()) const;

 protected:
  utils::Time now() const { return NowFunc ? NowFunc() : utils::Time::Now(); }

 private:
  void writeEph(const gnss::RtcmEph& eph, const utils::Time& t);
  // writes out the cache of one writer; mu_ held
  bool writeOut(GnssRinexEphIOWriter& w);
  // the records of w's cache are lost (mu_ held)
  void loseCache(GnssRinexEphIOWriter& w, int64_t& count);
  void closeIdle(const GnssRinexEphIOWriter& keep);

  mutable std::mutex mu_;
  int bodyCnt = 0;
  EphIOWriterPtr LastWriter;
  std::string lastWriteWarning;
  std::string lastWriteFileName;
  std::string lastWriteError;
  bool failLogged = false;
  int64_t droppedRecs = 0, leftAtClose = 0;
  std::map<std::string, int64_t> lostByFile;
  std::map<std::string, Rinex2XIonosRec> ionosMap;
  std::map<std::string, EphIOWriterPtr> writerMap;
};

class GnssRinexEph3xWriterRt : public GnssRinexEph3xWriterBase {};

// Sys 255, a 1024-byte cache discarded at 10240, files named by the time of arrival (UTC)
std::shared_ptr<GnssRinexEph3xWriterRt> NewGnssRinexEph3xWriterRt();

}  // namespace gnssplugs
