/*
 * Checks NTRIP client logins against an in-memory user list and keeps the sessions opened under
 * it. A reload parses its text into a new map and swaps that in; a login enters through
 * OnUserSessionAccept, data calls refresh its session, and a disconnect removes it. One mutex
 * guards users, sessions and online counts together. Session callbacks run only after that mutex
 * is left, so a callback may call back into this object without deadlock.
 */
#include "plugs/gnss-plugs/NtripCltAuth.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "utils/Format.h"
#include "utils/StrUtils.h"

namespace gnssplugs {

namespace {
// Empty fields are kept, so positions stay fixed: "a,,b" gives "a", "", "b", and an empty line
// gives one empty field.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t j = line.find(',', i);
    out.push_back(utils::TrimSpaceCRLF(line.substr(i, j == std::string::npos ? std::string::npos : j - i)));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}
}  // namespace

// CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must be equal before
// it runs.
bool SameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Names match whole and case-sensitively: with the list "A1;B2", "B2" is allowed and "B" is not. A
// "*" among other items also opens every mount point.
bool NtripCltAuthUser::AllowsMountPoint(const std::string& mp) const {
  std::string l = utils::TrimSpaceCRLF(Mplst);
  if (l.empty() || l == "*") return true;
  size_t i = 0;
  while (i < l.size()) {
    size_t j = l.find_first_of(";| \t", i);
    std::string item = l.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (item == "*" || item == mp) return true;
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return false;
}

void NtripCltAuth::ReloadUserlstText(const std::string& text) {
  std::map<std::string, NtripCltAuthUser> next;
  size_t i = 0;
  // The bound is inclusive, and the last line sets i to size + 1, so a final line without a
  // newline is still read and the loop ends.
  while (i <= text.size()) {
    size_t j = text.find('\n', i);
    std::string line = utils::TrimSpaceCRLF(text.substr(i, j == std::string::npos ? std::string::npos : j - i));
    i = j == std::string::npos ? text.size() + 1 : j + 1;
    if (line.empty()) continue;
    auto f = SplitFields(line);
    NtripCltAuthUser u;
    // Split at the first colon only, so a password may hold colons: "u:a:b" is user "u" with
    // password "a:b". Without a colon the password is empty.
    if (f.size() == 1) {
      size_t c = f[0].find(':');
      u.Id = c == std::string::npos ? f[0] : f[0].substr(0, c);
      u.pass_ = c == std::string::npos ? std::string() : f[0].substr(c + 1);
    } else {
      u.Id = f[0];
      u.pass_ = f[1];
      // An empty mount-point field keeps the default "*", and a negative limit becomes 0, which
      // means no limit.
      if (f.size() > 2 && !f[2].empty()) u.Mplst = f[2];
      if (f.size() > 3) u.MaxOnline = int(std::max<int64_t>(0, utils::StrToInt64Def(f[3], 0)));
      if (f.size() > 4 && !f[4].empty()) u.ExpTime = utils::TryStrToTime(f[4], utils::Location::Local(), utils::Time());
    }
    if (u.Id.empty()) continue;
    // When a name occurs twice, the later line wins.
    next[u.Id] = u;
  }

  std::vector<std::shared_ptr<Session>> gone, pushed;
  {
    std::lock_guard lk(mu_);
    for (auto& [name, u] : next) {
      auto old = users_.find(name);
      // Sessions of users that stay survive the reload, so their count must move to the new entry;
      // the text holds none.
      if (old != users_.end()) u.OnlineCnt = old->second.OnlineCnt;
    }
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (!next.count(it->second->user)) {
        it->second->offline = true;
        gone.push_back(it->second);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
    users_ = std::move(next);
    // Runs after the swap, so a lowered limit takes effect on the sessions already open.
    for (auto& [name, u] : users_) collectPushedOut(u, pushed);
  }
  for (auto& s : gone)
    if (s->cb) s->cb(1, "用户已删除");
  for (auto& s : pushed)
    if (s->cb) s->cb(1, "被挤下线");
}

// Call with mu_ held. Sessions marked offline earlier do not count towards the limit, so none is
// pushed out twice; marked ones stay in sessions_ until they disconnect.
void NtripCltAuth::collectPushedOut(const NtripCltAuthUser& u, std::vector<std::shared_ptr<Session>>& out) {
  if (u.MaxOnline <= 0) return;
  std::vector<std::shared_ptr<Session>> mine;
  for (auto& [id, s] : sessions_)
    if (s->user == u.Id && !s->offline) mine.push_back(s);
  if (int(mine.size()) <= u.MaxOnline) return;
  std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a->sn < b->sn; });
  // Stops once MaxOnline sessions are left: with a limit of 2 and sn 3, 5 and 9, only 3 is marked.
  for (size_t k = 0; k + size_t(u.MaxOnline) < mine.size(); ++k) {
    mine[k]->offline = true;
    out.push_back(mine[k]);
  }
}

utils::Error NtripCltAuth::OnUserSessionAccept(const std::string& sessionid, const std::string& user,
                                               const std::string& pass, const std::string& mp,
                                               const std::string& remoteAddr, const utils::Time& start,
                                               NtripCltAuthCallback cb) {
  std::vector<std::shared_ptr<Session>> pushed;
  {
    std::lock_guard lk(mu_);
    auto it = users_.find(user);
    if (it == users_.end()) return utils::NewError("用户不存在");
    NtripCltAuthUser& u = it->second;
    if (u.Expired(utils::Time::Now())) return utils::NewError("用户已过期");
    if (!SameSecret(pass, u.pass_)) return utils::Errorf("验证失败:%s", "密码错误");
    if (!u.AllowsMountPoint(mp)) return utils::Errorf("验证失败:[%s]无访问权限", mp);
    if (sessions_.count(sessionid)) return utils::NewError("Session已经存在");
    auto s = std::make_shared<Session>();
    // The new session gets the highest sn, so when the limit is passed an older session gives way
    // and the newcomer stays.
    s->sn = ++nextSn_;
    s->id = sessionid;
    s->user = user;
    s->mp = mp;
    s->remoteAddr = remoteAddr;
    s->start = start;
    s->cb = std::move(cb);
    sessions_[sessionid] = s;
    ++u.OnlineCnt;
    collectPushedOut(u, pushed);
  }
  for (auto& s : pushed)
    if (s->cb) s->cb(1, "被挤下线");
  return utils::Error();
}

// An error tells the caller to end the connection: a pushed-out session is still in the map, but
// its data is refused from then on.
utils::Error NtripCltAuth::OnUserSessionData(const std::string& sessionid, const std::string& user,
                                             const std::string&) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(sessionid);
  if (it == sessions_.end()) return utils::NewError("001:Session不存在");
  if (it->second->user != user) return utils::NewError("002:Session异常");
  if (it->second->offline) return utils::NewError("002:Session请求下线");
  it->second->lastData = utils::Time::Now();
  return utils::Error();
}

void NtripCltAuth::OnUserSessionDisconnect(const std::string& sessionid, const std::string& user, const std::string&) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(sessionid);
  // A session already erased by a reload ends here, so its user's count is not touched.
  if (it == sessions_.end() || it->second->user != user) return;
  sessions_.erase(it);
  auto u = users_.find(user);
  if (u != users_.end() && u->second.OnlineCnt > 0) --u->second.OnlineCnt;
}

// Filter runs with mu_ held and must not call this object's locking methods; less and each work on
// the copy without the lock. Users that compare equal keep name order, as does the whole list when
// less is empty. The walk ends when each returns false.
void NtripCltAuth::RangeSortUserlist(const std::function<bool(const NtripCltAuthUser&)>& filter,
                                     const std::function<bool(const NtripCltAuthUser&, const NtripCltAuthUser&)>& less,
                                     const std::function<bool(const NtripCltAuthUser&)>& each) const {
  std::vector<NtripCltAuthUser> snap;
  {
    std::lock_guard lk(mu_);
    for (const auto& [name, u] : users_)
      if (!filter || filter(u)) snap.push_back(u);
  }
  for (auto& u : snap) u.pass_.clear();  // a snapshot never carries a password
  if (less) std::stable_sort(snap.begin(), snap.end(), less);
  for (const auto& u : snap)
    if (!each(u)) break;
}

// Pushed-out sessions count as online until their disconnect arrives.
std::string NtripCltAuth::Status() const {
  std::lock_guard lk(mu_);
  int online = 0;
  for (const auto& [name, u] : users_) online += u.OnlineCnt;
  return utils::Sprintf("online:%d, usrlst-n:%d, sesslst-n:%d", online, int64_t(users_.size()),
                        int64_t(sessions_.size()));
}

int NtripCltAuth::UserCount() const {
  std::lock_guard lk(mu_);
  return int(users_.size());
}

int NtripCltAuth::SessionCount() const {
  std::lock_guard lk(mu_);
  return int(sessions_.size());
}

}  // namespace gnssplugs
