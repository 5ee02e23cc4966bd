#pragma once
// Byte channels: a serial port, a TCP client or listener, or a channel that
// wraps others, each created from a command line ("scheme://parameters")
// through the process-wide type registry, each reporting its connection
// changes and received bytes to the listeners registered on it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utils/Any.h"
#include "utils/Bits.h"
#include "utils/DLinklist.h"
#include "utils/Error.h"
#include "utils/ObjFactory.h"

namespace gnssio {

using utils::Any;
using utils::AnyList;
using utils::Error;

class I_Comm;

class I_CommListener {
 public:
  virtual ~I_CommListener() = default;
  virtual void OnConnect(I_Comm& sender) = 0;
  virtual void OnDisconnect(I_Comm& sender) = 0;
  // the first n bytes of buf were received on sender
  virtual void OnReceive(I_Comm& sender, utils::ByteSpan buf, int n) = 0;
};

class I_Comm : public utils::Object {
 public:
  virtual void AddListener(I_CommListener* l) = 0;
  virtual void RemoveListener(I_CommListener* l) = 0;
  // hands the first n bytes of buf to the peer; the result counts per kind
  virtual int Send(utils::ByteSpan buf, int n) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};
using CommPtr = std::shared_ptr<I_Comm>;

using NotifyEvent = std::function<void(const Any& sender)>;
using EventOnRecv = std::function<void(const Any& sender, const utils::Bytes& buf)>;
using TCreateCommFromCmdLineFunc = std::function<std::pair<Any, Error>(const std::string& cmdline)>;

// The listener list every channel keeps: registration order, identity
// comparison, no ownership. Events walk the entries present when raised.
class CommListeners {
 public:
  void Add(I_CommListener* l);
  void Remove(I_CommListener* l) { (void)list_.Remove(l); }
  int Count() const { return list_.Count(); }
  void RaiseConnect(I_Comm& c) const;
  void RaiseDisconnect(I_Comm& c) const;
  void RaiseReceive(I_Comm& c, utils::ByteSpan buf, int n) const;

 private:
  utils::SafeList<I_CommListener*> list_;
};

// "tcp://host:port" -> the channel, or an error (see the registry errors)
std::pair<CommPtr, Error> CreateCommFromCmdLine(const std::string& cmdline);
// with a non-empty conf, the command line gets "/" and conf escaped as a
// query component appended first
std::pair<CommPtr, Error> CreateCommFromCmdLineAndConf(const std::string& cmdline, const std::string& conf);
utils::t_createfun MakeCreateCommLineFunc(TCreateCommFromCmdLineFunc fn);

// the schemes of the package, once, at program start
void RegisterGnssioSchemes();

// Checks the argument list of a registry create function: the first
// argument's text, or the error for a missing or empty one.
std::pair<std::string, Error> CmdLineArg(const AnyList& args, const char* emptyMsg = nullptr);

// helpers of the command-line parsers
// splits s at "/" into at most n fields; the last takes the remainder
std::vector<std::string> SplitFields(const std::string& s, size_t n);
// a decimal number of the int range; 0 for other text
int ParseIntField(const std::string& s);
// a command line with the password of its connection text (the first
// field, credentials before its last "@") replaced by "***": for logs and errors
std::string MaskNtripCmdLine(const std::string& cmd);

}  // namespace gnssio
