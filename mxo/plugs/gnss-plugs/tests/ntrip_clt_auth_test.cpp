// The client user list: reading the list text, refusing logins with the
// right reason, online limits that push the oldest session out, reloads that
// drop users, and data of sessions that are unknown or asked to go offline.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plugs/gnss-plugs/NtripCltAuth.h"

namespace gnssplugs {
namespace {

const char* kList =
    "u1,Pw1,MP1;MP2,0,\n"
    "u2:Pw2\r\n"
    "\n"
    "old,Pw3,*,0,2000-01-01 00:00:00\n"
    "later,Pw4,*,0,2099-12-31 23:59:59\n"
    "two,Pw5,MP1 MP3,2,\n"
    "odd,Pw6,,abc,\n";

struct Offline {
  std::map<std::string, std::string> why;  // session id -> reason
  NtripCltAuthCallback For(const std::string& sid) {
    return [this, sid](int code, const std::string& msg) {
      if (code == 1) why[sid] = msg;
    };
  }
};

TEST(NtripCltAuth, AcceptsOrRefusesWithTheReason) {
  NtripCltAuth a;
  a.ReloadUserlstText(kList);
  EXPECT_EQ(a.UserCount(), 6);
  struct Case {
    std::string user, pass, mp, err;
  } cases[] = {
      {"u1", "Pw1", "MP1", ""},
      {"u1", "Pw1", "MP2", ""},
      {"u1", "Pw1", "MP22", "验证失败:[MP22]无访问权限"},
      {"u1", "pw1", "MP1", "验证失败:密码错误"},
      // a wrong password of the right length: its last character, its middle one
      {"u1", "Pw2", "MP1", "验证失败:密码错误"},
      {"u2", "PW2", "ANY", "验证失败:密码错误"},
      {"u1", "Pw", "MP1", "验证失败:密码错误"},
      {"u1", "", "MP1", "验证失败:密码错误"},
      {"u2", "Pw2", "ANY", ""},
      {"nobody", "Pw1", "MP1", "用户不存在"},
      {"", "", "MP1", "用户不存在"},
      {"old", "Pw3", "MP1", "用户已过期"},
      {"later", "Pw4", "MP9", ""},
      {"two", "Pw5", "MP3", ""},
      {"two", "Pw5", "MP2", "验证失败:[MP2]无访问权限"},
      {"odd", "Pw6", "X", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.mp);
    auto err = a.OnUserSessionAccept("s" + std::to_string(++n), c.user, c.pass, c.mp, "127.0.0.1:1", utils::Time::Now(),
                                     nullptr);
    EXPECT_EQ(err ? err.Msg() : std::string(), c.err);
  }
  EXPECT_EQ(a.OnUserSessionAccept("s1", "u1", "Pw1", "MP1", "", utils::Time::Now(), nullptr).Msg(), "Session已经存在");
  EXPECT_EQ(a.Status(), "online:6, usrlst-n:6, sesslst-n:6");

  std::map<std::string, NtripCltAuthUser> seen;
  a.RangeSortUserlist(
      nullptr, [](const auto& x, const auto& y) { return x.Id < y.Id; },
      [&](const NtripCltAuthUser& u) {
        seen[u.Id] = u;
        return true;
      });
  EXPECT_EQ(seen["u1"].Mplst, "MP1;MP2");
  EXPECT_EQ(seen["u2"].Mplst, "*");
  EXPECT_EQ(seen["two"].MaxOnline, 2);
  EXPECT_EQ(seen["odd"].MaxOnline, 0) << "a limit that is not a number is no limit";
  EXPECT_EQ(seen["u1"].OnlineCnt, 2);
  EXPECT_FALSE(seen["old"].ExpTime.IsZero());
  EXPECT_TRUE(seen["u2"].ExpTime.IsZero());
}

TEST(NtripCltAuth, NewerLoginsPushTheOldestOut) {
  NtripCltAuth a;
  a.ReloadUserlstText("two,Pw5,*,2,\n");
  Offline off;
  for (const char* sid : {"a", "b", "c", "d"})
    ASSERT_FALSE(a.OnUserSessionAccept(sid, "two", "Pw5", "M", "", utils::Time::Now(), off.For(sid)));
  EXPECT_EQ(off.why, (std::map<std::string, std::string>{{"a", "被挤下线"}, {"b", "被挤下线"}}));
  EXPECT_EQ(a.OnUserSessionData("a", "two", "$GPGGA").Msg(), "002:Session请求下线");
  EXPECT_FALSE(a.OnUserSessionData("d", "two", "$GPGGA"));
  EXPECT_EQ(a.OnUserSessionData("d", "other", "").Msg(), "002:Session异常");
  EXPECT_EQ(a.OnUserSessionData("zz", "two", "").Msg(), "001:Session不存在");
  // the pushed-out sessions leave when their connections close
  a.OnUserSessionDisconnect("a", "two", "gone");
  a.OnUserSessionDisconnect("b", "two", "gone");
  a.OnUserSessionDisconnect("b", "two", "twice");
  EXPECT_EQ(a.Status(), "online:2, usrlst-n:1, sesslst-n:2");
}

TEST(NtripCltAuth, ReloadDropsMissingUsersAndKeepsTheOthersOnline) {
  NtripCltAuth a;
  a.ReloadUserlstText("u1,Pw1\nu2,Pw2\n");
  Offline off;
  ASSERT_FALSE(a.OnUserSessionAccept("s1", "u1", "Pw1", "M", "", utils::Time::Now(), off.For("s1")));
  ASSERT_FALSE(a.OnUserSessionAccept("s2", "u2", "Pw2", "M", "", utils::Time::Now(), off.For("s2")));
  a.ReloadUserlstText("u2,NewPw,*,1\n");
  EXPECT_EQ(off.why, (std::map<std::string, std::string>{{"s1", "用户已删除"}}));
  EXPECT_EQ(a.OnUserSessionData("s1", "u1", "").Msg(), "001:Session不存在");
  EXPECT_FALSE(a.OnUserSessionData("s2", "u2", ""));
  EXPECT_EQ(a.OnUserSessionAccept("s3", "u1", "Pw1", "M", "", utils::Time::Now(), nullptr).Msg(), "用户不存在");
  EXPECT_EQ(a.OnUserSessionAccept("s4", "u2", "Pw2", "M", "", utils::Time::Now(), nullptr).Msg(), "验证失败:密码错误");
  EXPECT_EQ(a.Status(), "online:1, usrlst-n:1, sesslst-n:1");
  a.ReloadUserlstText("");
  EXPECT_EQ(a.UserCount(), 0);
  EXPECT_EQ(off.why["s2"], "用户已删除");
}

}  // namespace
}  // namespace gnssplugs
