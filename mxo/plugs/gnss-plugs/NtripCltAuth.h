#pragma once
// The NTRIP client user list of a caster: users by name with their password,
// mount-point rights, online limit and expiry, and the sessions that logged
// in under them. The list is a setting: it holds no built-in users.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/Error.h"
#include "utils/TimeUtils.h"

namespace gnssplugs {

// Byte-for-byte equality of two secrets in a time that does not tell where
// they differ.
bool SameSecret(const std::string& a, const std::string& b);

// Called when the list takes a session offline (code 1 and the reason).
using NtripCltAuthCallback = std::function<void(int code, const std::string& msg)>;

struct NtripCltAuthUser {
  std::string Id;
  // "*" = every mount point; else mount points separated by ";", "|" or blanks
  std::string Mplst = "*";
  int OnlineCnt = 0;
  // 0 = no limit
  int MaxOnline = 0;
  utils::Time ExpTime;  // zero = never expires

  bool AllowsMountPoint(const std::string& mp) const;
  bool Expired(const utils::Time& now) const { return !ExpTime.IsZero() && now.After(ExpTime); }

 private:
  friend class NtripCltAuth;
  std::string pass_;
};

class NtripCltAuth {
 public:
  // One user a line: name, password, mount points, maximum online, expiry
  // (fields separated by ","; "name:password" alone is a user of all mount
  // points). Users missing from the text are taken offline and removed.
  void ReloadUserlstText(const std::string& text);

  utils::Error OnUserSessionAccept(const std::string& sessionid, const std::string& user, const std::string& pass,
                                   const std::string& mp, const std::string& remoteAddr, const utils::Time& start,
                                   NtripCltAuthCallback cb);
  utils::Error OnUserSessionData(const std::string& sessionid, const std::string& user, const std::string& data);
  void OnUserSessionDisconnect(const std::string& sessionid, const std::string& user, const std::string& reason);

  // each for the users that pass filter (all when none), in the order of less
  void RangeSortUserlist(const std::function<bool(const NtripCltAuthUser&)>& filter,
                         const std::function<bool(const NtripCltAuthUser&, const NtripCltAuthUser&)>& less,
                         const std::function<bool(const NtripCltAuthUser&)>& each) const;
  // "online:%d, usrlst-n:%d, sesslst-n:%d"
  std::string Status() const;
  int UserCount() const;
  int SessionCount() const;

 private:
  struct Session {
    uint64_t sn = 0;
    std::string id, user, mp, remoteAddr;
    utils::Time start, lastData;
    bool offline = false;  // asked to go offline
    NtripCltAuthCallback cb;
  };
  // Sessions over the user's limit, oldest first, marked offline; their
  // callbacks are called by the caller after the lock is left.
  void collectPushedOut(const NtripCltAuthUser& u, std::vector<std::shared_ptr<Session>>& out);

  mutable std::mutex mu_;
  std::map<std::string, NtripCltAuthUser> users_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  uint64_t nextSn_ = 0;
};

}  // namespace gnssplugs
