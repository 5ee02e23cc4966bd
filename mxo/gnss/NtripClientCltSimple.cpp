#include "gnss/NtripClientCltSimple.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/GnssStation.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/NtripClient.h"
#include "gnss/NtripProto.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "utils/Format.h"
#include "utils/Panic.h"

namespace gnss {

namespace {

std::string Text(utils::ByteSpan b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

bool Contains(utils::ByteSpan b, std::string_view what) { return Text(b).find(what) != std::string::npos; }

utils::Error NotConnected() { return utils::NewError(kNtripNotConnected); }

// the sentence of a connect string with its time set to now, or empty
std::string NmeaNow(gis::NMEA& n) {
  n.SetTime(utils::Time::Now());
  return n.Encode();
}

}  // namespace

bool NtripClientCltSimple::ConfigAddr(const std::string& addr) {
  if (addr == casteraddr) return false;
  casteraddr = addr;
  return true;
}

utils::Error NtripClientCltSimple::Open() {
  auto [c, err] = mnet::DialTcp("tcp", casteraddr);
  if (err) return err;
  conn = c;
  return {};
}

utils::Error NtripClientCltSimple::CheckConnect() {
  if (conn) return {};
  auto err = Open();
  if (err) return err;
  AuthState = 0;
  disFlag.store(0);
  return {};
}

utils::Error NtripClientCltSimple::Close() {
  if (conn) conn->Close();
  conn.reset();
  return {};
}

void NtripClientCltSimple::RequestDis(const std::string& reason) {
  int32_t expected = 0;
  if (!disFlag.compare_exchange_strong(expected, 1)) return;
  std::lock_guard lk(disMu_);
  if (conn) conn->Close();
  DisReason = utils::Sprintf("[%s]%s", utils::NowString(), reason);
}

utils::Error NtripClientCltSimple::RequestData(const std::string& user, const std::string& pass,
                                               const std::string& mountPoint, const std::string& agent) {
  if (!conn) return NotConnected();
  utils::BytesBuilder b;
  b.AppendStr(utils::Sprintf("GET /%s HTTP/1.0\r\n", mountPoint));
  if (!agent.empty()) b.AppendStr(utils::Sprintf("User-Agent:NTRIP %s\r\n", agent));
  if (!user.empty())
    b.AppendStr(utils::Sprintf("Authorization: Basic %s\r\n", utils::Base64Encode(utils::AsBytes(user + ":" + pass))));
  if (OnBuildRequestHeadFn) OnBuildRequestHeadFn(b);
  b.AppendStr("\r\n");
  RequestHead = MaskNtripHeadAuth(b.View());
  auto [n, err] = Write(b.Bytes());
  return err;
}

utils::Error NtripClientCltSimple::ReportNMEA(const std::string& s) {
  std::string t = s;
  if (t.size() < 2 || t.compare(t.size() - 2, 2, "\r\n") != 0) t += "\r\n";
  return WriteEx(utils::AsBytes(t)).second;
}

std::pair<utils::Bytes, utils::Error> NtripClientCltSimple::ReadFirst() {
  if (!conn) return {{}, NotConnected()};
  uint8_t b[512];
  auto [n, err] = Read(utils::MutByteSpan(b, sizeof b));
  if (err) return {{}, err};
  utils::ByteSpan blk(b, size_t(n));
  std::string s = Text(blk);
  if (s.find("ICY 200 OK") != std::string::npos) {
    AuthState = 1;
    if (s.rfind("ICY 200 OK", 0) == 0) {
      size_t p = 10;
      FirstRecv = "ICY 200 OK";
      while (s.compare(p, 2, "\r\n") == 0) p += 2, FirstRecv += "\r\n";
      return {utils::Bytes(blk.begin() + long(p), blk.end()), {}};
    }
    return {utils::Bytes(blk.begin(), blk.end()), {}};
  }
  if (s.find("SOURCETABLE 200 OK") != std::string::npos) {
    AuthState = -1;
    FirstRecv = s;
    return {{}, utils::NewError("源节点不存在")};
  }
  if (s.find("401 Unauthorized") != std::string::npos) {
    AuthState = -1;
    FirstRecv = s;
    return {{}, utils::NewError(s)};
  }
  AuthState = 1;
  return {utils::Bytes(blk.begin(), blk.end()), {}};
}

std::pair<int, utils::Error> NtripClientCltSimple::ReadUntilData(utils::MutByteSpan out) {
  if (!conn) return {-1, NotConnected()};
  bool icy = false;
  uint8_t b[512];
  for (;;) {
    auto [n, err] = Read(utils::MutByteSpan(b, sizeof b));
    if (err) return {n, err};
    utils::ByteSpan blk(b, size_t(n));
    if (Text(blk).rfind("ICY 200 OK", 0) == 0) {
      icy = true;
      continue;
    }
    if (Contains(blk, "401 Unauthorized")) {
      if (!icy) return {0, utils::NewError(Text(blk))};
      continue;
    }
    size_t k = std::min(out.size(), blk.size());
    std::copy(blk.begin(), blk.begin() + long(k), out.begin());
    return {int(k), {}};
  }
}

std::pair<int, utils::Error> NtripClientCltSimple::ReadEx(utils::MutByteSpan buf) {
  if (!conn) return {-1, NotConnected()};
  return Read(buf);
}

std::pair<int, utils::Error> NtripClientCltSimple::WriteEx(utils::ByteSpan buf) {
  if (!conn) return {-1, NotConnected()};
  return Write(buf);
}

std::pair<int, utils::Error> NtripClientCltSimple::Read(utils::MutByteSpan buf) {
  auto c = conn;
  if (!c) return {-1, NotConnected()};
  auto [n, err] = c->Read(buf.data(), buf.size());
  return {int(n), err};
}

std::pair<int, utils::Error> NtripClientCltSimple::Write(utils::ByteSpan buf) {
  auto c = conn;
  if (!c) return {-1, NotConnected()};
  auto [n, err] = c->Write(buf);
  return {int(n), err};
}

namespace {

// what the test task and its reader share
struct TestState {
  std::mutex mu;
  int code = kNtripTestRunning;
  int step = 0;  // 0 waiting, 1 accepted, -1 reader ended, 5 finished
  std::string msg;
  int64_t bytes = 0;
  bool havePos = false;
  double lat = 0, lng = 0, h = 0;

  void SetCode(int c, const std::string& m) {
    std::lock_guard lk(mu);
    if (code != kNtripTestRunning) return;
    code = c;
    msg = m;
  }
  int Code() {
    std::lock_guard lk(mu);
    return code;
  }
  int Step() {
    std::lock_guard lk(mu);
    return step;
  }
};

void TestReader(NtripClientCltSimple& clt, TestState& st, const NtripTestEpochFunc& onEpoch) {
  auto dec = NewGnssSVEpochRtcmDecoder();
  dec->OnRtcmBuf = [&](uint16_t id, ByteSpan frame) {
    if (id == 1005 || id == 1006) {
      GnssStation s;
      if (DecodeRtcm1005(s, frame, 36) >= 0) {
        gis::Llh p = gis::EcefXyz2PosiLatLngH(gis::Round64(s.Pos[0], 5), gis::Round64(s.Pos[1], 5),
                                              gis::Round64(s.Pos[2], 5));
        std::lock_guard lk(st.mu);
        st.havePos = true;
        st.lat = p.Lat, st.lng = p.Lng, st.h = p.H;
      }
    }
    return true;
  };
  if (onEpoch) dec->OnEpochFunc = [&](GnssSVEpoch& e, int flag) { onEpoch(e, flag); };
  uint8_t b[1024];
  while (st.Code() == kNtripTestRunning) {
    auto [n, err] = clt.Read(utils::MutByteSpan(b, sizeof b));
    if (err || n <= 0) {
      std::lock_guard lk(st.mu);
      if (st.step == 0 && st.code == kNtripTestRunning) {
        st.code = kNtripTestConnect;
        st.msg = utils::Sprintf("发送认证数据异常:%s", err ? err.Msg() : std::string("EOF"));
      }
      st.step = -1;
      return;
    }
    utils::ByteSpan blk(b, size_t(n));
    {
      std::lock_guard lk(st.mu);
      if (st.step == 0) {
        if (Contains(blk, "200 OK")) {
          st.step = 1;
        } else {
          if (st.code == kNtripTestRunning) {
            st.code = kNtripTestAuth;
            st.msg = utils::Sprintf("认证失败:%s", Text(blk));
          }
          st.step = -1;
          return;
        }
        continue;
      }
      st.bytes += n;
    }
    dec->InputBuf(blk);
  }
}

void RunTest(const NtripClientConnectString& cs, const std::string& agent, utils::Duration duration,
             const NtripTestEpochFunc& onEpoch, const NtripTestDoneFunc& done) {
  NtripClientCltSimple clt(cs.Addr);
  if (auto err = clt.Open()) {
    if (done) done(0, kNtripTestConnect, utils::Sprintf("连接异常:%s", err.Msg()));
    return;
  }
  if (auto err = clt.RequestData(cs.User, cs.Pass, cs.MountPoint, agent.empty() ? RandNtripAgent() : agent)) {
    clt.Close();
    if (done) done(0, kNtripTestConnect, utils::Sprintf("发送认证数据异常:%s", err.Msg()));
    return;
  }
  TestState st;
  std::thread reader([&] { utils::PanicHandler([&] { TestReader(clt, st, onEpoch); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  auto limit = std::chrono::nanoseconds(duration.Nanoseconds());
  gis::NMEA nmea;
  bool nmeaOk = !cs.NMEA.empty() && nmea.ParseText(cs.NMEA) == 0;
  while (st.Code() == kNtripTestRunning && std::chrono::steady_clock::now() - start < limit) {
    if (st.Step() == 1 && nmeaOk) {
      if (auto err = clt.ReportNMEA(NmeaNow(nmea))) {
        st.SetCode(kNtripTestNoData, utils::Sprintf("发送NMEA数据异常:%s", err.Msg()));
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  {
    std::lock_guard lk(st.mu);
    if (st.code == kNtripTestRunning && st.step == 0) st.code = kNtripTestAuth, st.msg = "认证未响应";
    st.step = 5;
  }
  // closing wakes the reader's blocked read; it ends before the result is given
  clt.RequestDis("测试结束");
  reader.join();
  clt.Close();
  std::lock_guard lk(st.mu);
  if (st.code == kNtripTestRunning) {
    if (st.bytes > 0) {
      st.code = kNtripTestOK;
      if (st.msg.empty()) st.msg = "测试成功";
    } else {
      st.code = kNtripTestNoData;
      if (st.msg.empty()) st.msg = "未收到任何数据";
    }
  }
  if (st.code == kNtripTestOK && nmeaOk && nmea.GetLng() != 0) {
    if (!st.havePos || st.lat == 0 || st.lng == 0 || st.h == 0) {
      st.code = kNtripTestNoPosition;
      st.msg = "未收到1005/1006位置数据";
    } else {
      double d = gis::CalcuDis(nmea.GetLng(), nmea.GetLat(), st.lng, st.lat);
      if (d > 8000) {
        st.code = kNtripTestTooFar;
        st.msg = utils::Sprintf("虚拟基站距离(%.2fKM)过长", d / 1000);
      }
    }
  }
  if (done) done(st.bytes, st.code, st.msg);
}

}  // namespace

void NtripCltTestOnce(const std::string& connectString, const std::string& agent, utils::Duration duration,
                      NtripTestEpochFunc onEpoch, NtripTestDoneFunc done) {
  NtripClientConnectString cs;
  ParseNtripClientConnectString(connectString, cs);
  if (cs.Addr.empty()) {
    if (done) done(0, kNtripTestConfig, "配置错误,测试失败");
    return;
  }
  utils::SpawnGuarded([cs, agent, duration, onEpoch = std::move(onEpoch), done = std::move(done)] {
    RunTest(cs, agent, duration, onEpoch, done);
  });
}

NtripPull1005Result NtripCltPull1005(const std::string& connectString, const std::string& agent,
                                     utils::Duration timeout, int wanted) {
  NtripPull1005Result res;
  NtripClientConnectString cs;
  ParseNtripClientConnectString(connectString, cs);
  if (cs.Addr.empty()) {
    res.Err = utils::NewError("配置错误,测试失败");
    return res;
  }
  NtripClientCltSimple clt(cs.Addr);
  if ((res.Err = clt.Open())) return res;
  if ((res.Err = clt.RequestData(cs.User, cs.Pass, cs.MountPoint, agent.empty() ? RandNtripAgent() : agent))) {
    clt.Close();
    return res;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false, accepted = false;
  utils::Error kept;
  auto end = [&](utils::Error e) {
    std::lock_guard lk(mu);
    if (e && !kept) kept = e;
    ended = true;
    cv.notify_all();
  };
  auto isEnded = [&] {
    std::lock_guard lk(mu);
    return ended;
  };
  gis::NMEA nmea;
  bool nmeaOk = !cs.NMEA.empty() && nmea.ParseText(cs.NMEA) == 0;
  // the time-out also covers a caster that never answers the request
  std::thread timer([&] {
    utils::PanicHandler([&] {
      auto start = std::chrono::steady_clock::now();
      auto lastSent = start - std::chrono::seconds(10);
      std::unique_lock lk(mu);
      while (!ended) {
        auto now = std::chrono::steady_clock::now();
        if (timeout.Nanoseconds() > 0 && now - start >= std::chrono::nanoseconds(timeout.Nanoseconds())) {
          if (!kept) kept = utils::NewError("执行超时");
          ended = true;
          lk.unlock();
          clt.RequestDis("超时断线");
          return;
        }
        if (accepted && nmeaOk && now - lastSent >= std::chrono::seconds(10)) {
          lastSent = now;
          std::string s = NmeaNow(nmea);
          lk.unlock();
          auto err = clt.ReportNMEA(s);
          if (err) clt.RequestDis(utils::Sprintf("发送NMEA数据时出现异常:%s", err.Msg()));
          lk.lock();
        }
        cv.wait_for(lk, std::chrono::milliseconds(200));
      }
    });
  });
  auto [rest, err] = clt.ReadFirst();
  if (err) {
    end(err);
    clt.RequestDis(utils::Sprintf("认证失败:%s", err.Msg()));
  } else {
    std::lock_guard lk(mu);
    accepted = true;
    cv.notify_all();
  }
  int count = 0;
  Rtcm3RawBufDecoder framer;
  framer.OutputWarning = false;
  framer.OnRtcmBuf = [&](ByteSpan frame) {
    if (count >= std::max(wanted, 1)) return;
    int id = GetRtcmMsgId(frame, 24);
    if (id != 1005 && id != 1006) return;
    GnssStation st;
    if (DecodeRtcm1005V1(st, frame, 24) < 25) return;
    res.StationId = st.StationId;
    res.X = st.Pos[0], res.Y = st.Pos[1], res.Z = st.Pos[2];
    if (++count >= std::max(wanted, 1)) end({});
  };
  uint8_t b[1024];
  while (!isEnded()) {
    auto [n, rerr] = clt.Read(utils::MutByteSpan(b, sizeof b));
    if (rerr || n <= 0) {
      utils::Error e = rerr ? rerr : utils::NewError("EOF");
      {
        std::lock_guard lk(mu);
        if (!ended && !kept) kept = e;
        e = kept;
      }
      clt.RequestDis(utils::Sprintf("读取数据异常:%s", e.Msg()));
      end({});
      break;
    }
    framer.InputBuf(ByteSpan(b, size_t(n)));
  }
  timer.join();
  clt.Close();
  std::lock_guard lk(mu);
  res.Err = kept;
  return res;
}

}  // namespace gnss
