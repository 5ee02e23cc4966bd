// The algorithm API end to end: region documents built from a registry go
// through a bridge from the host's hub to the test Redis, where two engines
// (network RTK and VRS, run as child processes) apply them; atmosphere
// records published on Redis come back through the bridge and are kept and
// forwarded. Channels carry this process's id; the server is shared.
#include <gtest/gtest.h>

#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ornis/qrv/vrs3/PlgQrvVrsAlgAreaSelect.h"
#include "ornis/qrv/vrs3/QrvVrsAlgApiPlg.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgcore/PlgCore.h"
#include "test_services.h"
#include "vrs_site_test_support.h"
#include "sanitizers.h"

namespace {

using utils::Any;
using namespace vrssitetest;

// Copies the stream buffer in one go, so line ends stay as written. A file that cannot be opened
// gives an empty string, so a poll that runs before an engine has made its console file just finds
// nothing yet.
std::string Slurp(const std::string& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Checks about every 50 ms until the time is up: with ms 5000 and a scale of 1 that is 100 tries.
// The check after the loop covers a condition that came true during the last sleep. ok runs on the
// calling thread, so what it reads from other threads must be guarded or atomic.
bool Eventually(const std::function<bool()>& ok, int ms = 5000) {
  for (int k = 0; k < ms * testsupport::kWaitCeilingScale / 50; ++k) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ok();
}

// Joins hub topics to Redis channels of the same name: documents the host
// sends go out as PUBLISH, messages of the status channel come in.
class Bridge {
 public:
  // A Redis connection that has subscribed cannot publish as well, so there are two: pub_ sends
  // and sub_ listens. A failed connect is not reported here; call Ok() before Outward or Inward.
  Bridge(const testsupport::HostPort& r, const std::string& hub) : hub_(hub) {
    pub_ = redisConnect(r.host.c_str(), r.port);
    sub_ = redisConnect(r.host.c_str(), r.port);
  }
  ~Bridge() {
    // A thread exists only if Inward has started one. The join must come before redisFree, because
    // the reader goes on using sub_ until redisGetReply returns an error.
    if (sub_ && reader_.joinable()) {
      // wakes the blocked read; the context is not used again
      ::shutdown(sub_->fd, SHUT_RDWR);
      reader_.join();
    }
    if (sub_) redisFree(sub_);
    if (pub_) redisFree(pub_);
  }
  bool Ok() const { return pub_ && !pub_->err && sub_ && !sub_->err; }
  void Outward(const std::string& topic) {
    auto center = plgbase::GetSubscribeFromVal(plgbase::FindPluginByID(hub_));
    ASSERT_TRUE(center) << hub_;
    center->SubscribeChannel(topic, Any(std::string("bridge-") + topic),
                             [this](const Any&, const std::string& t, const Any&, const Any& data, const Any&, bool&) {
                               // Structured values are written out as JSON and anything else goes
                               // as its text. The count goes up after the PUBLISH, so a test that
                               // sees Out() grow knows that the send was already tried.
                               auto v = plgbase::SVFromAny(data);
                               Publish(t, v ? v->AsJSONBytesEx(false, false) : data.Text());
                               out_.fetch_add(1);
                               return true;
                             });
  }
  // Reads the subscribe confirmation before the thread starts, so on return the channel is already
  // being heard and the thread has the context to itself. Call it once per bridge: assigning to
  // reader_ while it still holds a thread would end the process.
  void Inward(const std::string& channel) {
    redisReply* r = static_cast<redisReply*>(redisCommand(sub_, "SUBSCRIBE %s", channel.c_str()));
    ASSERT_TRUE(r) << "subscribe " << channel;
    freeReplyObject(r);
    reader_ = std::thread([this] {
      void* reply = nullptr;
      while (redisGetReply(sub_, &reply) == REDIS_OK) {
        auto* m = static_cast<redisReply*>(reply);
        // A delivery is an array of three: the word "message", the channel and the body. The type
        // and count are tested before the elements are touched, and other replies are just freed.
        if (m->type == REDIS_REPLY_ARRAY && m->elements == 3 && std::string(m->element[0]->str) == "message") {
          std::string topic(m->element[1]->str, m->element[1]->len), body(m->element[2]->str, m->element[2]->len);
          (void)plgbase::TryDispatchData(plgbase::FindPluginByID(hub_), topic, Any(), Any(body), Any());
          in_.fetch_add(1);
        }
        freeReplyObject(m);
      }
    });
  }
  void Publish(const std::string& channel, const std::string& body) {
    // Hub callbacks and the test itself both publish, and a hiredis context must not be used by
    // two threads at once. %b takes a pointer and a length, so blanks or zero bytes in the body
    // neither split nor cut it.
    std::lock_guard lk(mu_);
    auto* r = static_cast<redisReply*>(
        redisCommand(pub_, "PUBLISH %s %b", channel.c_str(), body.data(), body.size()));
    if (r) freeReplyObject(r);
  }
  int Out() const { return out_.load(); }
  int In() const { return in_.load(); }

 private:
  std::string hub_;
  redisContext* pub_ = nullptr;
  redisContext* sub_ = nullptr;
  std::mutex mu_;
  std::thread reader_;
  std::atomic<int> out_{0}, in_{0};
};

// One engine run with its console in a file, stopped when the test ends.
struct Engine {
  // Stays -1 when fork fails. The pid > 0 tests matter: kill with -1 would signal every process
  // this user may signal.
  pid_t pid = -1;
  std::string out;
  Engine(const std::string& dir, const std::vector<std::string>& args, const std::string& name) {
    out = dir + "/" + name + ".txt";
    // made before the fork: the child of a threaded process must not allocate
    std::vector<char*> argv{const_cast<char*>(FELMAR_BIN)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      // Between fork and execv the child makes plain system calls only. The console file is opened
      // before chdir, so a relative dir still resolves from the parent's folder; outputs 1 and 2
      // then share this one file and its position. _exit leaves the stdio buffers copied from the
      // parent unwritten and skips exit handlers.
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || chdir(dir.c_str()) != 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
      execv(FELMAR_BIN, argv.data());
      _exit(127);
    }
  }
  ~Engine() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string Text() const { return Slurp(out); }
  // WNOHANG gives 0 while the child runs. Once it has exited, the first call collects it and later
  // calls get -1, so the answer stays false.
  bool Running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
};

// The engine's configuration: folders, tables and calibration-free antennas;
// every station comes from the region document.
std::string WriteEngineConfig(const std::string& dir) {
  for (const char* d : {"broad", "trace", "obs", "external", "qclog", "output"})
    std::filesystem::create_directory(dir + "/" + d);
  auto at = [&](const std::string& n) { return dir + "/" + n; };
  std::string tables = R"({"files":{)";
  const char* keys[] = {"object", "stacoo", "satnav", "antnam", "antpcv", "gptgrd", "leapsc", "ocload",
                        "jpleph", "ut1t96", "ut1t03", "ut1t10", "qlbfln", "polut1", "corrp1c1", "database",
                        "corrDCB", "gptgrd_w", "subnet", "baselines", "rtconfigs", "corrStaDCB"};
  bool first = true;
  for (const char* k : keys) {
    // Each table becomes a key with a one-element array, for example "leapsc":["DIR/leapsc.txt"],
    // with a comma in front of each entry but the first. "database" alone ends in .json. Not every
    // file named here is written below.
    const std::string file = std::string(k) == "database" ? at("database.json") : at(std::string(k) + ".txt");
    tables += (first ? "\"" : ",\"") + std::string(k) + "\":[\"" + file + "\"]";
    first = false;
  }
  tables += "}}";
  // Each unnamed ofstream closes at the end of its statement, so the files are complete before the
  // function returns and an engine can read them.
  std::ofstream(at("tables.json")) << tables;
  std::ofstream(at("object.txt")) << " G01 GPS    X   CLK 0 30\n-Satellite used\n+Station used\n-Station used\n";
  std::ofstream(at("qlbfln.txt")) << "rnxo -STANAM--DDD-0.-YY-o\nlog log_-YYYY--DDD-_-STANAM-\n";
  std::ofstream(at("rtconfigs.txt")) << R"({"bnc-delay": "0", "obs-delay": "5", "obs-sync": "false", "obs": {}})";
  std::string satnav = "+PART 1 satellites\nPRN  SVN  BLOCK\n---\nc\nc\nc\n";
  satnav += "G01  001  ANTNONE               2011-036A  2011-07-16 00:00:00                       1633.0     0\n";
  satnav += "+PART 2 sensors\nPRN\n---\nc\nc\nc\n";
  std::ofstream(at("satnav.txt")) << satnav;
  std::ofstream(at("antnam.txt")) << "MAIN ANTNONE\n     TRM59800.00     NONE\n";
  std::ofstream(at("leapsc.txt")) << "+leap sec\n 57754 37\n 99999 37\n-leap sec\n";
  // obs is the one relative folder; it resolves because Engine changes to dir before it starts the
  // program.
  std::string cfg = R"({"path":{"broad":")" + at("broad") + R"(","trace":")" + at("trace") + R"(","obs":"obs",)" +
                    R"("external":")" + at("external") + R"(","qclog":")" + at("qclog") + R"(","output":")" +
                    at("output") + R"("},"files":")" + at("tables.json") + R"(","amb":")" + at("amb.json") + R"(",)" +
                    R"("common":{"time":"2023 1 1 0 0 0 86400","interval":"1","ztdpri":"ZTD_NONE",)" +
                    R"("ztdmodel":"ZTD:60","obsused":"PHASE+CODE","noisecoef":"1000 1000","refpoint":"APC_ITRF",)" +
                    R"("yawmodel":"MODEL","freqobs":"GPS:L1_L2_L5 GAL:E1_E5a BDS:B1_B3",)" +
                    R"("freqused":"GPS:L1_L2 GAL:E1_E5a BDS:B1_B3","threads":"1","obscomb":"IF","orbitcfg":"none",)" +
                    R"("orbitmutex":")" + at("orbit.lock") + R"(","dcbmodel":{"p1p2_dcb":"NONE 0 0",)" +
                    R"("icb_dcb":"NONE 0 0","isb_dcb":"NONE 0 0"},"ionmodel":"ION_NONE","ionpri":"ION_NONE",)" +
                    R"("ambmode":"CONT","orbtype":["ORB_POSTPRE"],"clktype":["CLK_POSTPRE"],"tracelevel":"0"},)" +
                    R"("dcbdatum":{"dcbtype":"codp","clockdatum":"GPS:L1_L2 GAL:E1_E5a","ifpb_cor":"IFPB_NONE"},)" +
                    R"("threshold":{"turboedit":"2.0 3.0 1200 0.72","dia":"NONE","dia_search-limit":"1 1",)" +
                    R"("dia_batch-limit":"1 1"}})";
  std::ofstream(at("cfg.json")) << cfg;
  return at("cfg.json");
}

TEST(AlgApiEngine, EnginesApplyThePublishedRegionDocumentAndAtmosphereComesBack) {
  auto redis = testsupport::RedisAddress();
  REQUIRE_SERVICE(redis, "FELMAR_TEST_REDIS");
  plgcore::RegisterPlgCorePlugins();
  qrvcomm::RegisterQrvVrsAlgPlugins();
  const std::string tag = "h43_" + std::to_string(getpid()) + "_";
  const std::string conf = tag + "conf", status = tag + "status", req = tag + "vrsreq", res = tag + "vrsres";
  const std::string addr = redis->host + ":" + std::to_string(redis->port);

  auto site = MakeSite("e2e-site", "{}");
  ASSERT_TRUE(site);
  site->ReloadFromDBTable(Rows({Row("AAAA", Ecef(30.0, 114.0)), Row("BBBB", Ecef(30.4, 114.2)),
                                Row("CCCC", Ecef(30.1, 114.5))}));
  ASSERT_EQ(Apply(R"({"id":"e2e-hub","type":"core.subscriber.sync"})"), "");
  auto out = MakeRecorder("e2e-out");
  Bridge bridge(*redis, "e2e-hub");
  ASSERT_TRUE(bridge.Ok());
  // The hub and both directions of the bridge stand before the plug-in exists, so its first
  // document already has a way out to Redis.
  bridge.Outward(conf);
  bridge.Inward(status);

  testsupport::TempDir dir;
  const std::string cfg = WriteEngineConfig(dir.str());
  Engine nrtk(dir.str(), {"-mode", "nrtk", cfg, "-url", addr + "/" + conf}, "nrtk");
  Engine vrs(dir.str(), {"-mode", "vrs", cfg, "-url", addr + "/" + conf}, "vrs");

  ASSERT_EQ(Apply(R"({"id":"e2e-api","type":"qrv.vrs.alg.api","conf":{"siteplg":"e2e-site","alg-ex":"e2e-hub",)"
                  R"("output-baseline":{"id":"e2e-out","topic":"atm"},"service":[{"id":"R1","region":"r",)"
                  R"("alg-cmd-channel":")" + conf + R"(","alg-status-recv-channel":")" + status + R"(",)"
                  R"("i_ephcmd":"REDIS@RTCMEX=)" + addr + "/" + tag + R"(eph","i_obscmd":"REDIS@RTCMEX=)" + addr +
                  "/" + tag + R"(obs","atmcmd":")" + tag + R"(atm","i_vrscmd":")" + addr + "/" + req +
                  R"(","o_vrscmd":")" + addr + "/" + res + R"(","c_mindist":"1500",)"
                  R"("o_debugcmd":"REDIS@RTCMEX=dbg:H43secret@127.0.0.1:1/)" + tag + R"(dbg"}]}})"),
            "");
  auto any = plgbase::FindPluginByID("e2e-api");
  auto api = std::dynamic_pointer_cast<qrvcomm::QrvVrsAlgApiPlg>(*any.ObjPtr());
  ASSERT_TRUE(api);
  // Redis keeps no published message for late subscribers. An engine may connect after the first
  // document went out, and the repeat each second is what reaches it then.
  api->SetPassInterval(utils::kSecond);

  // network RTK: one filter per triangulated baseline, then one input per station
  std::vector<std::string> lines;
  // Three stations form one triangle, so three baselines and three stations give six lines to wait
  // for.
  for (const char* b : {"AAAA-BBBB", "AAAA-CCCC", "BBBB-CCCC"})
    lines.push_back(std::string(b) + ", add srifrtk filter to memory!");
  for (const char* st : {"AAAA", "BBBB", "CCCC"})
    lines.push_back(std::string("sta=") + st + " add rnx-obs connection REDIS@RTCMEX=");
  auto missing = [&] {
    const std::string t = nrtk.Text();
    std::string out;
    for (const auto& l : lines)
      if (t.find(l) == std::string::npos) out += l + "\n";
    return out;
  };
  ASSERT_TRUE(Eventually([&] { return missing().empty(); })) << missing() << "in\n" << nrtk.Text();
  const std::string n = nrtk.Text();
  // VRS: its channels from the "vrs" section
  ASSERT_TRUE(Eventually([&] { return vrs.Text().find("subscribe " + req + " success") != std::string::npos; }))
      << vrs.Text();
  EXPECT_NE(vrs.Text().find("make up orbit and clock receiver"), std::string::npos) << vrs.Text();
  // Checked after the console texts: an engine that printed its lines and then died would pass
  // those but fail here.
  EXPECT_TRUE(nrtk.Running()) << nrtk.Text();
  EXPECT_TRUE(vrs.Running()) << vrs.Text();
  EXPECT_EQ(n.find("H43secret"), std::string::npos);
  // Taken before the pages are read, so a later count above it proves another pass, while changcnt
  // still says 1.
  const int sent = bridge.Out();
  EXPECT_GE(sent, 1);

  // the same document shown, its password masked
  auto shown = Get("/plug/e2e-api/status?type=2&id=R1");
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body.find("H43secret"), std::string::npos) << shown.body;
  EXPECT_NE(shown.body.find("dbg:****@127.0.0.1:1/"), std::string::npos) << shown.body;
  EXPECT_EQ(shown.json.ValueByName("baselines").Count(), 3);
  EXPECT_EQ(Get("/plug/e2e-api/status?type=3&id=R1&json=1").json.AsInt64("changcnt", 0), 1)
      << "resent unchanged every pass";
  EXPECT_TRUE(Eventually([&] { return bridge.Out() > sent; }, 5000)) << "sent again on the next pass";

  // an atmosphere record on the status channel: kept and forwarded
  bridge.Publish(status, R"({"type":"atom","base":"AAAA","rove":"BBBB","time_c":"2023-01-01 00:00:30","dtrop":0.012})");
  ASSERT_TRUE(Eventually([&] { return !out->Got().empty(); }, 10000));
  auto rec = out->Got().at(0);
  EXPECT_EQ(rec.first, "atm");
  EXPECT_EQ(rec.second.StringByName("region", ""), "r");
  EXPECT_DOUBLE_EQ(rec.second.AsFloat64("dtrop", 0), 0.012);
  auto list = Get("/plug/e2e-api/status?type=1&json=1").json;
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.ValueByIndex(0).StringByName("id", ""), "AAAA-BBBB-r");
  EXPECT_FALSE(list.ValueByIndex(0).StringByName("atom-t", "").empty());
  // a broken record is skipped and counted
  bridge.Publish(status, "{\"type\":\"atom\",");
  // Waiting for the counter shows that the record was handled; only then does the unchanged
  // recorder count prove that it was not forwarded.
  EXPECT_TRUE(Eventually([&] { return api->IgnoredStatusRecords() == 1; }, 10000));
  EXPECT_EQ(out->Got().size(), 1u);

  for (const char* id : {"e2e-api", "e2e-hub", "e2e-out", "e2e-site"}) Release(id);
}

}  // namespace
