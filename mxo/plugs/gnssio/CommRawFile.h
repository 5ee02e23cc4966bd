#pragma once
// Byte channels whose peer is a file named by a time pattern:
// "filew://flag/pattern" and "filewEx://settings/pattern" append through a
// write buffer to the file of the current time slot (an existing file of a
// new slot is first moved aside to name.1); "fileREW://flag/pattern"
// replaces the whole file at every send. They receive nothing.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plugs/gnssio/Comm.h"
#include "utils/TimeUtils.h"

namespace gnssio {

inline constexpr int kRawFileDefaultBufSize = 4096;

class CommRawFileWriter : public I_Comm {
 public:
  ~CommRawFileWriter() override;

  bool IsUtcTime = true;
  int WBufSize = 0;  // 0 or below: kRawFileDefaultBufSize
  // replaces the current time when the file name is made (tests, replays)
  std::function<utils::Time()> GetTimeCB;
  std::string FileNameFmt;

  void AddListener(I_CommListener*) override {}
  void RemoveListener(I_CommListener*) override {}
  // n bytes appended to the buffer of the current slot's file; -1 when that
  // file cannot be opened or written
  int Send(utils::ByteSpan buf, int n) override;
  void Start() override;
  // writes the buffer out and closes the file; the next send reopens the
  // current slot's file (moving the old one aside), so a stop and start
  // within one slot loses nothing
  void Stop() override;

  std::string LastFile() const;
  // the name the pattern gives now
  std::string CurrentFileName() const;

 private:
  bool checkNewFileLocked();
  bool flushLocked();
  void closeLocked();

  mutable std::mutex mu_;
  int fd_ = -1;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
  std::string lastfile_;
};

class CommRawFileReWriter : public I_Comm {
 public:
  bool IsUtcTime = true;
  std::string FileNameFmt;
  std::function<utils::Time()> GetTimeCB;

  void AddListener(I_CommListener*) override {}
  void RemoveListener(I_CommListener*) override {}
  // the file of the current slot holds exactly these n bytes; n in every case
  int Send(utils::ByteSpan buf, int n) override;
  void Start() override;
  void Stop() override {}
  std::string FileName() const;

 private:
  mutable std::mutex mu_;
  std::string filename_;
};

// null for a refused command line
std::shared_ptr<CommRawFileWriter> NewCommFileWFromCmd(const std::string& cmd);
std::shared_ptr<CommRawFileWriter> NewCommFileWFromCmdEx(const std::string& cmd);
std::shared_ptr<CommRawFileReWriter> NewCommFileREWFromCmd(const std::string& cmd);
std::pair<Any, Error> CreateFileWriterCommFromCmdLineFunc(const AnyList& args);
std::pair<Any, Error> CreateFileWriterCommFromCmdLineFuncEx(const AnyList& args);
std::pair<Any, Error> CreateFileREWCommFromCmdLineFunc(const AnyList& args);

}  // namespace gnssio
