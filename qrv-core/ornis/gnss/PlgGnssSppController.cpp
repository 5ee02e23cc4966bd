/*
 * Serves two HTTP tools that hand their work to an external program and read its result file. The
 * SPP tool turns an RTCM body into an observation file, finds a navigation file for the time of
 * that data and returns the computed x, y and z. The sky plot tool takes a position and a time,
 * finds the navigation file the same way and returns filtered text. Both share RunnerKeys and
 * NavFileSource for their settings, copy what they need under mu_ and run the program without that
 * lock. The last commands, results and warnings are kept for the status pages.
 */
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <set>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gis/Geo.h"
#include "ornis/gnss/GnssHttpTools.h"
#include "ornis/gnss/GnssToolsText.h"
#include "ornis/gnss/ProgRunner.h"
#include "ornis/gnss/RinexFilePlugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "plugs/gnss-plugs/GnssRinexObs3xWriter.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/FactoryVars.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/StrUtils.h"

namespace gnsstools {

// ---------------------------------------------------------------- shared

utils::Time RequestTime(prjhttp::HttpRec& rec) {
  // The order of choice is the "time" text, read as UTC, then a positive "timestamp" in Unix
  // seconds, then the present moment.
  const utils::Time now = utils::Time::Now().ToUTC();
  const std::string t = rec.QryAsStringEx("time", "", false);
  if (!t.empty()) return utils::TryStrToTime(t, utils::Location::UTC(), now);
  const int64_t ts = rec.QryAsInt64("timestamp", 0);
  // This branch gives a local time, the others UTC. The instant is the same, but a caller that
  // needs UTC fields must convert first, as calcuSkyPlot does with ToUTC.
  if (ts > 0) return utils::Time::Unix(ts, 0, utils::Location::Local());
  return now;
}

// Only keys that are present overwrite a setting, so a partial configuration keeps the rest. It
// takes no lock itself; both controllers call it while holding their mu_.
void RunnerKeys::Reload(const SuperValue& conf, NavFileSource& nav) {
  if (conf.Exists("runner")) runner = conf.StringByName("runner", "");
  if (conf.Exists("ephfile-fmt")) nav.fmt = utils::ReplacePlaceholder(conf.StringByName("ephfile-fmt", ""), "$$", "$$");
  if (conf.Exists("ephfile-plug-id")) nav.plugId = conf.StringByName("ephfile-plug-id", "");
  if (conf.Exists("tempDir")) tempDir = conf.StringByName("tempDir", "");
  if (conf.Exists("run-timeout-secs")) timeoutSecs = conf.AsInt64("run-timeout-secs", 120);
}

void ReloadToolStatus(plgbasev0::ProjBasePlugin& p, const SuperValue& conf) {
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = p.weak_from_this();
  (void)p.ReloadStatusOConf(
      conf,
      [weak] {
        // The status callback holds the plug-in weakly and skips its turn once the plug-in is
        // gone.
        auto self = weak.lock();
        if (!self) return;
        self->SendStatusFunc([&](SuperValue& v) {
          v.SetKeyValue("plugid", self->PlugId());
          v.SetKeyValue("uuid", plgbase::AppUUID());
        });
      },
      nullptr, nullptr);
}

// Asks the ephemeris storage plug-in for its latest file and remembers the answer. The lock is
// held throughout, so requests arriving together wait for one lookup and then find its result in
// the cache.
std::string NavFileSource::fromPlugin(std::string* warn) {
  std::lock_guard lk(mu_);
  // The remembered file is used for less than 1800 s and only while it exists: after 1799 s it is
  // returned again, after 1800 s the plug-in is asked anew.
  if (!cacheFile_.empty() && utils::Time::Now().Sub(cacheT_).WholeSeconds() < 1800 && utils::FileIsExists(cacheFile_))
    return cacheFile_;
  Any p = plgbase::FindPluginByID(plugId);
  if (p.IsNone()) {
    if (warn) *warn = utils::Sprintf("[%s]找不到对应的星历存储插件[%s]", utils::NowString(), plugId);
    return std::string();
  }
  const auto* o = p.ObjPtr();
  // An id that belongs to another kind of plug-in gives null here, and the search ends with an
  // empty name.
  auto eph = o ? std::dynamic_pointer_cast<gnssplg::RinexEphFilePlg>(*o) : nullptr;
  if (!eph) return std::string();
  std::string f = eph->CheckGetLatestFile();
  if (f.empty() || !utils::FileIsExists(f)) return std::string();
  // Only a file that exists gets this far, so a failed lookup leaves the earlier cache entry and
  // its time unchanged.
  cacheFile_ = f;
  cacheT_ = utils::Time::Now();
  return f;
}

// Looks for a navigation file, first by the name pattern and then through the storage plug-in; an
// empty result means neither had one. The plug-in route ignores t and gives its latest file.
std::string NavFileSource::Find(const utils::Time& t, std::string* tried, std::string* warn) {
  std::string name;
  if (!fmt.empty()) {
    name = utils::ParseTimeFmt(fmt, t);
    // The file for the hour or day of t may not be there yet, so the name for two hours earlier is
    // tried next. With a daily pattern, 01:30 falls back to the file of the day before; with an
    // hourly one, 10:30 falls back to hour 08.
    if (!utils::FileIsExists(name)) name = utils::ParseTimeFmt(fmt, t.Add(-utils::kHour * 2));
    if (utils::FileIsExists(name)) return name;
  }
  if (!plugId.empty()) {
    std::string f = fromPlugin(warn);
    if (!f.empty()) return f;
  }
  // Reports the last name tested, which is the one from two hours earlier, for use in the caller's
  // message. It is empty when no pattern is set.
  if (tried) *tried = name;
  return std::string();
}

std::string NavFileSource::CacheFile() {
  std::lock_guard lk(mu_);
  return cacheFile_;
}

utils::Time NavFileSource::CacheTime() {
  std::lock_guard lk(mu_);
  return cacheT_;
}

namespace {

// Requests of one station within one second would share the name of the
// day's file: a later one gets "-N" after the time, and no two requests
// write one file.
std::mutex gObsNamesMu;
// Names held by living ObsName objects, guarded by gObsNamesMu and shared by all controllers in
// the process.
std::set<std::string> gObsNames;
struct ObsName {
  std::string file;
  explicit ObsName(const std::string& want) {
    // The lock spans both the test and the insertion; otherwise two requests could find the same
    // name free and both take it.
    std::lock_guard lk(gObsNamesMu);
    file = want;
    const size_t dot = want.rfind('.');
    // Each try starts again from the wanted name, so suffixes do not pile up: if "a.24o" is taken
    // the next is "a-1.24o", then "a-2.24o". The name must contain a dot, which the pattern in
    // OnHttpDo provides. Files on disk count as taken too.
    for (int n = 1; gObsNames.count(file) || utils::FileIsExists(file); ++n)
      file = want.substr(0, dot) + "-" + std::to_string(n) + want.substr(dot);
    gObsNames.insert(file);
  }
  ~ObsName() {
    std::lock_guard lk(gObsNamesMu);
    gObsNames.erase(file);
  }
};

// Lowers the counter on whichever return path leaves the request. The caller has to raise it
// first.
struct BusyGuard {
  std::atomic<int32_t>& n;
  ~BusyGuard() { n.fetch_sub(1); }
};

// "tempDir/tempfiles/YYMM/out.<24 hex>.<ext>", its folders made
std::string tempResultFile(const std::string& tempDir, const char* ext) {
  const utils::Civil c = utils::Time::Now().Fields();
  // For March 2024 the folder is "2403".
  const std::string yymm = utils::Sprintf("%02d%02d", int64_t(c.year % 100), int64_t(c.month));
  std::string name = "out." + utils::RandHexString(24) + ext;
  // Without a tempDir the path is relative to the working directory.
  std::string f = tempDir.empty() ? utils::CombineFilePath("tempfiles", yymm, name)
                                  : utils::CombineFilePath(tempDir, "tempfiles", yymm, name);
  (void)utils::ForceCreateFilePath(f);
  return f;
}

prjhttpserv::HttpResult errResult(int code, const std::string& msg) {
  return {SuperValue::None(), code, utils::NewError(msg)};
}

}  // namespace

// ---------------------------------------------------------------- SPP

Error ProjGnssSPPController::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  {
    std::lock_guard lk(mu_);
    keys_.Reload(conf, nav_);
  }
  ReloadToolStatus(*this, conf);
  return Error();
}

std::pair<Any, Error> ProjGnssSPPController::OnObjectNotify(const Any&, int kind, const Any& arg) {
  if (kind != 2) return {Any(), Error()};  // release changes nothing: the status tick ends on its own flag
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, nullptr);
}

// Writes the warning to the log and adds it to the text shown on the status page. The cache has no
// mutex: it is touched only by tasks of the group "<plug-in id>_warning", which run in turn, and
// new code must keep to that.
void ProjGnssSPPController::innerAppendWarning(const std::string& text) {
  utils::Log().WarnTypef(PlugId(), "%s", text);
  // The task owns a share of the cache, so it can still run after the plug-in is gone.
  auto cache = warningCache_;
  (void)utils::DefaultWorkers().PostTaskFunc(Any(PlugId() + "_warning"), [cache, text] {
    // The limit is tested before the text is added, so the cache may pass it once: 1000 characters
    // plus a 100-character warning make 1102 with the line end, and the next warning starts from
    // empty.
    if (cache->size() > 1024) cache->clear();
    *cache += text;
    *cache += "\r\n";
  });
}

// Reads the cache by a task in the same group as the writers, so it sees the warnings posted
// before it. The promise is shared because the task may run after this call has given up.
std::string ProjGnssSPPController::WarningText() {
  auto p = std::make_shared<std::promise<std::string>>();
  auto f = p->get_future();
  auto cache = warningCache_;
  if (utils::DefaultWorkers().PostTaskFunc(Any(PlugId() + "_warning"), [p, cache] { p->set_value(*cache); }))
    return std::string();
  // A busy worker pool costs the status page at most two seconds and then the warnings are left
  // out.
  if (f.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::string();
  return f.get();
}

// Handles one SPP request from RTCM body to position. Each failure is added to the warnings and
// returned with a code: 20000 for bad input, 503 when a later step fails.
prjhttpserv::HttpResult ProjGnssSPPController::OnHttpDo(prjhttpserv::PlgHttpRec& rec) {
  busy_cnt_.fetch_add(1);
  req_cnt_.fetch_add(1);
  BusyGuard guard{busy_cnt_};
  const utils::Time ref = RequestTime(rec);
  const std::string mp = rec.QryAsStringEx("mp", "", false);
  (void)rec.CheckReadBody();
  if (rec.BodyBuf.empty()) {
    innerAppendWarning(utils::Sprintf("[%s]观测值数据为空", mp));
    return errResult(20000, "观测值数据为空");
  }
  // the mount-point text becomes part of a file name: refuse what could
  // leave the folder of the day
  if (!SafeNameText(mp)) {
    const std::string shown = ShownText(mp);
    innerAppendWarning(utils::Sprintf("[%s]mp参数无效", shown));
    return errResult(20000, utils::Sprintf("mp参数无效:%s", shown));
  }
  std::string tempDir, runner;
  {
    std::lock_guard lk(mu_);
    tempDir = keys_.tempDir;
  }
  // The placeholders are filled from the request time, so a request in 2024 gets a file ending in
  // ".24o" inside the folder of its year and day.
  std::string pattern = utils::CombineFilePath(tempDir.empty() ? std::string_view() : std::string_view(tempDir), "gnss",
                                               "#yy#", "#doy#", "#doy#." + mp + "." + utils::NowIDString() + ".#yy#o");
  // Held by shared_ptr because the delayed removal below has to keep the name reserved after this
  // call returns.
  const auto name = std::make_shared<ObsName>(utils::ParseTimeFmt(pattern, ref));
  const std::string& obsFile = name->file;
  (void)utils::ForceCreateFilePath(obsFile);
  const auto body = utils::ByteSpan(reinterpret_cast<const uint8_t*>(rec.BodyBuf.data()), rec.BodyBuf.size());
  // The request time goes along as a reference, since MSM epoch times count only within a week and
  // carry no date. The time returned, dataT, is what the rest of the request works with.
  auto [dataT, werr] = gnssplugs::RtcmBuf2ObsFile(body, obsFile, ref);
  // the observation file goes 300 s after the request (kept when a run
  // failed); its name stays taken until then, or a later request of the
  // second could write the file that this removal takes
  struct Cleanup {
    std::shared_ptr<ObsName> name;
    utils::Duration keep;
    std::string id;
    bool keepFile = false;
    // Runs on every return below, so the file is also cleaned up when the conversion or the
    // navigation search fails. The lambda's copy of the name keeps it reserved until the file has
    // been removed.
    ~Cleanup() {
      if (keepFile) return;
      utils::AfterExecute(Any(id), keep, [n = name] { std::remove(n->file.c_str()); });
    }
  } cleanup{name, ObsFileKeep, PlugId()};
  // An error, an unset data time or a missing file each mean that there are no observations to
  // compute with.
  if (werr || dataT.IsZero() || !utils::FileIsExists(obsFile)) {
    innerAppendWarning(utils::Sprintf("[%s]观测值数据文件存储失败(%s)", mp, obsFile));
    return errResult(503, utils::Sprintf("观测值数据文件存储失败(%s)", obsFile));
  }
  std::string tried;
  // Searches by the time found in the data rather than the request time, so that older recordings
  // get a matching navigation file.
  const std::string nav = nav_.Find(dataT, &tried, nullptr);
  if (nav.empty()) {
    innerAppendWarning(utils::Sprintf("[%s]导航星历文件(%s)不存在", mp, tried));
    return errResult(503, utils::Sprintf("导航星历文件(%s)不存在", tried));
  }
  SuperValue resp = wrapper::NewSVObject();
  if (Error e = calcuSPP(mp, nav, obsFile, dataT, resp)) {
    // The observation file stays on disk so that the failed command, which is part of the message,
    // can be run again by hand.
    cleanup.keepFile = true;
    innerAppendWarning(utils::Sprintf("[%s]:%s", mp, e.Msg()));
    return errResult(503, utils::Sprintf("SPP异常:%s", e.Msg()));
  }
  return {resp, 0, Error()};
}

// Runs the program on the two files and fills resp with x, y and z. On failure resp is left as it
// was, and the returned message names the command.
Error ProjGnssSPPController::calcuSPP(const std::string& mp, const std::string& nav, const std::string& obs,
                                      const utils::Time& dataT, SuperValue& resp) {
  ProgRun run;
  std::string tempDir;
  {
    std::lock_guard lk(mu_);
    run.program = keys_.runner;
    tempDir = keys_.tempDir;
    run.limit = utils::kSecond * keys_.timeoutSecs;
  }
  const std::string out = tempResultFile(tempDir, ".spp");
  // Date and time are passed in UTC as separate options; the text is split at its blanks further
  // down to give single arguments.
  const std::string timeArgs = utils::ParseTimeFmt("-y #yyyy# -mo #mm# -d #dd# -h #hh# -mi #mi# -sec #ss# ", dataT.ToUTC());
  // This line is for people, in the status page and the messages. The program is started from
  // run.args, so a change to one has to be made in the other.
  const std::string cmd = utils::Sprintf("%s -eph %s -rnx %s -out %s %s", run.program, nav, obs, out, timeArgs);
  {
    std::lock_guard lk(mu_);
    last_exec_cmd_ = utils::Sprintf("%s, cmd:%s", mp, cmd);
  }
  run.args = {"-eph", nav, "-rnx", obs, "-out", out};
  for (const auto& w : LineFields(timeArgs)) run.args.push_back(w);
  const Error runErr = RunProgram(run);
  // A time-out is recognised by the wording of RunProgram's message, so that text cannot be
  // changed there alone.
  const bool timedOut = runErr && runErr.Msg().find("运行超时") != std::string::npos;
  // The result file decides, not the exit: an error other than a time-out is overlooked if the
  // file exists and parses. After a time-out the file may be half written and is not read.
  if (utils::FileIsExists(out) && !timedOut) {
    auto [text, rerr] = utils::ReadFile(out);
    // Deleted straight after reading, so the read and parse failures below leave no result file
    // behind.
    std::remove(out.c_str());
    if (rerr) return rerr;
    {
      std::lock_guard lk(mu_);
      last_result_ = utils::Sprintf("%s:%s, cmd:%s", mp, text, cmd);
    }
    std::array<std::string, 3> xyz;
    if (!ParseSppResult(text, xyz))
      return utils::NewError(utils::Sprintf("解析结果文件(%s)未达到预期:%s, \n命令:%s", out, text, cmd));
    // The coordinates are returned as the program's own text, only trimmed, so no digits are lost
    // in a conversion.
    resp.SetKeyValue("x", utils::TrimSpaceCRLF(xyz[0]));
    resp.SetKeyValue("y", utils::TrimSpaceCRLF(xyz[1]));
    resp.SetKeyValue("z", utils::TrimSpaceCRLF(xyz[2]));
    return Error();
  }
  std::remove(out.c_str());
  // No error from the run means the program ended normally but wrote no file.
  const std::string err = runErr ? runErr.Msg() : std::string("输出文件不存在");
  {
    std::lock_guard lk(mu_);
    last_exec_cmd_ = utils::Sprintf("%s, cmd:%s, err:%s", mp, cmd, err);
  }
  return utils::NewError(utils::Sprintf("运行命令[%s]出现异常:%s", cmd, err));
}

prjhttpserv::HttpResult ProjGnssSPPController::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  std::string text;
  {
    // Closed before WarningText is called, because that may wait up to two seconds and running
    // requests need mu_.
    std::lock_guard lk(mu_);
    text = utils::Sprintf("plug:%s, req-n:%d, online-n:%d\r\n", PlugId(), int64_t(req_cnt_.load()),
                          int64_t(busy_cnt_.load()));
    text += utils::Sprintf("last-exec:%s\r\n", last_exec_cmd_);
    text += utils::Sprintf("last_result:%s\r\n", last_result_);
  }
  text += WarningText();
  rec.ResponseText(text);
  return {};
}

std::pair<Any, Error> CreateProjGnssSPPControllerFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<ProjGnssSPPController>(args);
}

// ---------------------------------------------------------------- sky plot

ProjGnssSkyPlotController::~ProjGnssSkyPlotController() = default;

Error ProjGnssSkyPlotController::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  {
    std::lock_guard lk(mu_);
    keys_.Reload(conf, nav_);
    if (conf.Exists("warningFileDir")) warningDir_ = conf.StringByName("warningFileDir", "");
  }
  ReloadToolStatus(*this, conf);
  return Error();
}

std::pair<Any, Error> ProjGnssSkyPlotController::OnObjectNotify(const Any&, int kind, const Any& arg) {
  // Only kind 2, the reload, is acted on; other notices return at once.
  if (kind != 2) return {Any(), Error()};
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, nullptr);
}

void ProjGnssSkyPlotController::setWarning(const std::string& text) {
  std::lock_guard lk(mu_);
  lastWarning_ = text;
}

std::string ProjGnssSkyPlotController::LastWarning() {
  std::lock_guard lk(mu_);
  return lastWarning_;
}

std::deque<SkyWarning> ProjGnssSkyPlotController::Warnings() {
  std::lock_guard lk(mu_);
  // Returns a copy, so the caller can go through it without holding mu_.
  return warning_lst_;
}

namespace {
// the position of a request: "lat", "lng", "h" when both are set, else "x", "y", "z"
gis::Xyz requestXyz(prjhttp::HttpRec& rec) {
  const double lng = rec.QryAsFloat64("lng", 0), lat = rec.QryAsFloat64("lat", 0);
  if (lng != 0 && lat != 0) return gis::PosiLatLngH2EcefXyz(lat, lng, rec.QryAsFloat64("h", 0));
  return {rec.QryAsFloat64("x", 0), rec.QryAsFloat64("y", 0), rec.QryAsFloat64("z", 0)};
}
}  // namespace

// Handles one sky plot request: fixes time and position, finds the navigation file, then leaves
// the run to calcuSkyPlot. Failures are returned and also kept as the last warning for the status
// page.
prjhttpserv::HttpResult ProjGnssSkyPlotController::OnHttpDo(prjhttpserv::PlgHttpRec& rec) {
  const utils::Time t = RequestTime(rec);
  const gis::Xyz p = requestXyz(rec);
  // Absent coordinates read as 0. Only X and Y are tested, so a Z of 0 is allowed.
  if (p.X == 0 || p.Y == 0) return errResult(20000, "未指定位置");
  const bool all = rec.QryAsBool("all", false);
  const std::string satids = rec.QryAsStringEx("satids", "", false);
  const std::string resptext = rec.QryAsStringEx("resptext", "txt", false);
  std::string tried, warn;
  const std::string nav = nav_.Find(t, &tried, &warn);
  if (!warn.empty()) setWarning(warn);
  if (nav.empty()) {
    const std::string msg = utils::Sprintf("导航星历文件(%s)不存在", tried);
    setWarning(utils::Sprintf("[%s]%s", utils::NowString(), msg));
    return errResult(20000, msg);
  }
  {
    std::lock_guard lk(mu_);
    // Remembered before the run, so the status page can show the file even if the calculation
    // fails.
    last_eph_file_ = nav;
  }
  auto [text, err] = calcuSkyPlot(nav, p.X, p.Y, p.Z, t, all, satids);
  if (err) {
    const std::string msg = utils::Sprintf("计算星空图异常:%s", err.Msg());
    setWarning(utils::Sprintf("[%s]%s", utils::NowString(), msg));
    return errResult(503, msg);
  }
  // Plain text is the default and is written directly; any other "resptext" value gives a JSON
  // object with code and data.
  if (resptext == "txt") {
    rec.ResponseText(text);
    return {};
  }
  SuperValue v = wrapper::NewSVObject();
  v.SetKeyValue("code", int64_t(0));
  v.SetKeyValue("data", text);
  return {v, 0, Error()};
}

// Runs the program for one position and time and returns the filtered text. The settings are
// copied first, so a reload during the run affects only later requests.
std::pair<std::string, Error> ProjGnssSkyPlotController::calcuSkyPlot(const std::string& nav, double x, double y,
                                                                       double z, const utils::Time& t, bool all,
                                                                       const std::string& satids) {
  ProgRun run;
  std::string tempDir, warnDir;
  {
    std::lock_guard lk(mu_);
    run.program = keys_.runner;
    run.limit = utils::kSecond * keys_.timeoutSecs;
    tempDir = keys_.tempDir;
    warnDir = warningDir_;
  }
  // Checked before a result name and its folder are made; the message names the configured path.
  if (run.program.empty() || !utils::FileIsExists(run.program))
    return {std::string(), utils::NewError(utils::Sprintf("SkyPlot程序[%s]不存在", run.program))};
  const std::string out = tempResultFile(tempDir, ".sky");
  const std::string timeText = utils::ParseTimeFmt("#yyyy# #mm# #dd# #hh# #mi# #ss#", t.ToUTC());
  const std::string cmd =
      utils::Sprintf("%s -eph %s -xyz %.6f, %.6f, %.6f -out %s -time %s", run.program, nav, x, y, z, out, timeText);
  // The position is three arguments, the first two with a trailing comma: 1, 2, 3 becomes
  // "1.000000,", "2.000000," and "3.000000". This matches the printed command split at its blanks.
  run.args = {"-eph", nav, "-xyz", utils::Sprintf("%.6f,", x), utils::Sprintf("%.6f,", y), utils::Sprintf("%.6f", z),
              "-out", out, "-time"};
  // Year, month, day, hour, minute and second follow "-time" as six arguments, in UTC.
  for (const auto& w : LineFields(timeText)) run.args.push_back(w);
  run.inheritStdin = run.inheritStdout = true;
  const auto start = std::chrono::steady_clock::now();
  // Stricter than calcuSPP: any error of the run discards the result file, even a complete one.
  if (Error e = RunProgram(run)) {
    std::remove(out.c_str());
    return {std::string(), utils::NewError(utils::Sprintf("运行命令[%s]出现异常:%s", cmd, e.Msg()))};
  }
  if (!utils::FileIsExists(out))
    return {std::string(), utils::NewError(utils::Sprintf("输出文件(%s)不存在, cmd:%s, satids:%s", out, cmd, satids))};
  auto [raw, rerr] = utils::ReadFile(out);
  std::remove(out.c_str());
  if (rerr) return {std::string(), rerr};
  const std::string sky = CollapseBlanks(raw);
  // Covers the run, reading the file and collapsing the blanks, but not the filtering that
  // follows.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string processed = ProcessSkyText(sky, {all, satids, false});
  // Taken only now, so requests do not wait for each other's runs. It guards the status text and
  // the warning list until the return.
  std::lock_guard lk(mu_);
  lastCalcuStatus_ = utils::Sprintf("[%s]\ntime consume:%.2f(s)\nsats:%s\nsky:%s\nephfile:%s\n", cmd, secs, satids, sky, nav);
  // A plot of all satellites in which no BDS one is marked is treated as suspect. If a warning
  // folder is set, the navigation file is copied there and the case is recorded with its command
  // and text.
  if (all && CountMarkedBds(processed) == 0 && !warnDir.empty()) {
    // Shared by all instances in the process and not saved, so numbering begins at 1 again after a
    // restart: the first copy is "1-eph.p".
    static std::atomic<int64_t> counter{0};
    const int64_t n = counter.fetch_add(1) + 1;
    const std::string copy = utils::CombineFilePath(warnDir, utils::DayOfYear(utils::Time::Now().ToUTC()),
                                                    utils::Sprintf("%d-eph.p", n));
    (void)utils::ForceCreateFilePath(copy);
    (void)utils::CopyFile(nav, copy);
    warning_lst_.push_back({copy, cmd, processed, "BDS"});
    // Keeps at most kMaxWarnings cases. The copied file is deleted with its entry, so the files of
    // listed cases do not pile up.
    while (warning_lst_.size() > kMaxWarnings) {
      std::remove(warning_lst_.front().ephFile.c_str());
      warning_lst_.pop_front();
    }
  }
  return {processed, Error()};
}

prjhttpserv::HttpResult ProjGnssSkyPlotController::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  // Held for the whole page, so the members are used directly here; LastWarning and Warnings take
  // mu_ themselves and must not be called from this method.
  std::lock_guard lk(mu_);
  switch (type) {
    case 1: {
      // With no cases the answer is a short JSON text instead of an empty table.
      if (warning_lst_.empty()) {
        rec.ResponseText("{\"code\":0}");
        return {};
      }
      std::string html = "<table border=1><tr><th>eph-file</th><th>cmd</th><th>skyplot</th><th>msg</th></tr>";
      const auto esc = HtmlEscape;
      for (const auto& w : warning_lst_)
        html += "<tr><td>" + esc(w.ephFile) + "</td><td>" + esc(w.cmd) + "</td><td><pre>" + esc(w.skyplot) +
                "</pre></td><td>" + esc(w.msg) + "</td></tr>";
      html += "</table>";
      prjhttp::ResponseBodyHtml(rec.RespW, html);
      return {};
    }
    case 2: rec.ResponseText(lastCalcuStatus_); return {};
    case 3: {
      // Before the first request no file is known, and the page is empty.
      auto [text, err] = last_eph_file_.empty() ? std::pair<std::string, Error>() : utils::ReadFile(last_eph_file_);
      rec.ResponseText(text);
      return {};
    }
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      v.SetKeyValue("runner", keys_.runner);
      v.SetKeyValue("ephfile_fmt", nav_.fmt);
      v.SetKeyValue("last_ephfile", last_eph_file_);
      v.SetKeyValue("warning-fileDir", warningDir_);
      // The source guards its cache with a mutex of its own, so these two calls work while mu_ is
      // held.
      v.SetKeyValue("current-cache-file", nav_.CacheFile());
      const utils::Time ct = nav_.CacheTime();
      // An unset cache time, before the storage plug-in has delivered a file, is shown as empty.
      v.SetKeyValue("last-cache-T", ct.IsZero() ? std::string() : utils::DateTimeString2(ct));
      v.SetKeyValue("lastwarning", lastWarning_);
      v.SetKeyValue("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, PlugId(), v.AsJSONBytesEx(false, false));
      return {};
    }
    // Any other type, including none, gives a page of links to the views.
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"},
                                             {"status?type=1", "warning-list"},
                                             {"status?type=2", "lastCalcuStatus"}});
      return {};
  }
}

std::pair<Any, Error> CreateProjGnssSkyPlotControllerFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<ProjGnssSkyPlotController>(args);
}

}  // namespace gnsstools
