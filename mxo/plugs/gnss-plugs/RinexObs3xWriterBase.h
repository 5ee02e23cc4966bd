#pragma once
// What the RINEX 3.04 observation file writers share: the header values, one
// output file per pattern-filled name (opened for appending, or under a new
// numbered name), the header text, the epoch record text and the write
// statistics. The station records of the stream (1005/1006, 1033, GLONASS
// channels and biases) fill the header where the configuration leaves a
// value empty.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gnss/GnssSVRinex.h"
#include "gnss/GnssSVStreamInfo.h"
#include "gnss/RinexObsHeader.h"
#include "gnss/RtcmDispatch.h"
#include "gnss/RtcmMsmEpoch.h"
#include "utils/Error.h"
#include "utils/FileUtils.h"
#include "utils/TimeUtils.h"

namespace gnssplugs {

using gnss::Time;
using utils::Error;

// one output file
struct gnssRinexObs3xWriterIOWriter {
  std::unique_ptr<gnss::RinexHeader> rinexHeader;  // none until built
  utils::FilePtr IO;
  std::string realfilename;
  int64_t write_size = 0;
  Time lastWrite_t;
  // where this writer's header put the GLONASS slot record (-1: none) and
  // the slots it lists now
  int64_t gloAt = -1;
  std::vector<std::pair<int, int>> gloSlots;
  // where the header's type records begin (-1: no lines kept for more types)
  int64_t typesAt = -1;
  // the file of its name (0 first): a later one is always a new file, under
  // the next free numbered name beside it
  int gen = 0;
};
using IOWriterPtr = std::shared_ptr<gnssRinexObs3xWriterIOWriter>;

// the epoch record line ("> yyyy mm dd hh mm ss.sssssss  0 nn\n")
std::string RinexObs3EpochLine(const Time& t, int nsat);
// one whole frame as a decoder hands it to the writers: an MSM as kind 2
// with its epoch resolved near ref (which then moves on to it), any other
// frame with its message number and bytes only
gnss::GnssRtcmData RtcmFrameItem(utils::ByteSpan frame, Time& ref);
// the satellite systems that have types in a header, in header order
std::vector<uint8_t> RinexTypeSystems(const gnss::RinexHeader& h);
// whether these writers write the cells of an observation message (fed by
// gnss::DecodeRtcmMsm); what they write, for a summary
bool Rinex3WritesObsMsg(uint16_t id);
inline constexpr const char* kRinex3ObsWrites = "RINEX 3 takes C G R E J from MSM4, MSM5, MSM7 and GPS 1004";

class gnssRinexObs3xWriterBase {
 public:
  gnssRinexObs3xWriterBase();
  virtual ~gnssRinexObs3xWriterBase();

  std::string Filefmt;
  // how the user names the output (`-obsfile "NAME"`, a plug-in's id and
  // key), for the refusal of a name another output holds
  std::string OutputLabel;
  // the program named in "PGM / RUN BY / DATE"
  std::string ProgramName = "V52.RINEX.Ver 1.02";
  uint64_t writeCacheBlockSize = 2097152;
  uint8_t AppendIfFileExist = 1;
  // a new file is written as a part file of its own (utils::CreatePartFile),
  // for the owner to name when its run ends normally (utils::CommitPartFile)
  bool PartNames = false;
  std::string MarkerName, Observer, Agency;
  // MARKER NAME when neither MarkerName nor the stream names the station
  std::string MarkerFallback;
  double X = 0, Y = 0, Z = 0;
  double AntennaDeltaH = 0, AntennaDeltaE = 0, AntennaDeltaN = 0;
  std::string ReceiverNo, ReceiverType, ReceiverVer, AntNumber, AntType;
  // an output file not written for this long is closed (reopened for
  // appending when its name comes back); 0 or below: only at Stop
  utils::Duration IdleCloseAfter = utils::kMinute * 10;
  // the wall clock (tests move it)
  std::function<utils::Time()> NowFunc;

  // the station records of the stream: any whole frame of an item
  void NoteStreamFrame(uint16_t msgId, utils::ByteSpan frame);
  // what a reader already knows of the whole stream (a batch tool reads it first)
  void SeedStreamInfo(const gnss::GnssSVStreamInfo& info);
  gnss::GnssSVStreamInfo StreamInfo() const;
  // the header text of a file (first observation time may be zero);
  // gloSlotLines: the lines the GLONASS slot record takes (0: as many as it
  // needs), typeLines those of the type records (gnss::RinexTypeRecords)
  std::string HeaderText(const gnss::RinexHeader& types, const Time& firstObs, const Time& lastObs = Time(),
                         bool createdIsFirst = true, int gloSlotLines = 0, int typeLines = 0) const;

  std::string GetLastWriteWarning() const;
  // writes and file openings that failed
  int64_t WriteFailures() const { return writeFailures_.load(); }
  // the last write or opening that failed: the file and the system's reason
  // ("writing \"o.rnx.part\" failed: File too large")
  std::string GetLastWriteError() const;
  // whether a failure is a name refused to this output, which its claim has said
  bool IsRefusal(const std::string& why) const;
  Time GetLastSuccWriteFileT() const;
  int64_t GetWriteFileSize() const { return writefile_size.load(); }
  std::string GetLastWriteInfo() const;
  std::string GetLastWriteStep() const;
  // output files open now
  int OpenFileCount() const;
  std::string RealFileName(const std::string& name) const;
  // (file name of the pattern, file written) of every file that got bytes:
  // they differ where a file of the name existed and was kept
  std::vector<std::pair<std::string, std::string>> FilesWritten() const;

 protected:
  utils::Time now() const { return NowFunc ? NowFunc() : utils::Time::Now(); }
  std::string nowText() const { return utils::DateTimeString2(now().ToLocal()); }
  void setWarning(std::string w);
  void setStep(const std::string& code);
  void setInfo(std::string s);
  // the file writer of a name with its file open, or null (warning set); a
  // gen above the name's file ends that file and begins a new one
  IOWriterPtr checkWriter(const std::string& name, int gen = 0);
  // whether another output of the run holds the name (for the rest of the run)
  bool isRefused(const std::string& name) const;
  // the types of a file whose header is written (they stay as they are), else null
  const gnss::RinexHeader* fixedTypes(const std::string& name, int gen = 0) const;
  // writes text to the file; false with the warning set
  bool writeText(gnssRinexObs3xWriterIOWriter& w, const std::string& text);
  // rewrites the file's GLONASS slot record in its place when the stream
  // has told other channels since; false with the warning set
  bool updateGloSlots(gnssRinexObs3xWriterIOWriter& w, int lines);
  // writes block over the file's bytes from at (a header record kept room
  // for); false with the warning set (what: the record, for it)
  bool rewriteAt(gnssRinexObs3xWriterIOWriter& w, int64_t at, const std::string& block, const char* what);
  // closes the files idle longer than IdleCloseAfter, except keep
  void closeIdle(const std::string& keep);
  void closeAll();

  std::atomic<int64_t> writefile_size{0};
  std::atomic<int64_t> writeFailures_{0};

 private:
  // why: the file or folder that could not be made or opened, and the reason
  IOWriterPtr openWriter(const std::string& name, int gen, std::string& why);
  void failed(const std::string& why);

  mutable std::mutex mu_;
  std::string lastWringWaring, lastWriteInfo, lastWriteStep, lastWriteError_;
  Time lastWriteFileSuccT;
  std::map<std::string, IOWriterPtr> writerMap;
  // (name, file) of the files that later ones of their name followed
  std::vector<std::pair<std::string, std::string>> ended_;
  std::map<std::string, std::string> refused_;  // names another output holds, and the refusal (said once)
  gnss::GnssSVStreamInfo stream_;
};

}  // namespace gnssplugs
