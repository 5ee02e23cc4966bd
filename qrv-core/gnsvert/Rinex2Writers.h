#pragma once
// The batch tool's RINEX 2.11 writers: one navigation file per satellite
// system (GPS and GLONASS, the systems RINEX 2.11 gives a navigation file)
// and one mixed observation file (GPS, GLONASS, Galileo). The body of a file
// goes to a temporary file first and the final file, header first, is
// written when the file ends, because the header depends on the body: the
// observation types are those the whole file filled, and every satellite
// record carries a field for each of them. Each code type takes only its own
// signals (C1 the C/A code, P1 P(Y), C2 the civil L2 codes, P2 P(Y)).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gnss/GnssSVRinex.h"
#include "gnss/GnssSVStreamInfo.h"
#include "gnss/RtcmDispatch.h"
#include "gnss/RtcmEph.h"
#include "gnss/RtcmMsm.h"
#include "utils/Error.h"
#include "utils/FileUtils.h"
#include "utils/TimeUtils.h"

namespace gnsvert {

// the RINEX 2 frequency band (1..8) of an MSM signal; 0 for none
int Sign2Rinex2xID(uint8_t sys, uint8_t sig);
// the observation types of a band: C, P (bands 1 and 2), L, D, S
std::vector<std::string> Rinex2BandTypes(int band);
// "# / TYPES OF OBSERV" records of a band list, nine types a line
std::string Rinex2TypeLines(const std::vector<int>& bands);
std::string Rinex2TypeLines(const std::vector<std::string>& types);
// RINEX 2.11 text of a navigation record (GPS or GLONASS); empty for others
std::string Rinex2NavRecord(const gnss::RtcmEph& eph);

// The body of a file being collected, in a temporary file of its own under
// TMPDIR (or /tmp), created exclusively and removed when done.
class Rinex2BodyFile {
 public:
  ~Rinex2BodyFile() { Remove(); }
  utils::Error Create(const char* stem);
  bool IsOpen() const { return fp_ != nullptr; }
  // one record; a failed write keeps the records wholly on disk
  utils::Error Append(const std::string& text);
  size_t Records() const { return ends_.size(); }
  // the records a failed write took back out since last asked
  size_t TakeLost() { return std::exchange(lost_, 0); }
  // after a failed write: reopened with the records wholly on disk only
  void Settle();
  // closed while other files of the run are written (it keeps its records),
  // and opened again to go on where it stopped
  void Park();
  utils::Error Resume();
  // copies the body into out, each line through fix (which may rewrite it)
  template <class F> utils::Error CopyTo(std::FILE* out, F&& fix);
  void Remove();
  const std::string& Path() const { return path_; }

 private:
  std::FILE* fp_ = nullptr;
  std::string path_;
  std::vector<int64_t> ends_;  // where each record ends
  size_t lost_ = 0;
};

// whether the observation writer writes the cells of an observation message
// (fed by gnss::DecodeRtcmMsm); what it writes, for a summary
bool Rinex2WritesObsMsg(uint16_t id);
inline constexpr const char* kRinex2ObsWrites = "RINEX 2.11 takes G R E from MSM4, MSM5, MSM7 and GPS 1004";

// what a writer did, for the user's report
// values of an input that the RINEX 2.11 types do not take, by kind
struct Rinex2LeftOut {
  int64_t ps = 0, ph = 0, dop = 0, snr = 0;
  int64_t Total() const { return ps + ph + dop + snr; }
  void Add(const Rinex2LeftOut& o) {
    ps += o.ps;
    ph += o.ph;
    dop += o.dop;
    snr += o.snr;
  }
};

struct Rinex2FileStats {
  // each written as a part file of its own (the tool renames them at a normal end)
  std::vector<utils::PartFile> files;
  std::string lastError;
};

class GnssRinexObs2xWriter {
 public:
  ~GnssRinexObs2xWriter() { utils::ReleaseOutputFiles(this); }
  std::string Filefmt;
  // how the user names the output (`-obsfile "NAME"`), for a refusal
  std::string OutputLabel;
  int64_t FixInterval = 0;
  std::string ProgramName = "Pellix";
  // MARKER NAME when the stream names no station
  std::string MarkerFallback;

  void NoteStreamFrame(uint16_t msgId, utils::ByteSpan frame);
  // what a reader already knows of the whole stream
  void SeedStreamInfo(const gnss::GnssSVStreamInfo& info) { stream_ = info; }
  // one MSM with its time resolved and its observations computed
  void InputRtcmMSM(const std::shared_ptr<gnss::RtcmMsm>& m);
  // writes the epoch still open and ends the file
  void Finish();

  const Rinex2FileStats& Stats() const { return stats_; }
  // epochs received, and those written (on the interval, with a satellite RINEX 2.11 has)
  int64_t RecvEpochCount() const { return recv_; }
  int64_t EpochCount() const { return epochs_; }
  // satellite records of systems RINEX 2.11 has no place for (BeiDou, QZSS, SBAS)
  int64_t LeftOutSats() const { return leftOut_; }
  // values of written epochs that no 2.11 type takes (a second signal of a
  // type, L, D and S of a signal whose band takes them from another), the
  // count by system and signal code ("G2W"), and the first ("G05 2W at ...")
  const Rinex2LeftOut& LeftOutValues() const { return leftValues_; }
  const std::map<std::string, int64_t>& LeftOutSignals() const { return leftSignals_; }
  const std::string& FirstLeftOut() const { return firstLeftOut_; }

 private:
  // one file of the run; a name the pattern fills again goes on in it
  struct File {
    std::string name;
    std::unique_ptr<Rinex2BodyFile> body;
    utils::Time firstObs, lastObs;
    std::set<std::string> types;  // RINEX 2.11 types the file's records filled
  };
  void writeEpoch();
  File* fileOf(const std::string& name);
  void endFile(File& f);
  bool onInterval(const utils::Time& t) const;

  gnss::GnssSVStreamInfo stream_;
  gnss::RinexLockTrack locks_;
  std::vector<std::shared_ptr<gnss::RtcmMsm>> epoch_;
  utils::Time currTime_;
  std::deque<File> files_;  // in the order they began
  File* cur_ = nullptr;
  int64_t recv_ = 0, epochs_ = 0, leftOut_ = 0;
  Rinex2LeftOut leftValues_;
  std::map<std::string, int64_t> leftSignals_;
  std::string firstLeftOut_;
  Rinex2FileStats stats_;
};

class GnssRinexEph2xWriter {
 public:
  explicit GnssRinexEph2xWriter(uint8_t sys) : Sys(sys) {}
  ~GnssRinexEph2xWriter() { utils::ReleaseOutputFiles(this); }
  const uint8_t Sys;
  std::string Filefmt;
  // how the user names the output (`-eph-gps "NAME"`), for a refusal
  std::string OutputLabel;
  std::string ProgramName = "Pellix";

  // an ephemeris with its time completed, which came at the stream time at
  // (it names the file); other systems and repeats are skipped
  void InputEph(const std::shared_ptr<gnss::RtcmEph>& eph, const utils::Time& at);
  // the GPS Klobuchar parameters (message 33) for "ION ALPHA" and "ION BETA";
  // the latest known goes into each file's header
  void InputIonos(const gnss::IgmasIonos& r);
  void Finish();

  const Rinex2FileStats& Stats() const { return stats_; }
  int64_t RecordCount() const { return records_; }

 private:
  struct File {
    std::string name;
    std::unique_ptr<Rinex2BodyFile> body;
    std::set<std::string> seen;  // satellite and reference time
  };
  File* fileOf(const std::string& name);
  void endFile(File& f);

  std::string ionLines_;
  std::deque<File> files_;  // in the order they began; a name filled again goes on in its file
  File* cur_ = nullptr;
  int64_t records_ = 0;
  Rinex2FileStats stats_;
};

template <class F> utils::Error Rinex2BodyFile::CopyTo(std::FILE* out, F&& fix) {
  if (!fp_ && !path_.empty()) (void)Resume();
  if (fp_ && std::fflush(fp_) != 0) Settle();
  if (!fp_) return utils::NewError("no body file");
  if (std::fseek(fp_, 0, SEEK_SET) != 0) return utils::NewError("its records in " + path_ + " could not be read back");
  std::string line;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, fp_)) {
    line += buf;
    if (line.back() != '\n') continue;
    fix(line);
    if (std::fputs(line.c_str(), out) < 0) return utils::NewError(std::strerror(errno));
    line.clear();
  }
  if (std::ferror(fp_)) return utils::NewError("its records in " + path_ + " could not be read back");
  return {};
}

}  // namespace gnsvert
