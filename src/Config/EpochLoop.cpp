// The epoch loop: inputs read and checked per epoch, every filter through its
// hooks (on the main thread or split over the pool), products, the advance.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Config/Controller.h"
#include "Config/ModeStages.h"
#include "Config/Utils/CallBackCenter.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/ThreadPool.h"
#include "GnssAlgo/SrifFilter.h"
#include "Observations/Rnxobs.h"
#include "Orbits/OrbitClkReader.h"

namespace felmar {

Rnxobs* pending_station_input(InputKind kind, const std::string& staname);

namespace {

InputFactory g_factory = nullptr;

// Whether t lies on the grid of intv. Real-time epochs carry sub-millisecond
// jitter (30.0000001 s), so "remainder zero" allows 1 ms either way.
bool on_grid(double t, double intv) {
    double r = std::fabs(std::fmod(t, intv));
    return r < 1e-3 || std::fabs(intv) - r < 1e-3;
}

// Whether the input delivered any observation value this epoch.
bool has_values(const Rnxobs& in) {
    for (int i = 0; i < MAXSAT; i++)
        for (int k = 0; k < 8; k++)
            if (in.m_obs[i][k] != 0.0) return true;
    return false;
}

std::string epoch_text(int mjd, double sod) { return toString<int>(mjd) + ":" + toString<double>(sod); }

// Whether the filter computes at the loop's epoch: every epoch at the
// interval 1.0, else on its sampling grid (from the start in post-processing).
bool on_filter_grid(const SrifFilter& f, const Deploy& d) {
    if (f.m_interval == 1.0) return true;
    return on_grid(d.sw_post ? d.cur_sod - d.start_sod : d.cur_sod, f.m_interval);
}

}  // namespace

InputFactory set_input_factory(InputFactory f) {
    InputFactory prev = g_factory;
    g_factory = f;
    return prev;
}

// Inputs by the rules of the settings: files with "-post", otherwise streams,
// synchronised when "obs-sync" is true.
static InputKind input_kind(const Deploy& d) {
    return d.sw_post ? InputKind::File : d.obs_sync ? InputKind::StreamSync : InputKind::StreamUnsync;
}

Rnxobs* make_station_input(const std::string& staname) {
    InputFactory make = g_factory ? g_factory : &pending_station_input;
    return make(input_kind(settings()), staname);
}

Rnxobs* Controller::m_makeInput(InputKind kind, const Station& st) {
    InputFactory make = g_factory ? g_factory : &pending_station_input;
    Rnxobs* in = make(kind, st.name);
    in->m_antType = st.anttype;
    in->m_rcvType = st.rcvtype;
    for (int i = 0; i < 3; i++) in->m_staXyz[i] = st.xyz[i];
    in->m_eccGiven = !st.ecc_at.empty();
    for (int i = 0; i < 3; i++) in->m_ecc[i] = st.ecc_enu[i];
    in->m_eccAt = st.ecc_at;
    return in;
}

void Controller::m_init_input() {
    for (const auto& st : deploy.stations) {
        Rnxobs* in = m_makeInput(input_kind(deploy), st);
        auto it = inputs.find(st.name);
        if (it != inputs.end()) {
            delete it->second;
            it->second = in;
        } else {
            inputs[st.name] = in;
        }
    }
    if (deploy.sw_pthread && deploy.threads > 0 && !pool) pool = new ThreadPool(deploy.threads);
}

void Controller::m_routine(std::vector<SrifFilter*> group) {
    Deploy& d = deploy;
    for (SrifFilter* f : group) {
        f->v_setobs(inputs);
        if (!on_filter_grid(*f, d)) continue;
        if (f->v_isInit())
            f->v_onTimeUpdate();
        else
            f->v_onFilterInit();
        f->v_onPrepare();
        {
            std::lock_guard<std::mutex> lk(output_mutex);
            f->v_onObsUpdate();
        }
        f->v_onDataQC();
        f->v_onAddAmbt();
        f->v_onAddObsMatrix();
        f->v_onFilterEstimate();
        {
            std::lock_guard<std::mutex> lk(output_mutex);
            f->v_onOutput();
        }
        f->v_onFinish();
        f->v_onDelAmbt();
    }
}

void Controller::m_threadsprocess() {
    const int n = deploy.threads;
    const size_t N = filters.size(), groups = static_cast<size_t>(n) + 1;
    std::vector<std::vector<SrifFilter*>> g(groups);
    size_t at = 0;
    for (size_t k = 0; k < groups; k++) {
        size_t size = N / groups + (k < N % groups ? 1 : 0);
        g[k].assign(filters.begin() + at, filters.begin() + at + size);
        at += size;
    }
    for (size_t k = 1; k < groups; k++)
        if (!g[k].empty()) pool->append([this, grp = g[k]] { m_routine(grp); });
    if (!g[0].empty()) m_routine(g[0]);
    pool->sync();
}

void Controller::m_process() {
    Deploy& d = deploy;
    Log& log = Logtrace::s_defaultlogger;
    Log::s_tmeTag("GNSS");
    d.cur_mjd = d.start_mjd;
    d.cur_sod = d.start_sod;
    int lastday = -1;
    long obs_epochs = 0;
    // Epochs with observations, those of them without any satellite clock or
    // orbit, and the last epoch without an orbit.
    long data_epochs = 0, noclock_epochs = 0, noorbit_epochs = 0;
    int noorbit_mjd = 0, noclock_mjd = 0;
    double noorbit_sod = 0.0, noclock_sod = 0.0;
    m_stationEpochs.clear();
    std::vector<std::string> read_now;
    bool served_now = false;
    for (;;) {
        Log::s_tmeTag("Epoch");
        log.m_tmeTag(d.statfile, "Epoch");
        log.m_tmeTag(d.statfile, "reading_obs");
        Log::s_tmeTag("reading_obs");
        m_initRequires(d.cur_mjd, d.cur_sod, d.cur_mjd != lastday);
        lastday = d.cur_mjd;
        double qc_ms = 0.0;
        bool data = false;
        read_now.clear();
        for (auto& [name, in] : inputs) {
            if (!in->v_isOpen()) {
                if (d.sw_post) {
                    in->v_openRnx(epoch_text(d.cur_mjd, d.cur_sod));
                } else {
                    auto cmd = d.obscmds.find(name);
                    in->v_openRnx(cmd == d.obscmds.end() ? std::string() : cmd->second);
                }
            }
            in->v_readEpoch(d.cur_mjd, d.cur_sod);
            if (has_values(*in)) {
                obs_epochs++;
                data = true;
                read_now.push_back(name);
            }
            uint32_t t0 = tickget();
            in->m_onDataQC();
            qc_ms += static_cast<uint32_t>(tickget() - t0);
            if (d.sw_obssav) in->v_outFileObs(d.cur_mjd, d.cur_sod);
            m_corrdcb(in);
            m_corSysbias(in);
        }
        if (data) {
            data_epochs++;
            bool clock = clk_adapters.empty(), orbit = orb_adapters.empty();
            for (const Satellite& sat : d.satellites) {
                clock = clock || sat.clk != 0.0;
                orbit = orbit || sat.posvel[0] != 0.0 || sat.posvel[1] != 0.0 || sat.posvel[2] != 0.0;
            }
            if (!clock) {
                noclock_epochs++;
                noclock_mjd = d.cur_mjd;
                noclock_sod = d.cur_sod;
            }
            if (!orbit) {
                noorbit_epochs++;
                noorbit_mjd = d.cur_mjd;
                noorbit_sod = d.cur_sod;
            }
            // the stations' epochs where the filters compute
            bool gated = false;
            for (const SrifFilter* f : filters) gated = gated || on_filter_grid(*f, d);
            if (gated)
                for (const std::string& name : read_now) {
                    StationEpochs& e = m_stationEpochs[name];
                    e.read++;
                    if (clock && orbit) e.served++;
                }
            served_now = gated && clock && orbit;
        }
        log.m_tmeConsume(d.statfile, "reading_obs");
        Logtrace::m_logPrint("[%s,%d]:reading observation [%d %7.1lf] QC time consume %8.4lf ...\n", "m_process",
                             __LINE__, d.cur_mjd, d.cur_sod, qc_ms / 1000.0);
        if (d.sw_post && std::strstr(d.orbtype[0], "ORB_RTFTP")) stage_ultra_refresh(d.cur_mjd, d.cur_sod);
        Log::s_tmeConsume("reading_obs");
        log.m_tmeTag(d.statfile, "algorithm");
        if (d.sw_pthread && pool)
            m_threadsprocess();
        else
            m_routine(filters);
        for (SrifFilter* f : filters)
            if (on_filter_grid(*f, d)) f->v_onEpochFinish();
        // why a station's served epoch was not estimated, as its filters say
        if (served_now)
            for (const std::string& name : read_now) {
                using Fate = SrifFilter::EpochFate;
                bool estimated = false, few = false, refused = false, alone = false, unchecked = false;
                for (const SrifFilter* f : filters)
                    for (size_t s = 0; s < f->m_stations.size() && s < f->m_staFate.size(); s++)
                        if (f->m_stations[s].name == name && on_filter_grid(*f, d)) {
                            estimated = estimated || f->m_staFate[s] == Fate::Estimated;
                            few = few || f->m_staFate[s] == Fate::FewSatellites ||
                                  f->m_staFate[s] == Fate::FewBeforeCheck;
                            unchecked = unchecked || f->m_staFate[s] == Fate::FewBeforeCheck;
                            refused = refused || f->m_staFate[s] == Fate::Refused;
                            // a baseline's reference station: no other station of its filter read now
                            if (f->m_stations[s].posmode[0] == 'R') {
                                bool other = false;
                                for (const Station& o : f->m_stations)
                                    other = other || (o.name != name && std::find(read_now.begin(), read_now.end(),
                                                                                  o.name) != read_now.end());
                                alone = alone || !other;
                            }
                        }
                StationEpochs& e = m_stationEpochs[name];
                if (estimated) continue;
                if (alone)
                    e.alone++;
                else if (few)
                    (unchecked ? e.few_unchecked : e.few)++;
                else if (refused)
                    e.refused++;
                else
                    e.unsaid++;
            }
        served_now = false;
        log.m_tmeConsume(d.statfile, "algorithm");
        Log::s_tmeConsume("Epoch");
        log.m_tmeConsume(d.statfile, "Epoch");
        if (d.sw_sav && on_grid(d.cur_sod, 60.0)) stage_orbclk_products(epoch_text(d.cur_mjd, d.cur_sod));
        CallBackCenter::m_evoke("NRTK_UPDATE", EventArgs());
        sleepms(inputs.empty() ? 1000 : 0);
        timinc(d.cur_mjd, d.cur_sod, d.step, d.cur_mjd, d.cur_sod);
        if (d.cur_mjd != lastday)
            for (auto& [name, in] : inputs) in->v_closeRnx();
        if (d.sw_post && (d.cur_mjd - d.end_mjd) * 86400.0 + d.cur_sod - d.end_sod >= 0) break;
    }
    for (SrifFilter* f : filters) f->v_onTerminate();
    Log::s_tmeConsume("GNSS");
    Logtrace::m_logPrint("[%s,%d]:GNSS PROCESS DONE!\n", "m_process", __LINE__);
    long solved = 0;
    for (SrifFilter* f : filters) {
        solved += f->m_nsolved;
        if (f->m_nrefused > 0)
            Logtrace::m_logPrint("[%s,%d]:%ld measurements refused for residuals beyond any physical size\n",
                                 "m_process", __LINE__, f->m_nrefused);
        // An epoch counts as fixed only when its whole candidate set passed
        // the ratio test; a subset that did is partial fixing.
        if (d.sw_iar && f->m_nsolved > 0)
            Logtrace::m_logPrint("[%s,%d]:ambiguity resolution %s: fixed epochs %ld of %ld estimated (every candidate "
                                 "fixed, ratio test passed), %ld partly fixed, %ld without candidates; mean share of "
                                 "candidate ambiguities fixed %.1lf %%\n",
                                 "m_process", __LINE__, f->m_stations.empty() ? "" : f->m_stations[0].name.c_str(),
                                 f->m_fullFixed, f->m_nsolved, f->m_partFixed, f->m_nsolved - f->m_arEpochs,
                                 f->m_arEpochs > 0 ? 100.0 * f->m_fixShare / f->m_arEpochs : 0.0);
    }
    if (noclock_epochs > 0) {
        // the file whose records end before the last epoch left without one
        std::string ends;
        for (OrbitClkReader* r : orbclk_readers)
            if (ends.empty()) ends = r->v_endsBefore(noclock_mjd, noclock_sod, "clock");
        Logtrace::m_logPrint("[%s,%d]:%ld of %ld epochs with observations had no satellite clock from the clock "
                             "source: not estimated%s%s\n",
                             "m_process", __LINE__, noclock_epochs, data_epochs, ends.empty() ? "" : ": ",
                             ends.c_str());
    }
    if (noorbit_epochs > 0) {
        // the file whose records end before the last epoch left without one
        std::string ends;
        for (OrbitClkReader* r : orbclk_readers)
            if (ends.empty()) ends = r->v_endsBefore(noorbit_mjd, noorbit_sod, "orbit");
        Logtrace::m_logPrint("[%s,%d]:%ld of %ld epochs with observations had no satellite orbit from the orbit "
                             "source: not estimated%s%s\n",
                             "m_process", __LINE__, noorbit_epochs, data_epochs, ends.empty() ? "" : ": ",
                             ends.c_str());
    }
    // Each station: its epochs estimated by any filter of the run.
    for (SrifFilter* f : filters)
        for (size_t s = 0; s < f->m_stations.size() && s < f->m_staSolved.size(); s++) {
            StationEpochs& e = m_stationEpochs[f->m_stations[s].name];
            e.estimated = std::max(e.estimated, f->m_staSolved[s]);
            const int p = f->i_ip(static_cast<int>(s));
            e.position = e.position || p >= 0;
            e.replaced = e.replaced || (s < f->m_priorReplaced.size() && f->m_priorReplaced[s]);
            if (p >= 0 && f->m_staSolved[s] > 0 && p + 2 < static_cast<int>(f->m_pamts.size())) {
                for (int c = 0; c < 3; c++) e.xyz[c] = f->m_pamts[p + c].xest;
                e.sigma = f->m_positionSigma(static_cast<int>(s));
            }
        }
    for (const auto& [name, e] : m_stationEpochs) {
        if (e.read == 0 && e.estimated == 0) continue;
        // every epoch read is accounted for: estimated, or why not
        std::string why = std::to_string(e.read - e.served) + " without satellite orbits or clocks";
        if (e.alone > 0) why += ", " + std::to_string(e.alone) + " without an epoch of the rover to difference with";
        // before a prior far off was replaced its place modelled the epochs, not their satellites' lack
        const long few = e.few + (e.replaced ? 0 : e.few_unchecked);
        if (e.replaced && e.few_unchecked > 0)
            why += ", " + std::to_string(e.few_unchecked) + " before the code solution that replaced its a-priori position";
        if (few > 0) why += ", " + std::to_string(few) + " with fewer than 5 satellites of one system modelled";
        if (e.refused > 0) why += ", " + std::to_string(e.refused) + " with every measurement refused";
        if (e.unsaid > 0) why += ", " + std::to_string(e.unsaid) + " left out by the filter without a reason";
        std::string skipped;
        for (const auto& [in_name, in] : inputs)
            if (in_name == name && in->v_skippedRecords() > 0)
                skipped = "; " + std::to_string(in->v_skippedRecords()) +
                          " epoch records of its files skipped, damaged or out of time";
        Logtrace::m_logPrint("[%s,%d]:station %s: %ld of %ld epochs read estimated (%s)%s\n", "m_process", __LINE__,
                             name.c_str(), e.estimated, e.read, why.c_str(), skipped.c_str());
    }
    m_obsEpochs = obs_epochs;
    m_solved = solved;
}

// A run that read no observation, estimated nothing or read a file cut short
// ends with status 1 naming the inputs: its outputs hold a-priori values or
// stop early.
void Controller::m_checkRunResult() const {
    if (!deploy.sw_post || filters.empty()) return;
    const long obs_epochs = m_obsEpochs, solved = m_solved;
    bool failed = false;
    if (obs_epochs == 0) {
        std::string why;
        for (const auto& [name, in] : inputs) {
            std::string what;
            for (const auto& p : in->v_inputProblems()) what += (what.empty() ? "" : ", ") + p;
            if (what.empty()) what = "its observation file holds no epoch of the span";
            why += "; " + name + ": " + what;
        }
        std::fprintf(stderr, "felmar: no observation epoch was read in the span%s\n", why.c_str());
        fatal_exit(1);
    }
    std::string cut;
    for (const auto& [name, in] : inputs)
        for (const auto& p : in->v_inputProblems())
            if (p.find(" is cut short at line ") != std::string::npos) cut += "; " + name + ": " + p;
    if (!cut.empty()) {
        std::fprintf(stderr, "felmar: an observation file ends early, the epochs after its cut are missing%s\n",
                     cut.c_str());
        failed = true;
    }
    // A result that is not a number is none, whatever else the run did.
    if (Log::s_nonfiniteLines() > 0) {
        std::fprintf(stderr, "felmar: %ld result lines held a non-finite number and were left out; the first: %s\n",
                     Log::s_nonfiniteLines(), Log::s_firstNonfinite().c_str());
        failed = true;
    }
    for (const auto& [name, e] : m_stationEpochs) {
        if (e.sigma < 0) continue;
        if (!std::isfinite(e.xyz[0]) || !std::isfinite(e.xyz[1]) || !std::isfinite(e.xyz[2])) {
            std::fprintf(stderr, "felmar: station %s: its final position is not finite (%g %g %g): no result\n",
                         name.c_str(), e.xyz[0], e.xyz[1], e.xyz[2]);
            failed = true;
        }
    }
    // A position estimated from few of the epochs that had observations,
    // orbits and clocks is not the span's: the station's data contradicted
    // the model most of the time (a cutoff or an a-priori position far
    // off). Under a tenth the run fails; under a half it fails when the
    // filter's own formal error of the position says it rests on too little
    // (beyond kLooseSigma: on the ESBC day with a 35 degree cutoff, 383 of
    // 2851 epochs gave 26 mm formal and 68 mm true), else it is said.
    constexpr double kLooseSigma = 0.02;  // m, 3D: a static day gives millimetres
    if (solved > 0)
        for (const auto& [name, e] : m_stationEpochs) {
            if (!e.position || e.served == 0 || 2 * e.estimated >= e.served) continue;
            const bool loose = !(e.sigma >= 0 && e.sigma <= kLooseSigma);
            const bool few = 10 * e.estimated < e.served || loose;
            const Station* st = nullptr;
            for (const Station& s : deploy.stations)
                if (s.name == name) st = &s;
            char formal[96];
            std::snprintf(formal, sizeof(formal), e.sigma >= 0 ? ", formal error %.3f m" : "", e.sigma);
            std::fprintf(stderr,
                         "felmar: %sstation %s: only %ld of its %ld epochs with observations, orbits and clocks were "
                         "estimated (a-priori position %.3f %.3f %.3f%s): %s\n",
                         few ? "" : "warning: ", name.c_str(), e.estimated, e.served, st ? st->xyz[0] : 0.0,
                         st ? st->xyz[1] : 0.0, st ? st->xyz[2] : 0.0, formal,
                         10 * e.estimated < e.served ? "under a tenth, a position from them would not be the span's"
                         : loose ? "under half, and their formal error is beyond 0.02 m: no result"
                                 : "under half, its position rests on them alone");
            failed = failed || few;
        }
    // An interval off the files' sampling computes only where the two meet:
    // 60.5 s on 30 s data took one epoch of an hour.
    auto multiple = [](double a, double b) { return std::fabs(a / b - std::round(a / b)) < 1e-6; };
    // An interval below every file's sampling (30 s written as 0.030) steps
    // the filter between the data's epochs, its noise growing at each step:
    // 22 mm off on the ESBC hour. 1 s is the word for every epoch read.
    struct Sampling {
        std::string station, file;
        double secs;
    };
    std::vector<Sampling> samplings;
    const Sampling* finest = nullptr;
    for (const auto& [name, in] : inputs) {
        std::string file;
        const double secs = in->v_sampling(&file);
        if (secs > 0.0) samplings.push_back({name, file, secs});
    }
    for (const Sampling& f : samplings)
        if (!finest || f.secs < finest->secs) finest = &f;
    if (finest && deploy.interval != 1.0 && deploy.interval < finest->secs * (1.0 - 1e-6)) {
        std::fprintf(stderr,
                     "felmar: file = %s,key = interval,interval = %g s is shorter than the sampling of every "
                     "observation file (%s: %g s, the finest): the filter would step between the data's epochs; give "
                     "the sampling or a multiple of it\n",
                     deploy.jsonfile, deploy.interval, finest->file.c_str(), finest->secs);
        failed = true;
    }
    for (const Sampling& f : samplings) {
        if (deploy.interval == 1.0 || deploy.interval < finest->secs) continue;
        if (multiple(deploy.interval, f.secs) || multiple(f.secs, deploy.interval)) continue;
        std::fprintf(stderr,
                     "felmar: warning: station %s: interval = %g s,key = interval,misses the sampling of %s (%g s): "
                     "the filter computes only at the epochs the two share\n",
                     f.station.c_str(), deploy.interval, f.file.c_str(), f.secs);
    }
    // Every station's position says what it rests on: its epochs and the
    // filter's formal error against the bound of its mode. A position from
    // fewer epochs than kMinEpochs, or a static one beyond its bound, is no
    // result (three epochs of the ESBC hour gave 1.1 m with status 0); a
    // kinematic run's last epoch beyond its bound is said.
    constexpr long kMinEpochs = kMinPositionEpochs;
    constexpr double kStaticSigma = 0.10, kKinematicSigma = 1.0;  // m, 3D
    for (const auto& [name, e] : m_stationEpochs) {
        if (!e.position || e.estimated == 0) continue;
        const Station* st = nullptr;
        for (const Station& s : deploy.stations)
            if (s.name == name) st = &s;
        const bool kinematic = st && (st->posmode[0] == 'K' || st->posmode[0] == 'D');
        const double bound = kinematic ? kKinematicSigma : kStaticSigma;
        const bool few = e.estimated < kMinEpochs;
        const bool loose = !(e.sigma >= 0 && e.sigma <= bound);
        const bool fails = few || (loose && !kinematic);
        char formal[64], line[512];
        std::snprintf(formal, sizeof(formal), e.sigma >= 0 && std::isfinite(e.sigma) ? "%.3f m" : "none", e.sigma);
        std::snprintf(line, sizeof(line),
                      "station %s: %s position from %ld epoch%s estimated, formal error %s (3D; a %s run's bound "
                      "%.2f m, at least %ld epochs)%s",
                      name.c_str(), kinematic ? "kinematic" : "static", e.estimated, e.estimated == 1 ? "" : "s",
                      formal, kinematic ? "kinematic" : "static", bound, kMinEpochs,
                      few     ? ": too few epochs for the filter to converge, no result"
                      : fails ? ": beyond the bound, no result"
                      : loose ? ": its last epoch is beyond the bound"
                              : "");
        // a result within its bounds is logged; one that is none or rests on little is the run's own word
        if (fails || loose)
            std::fprintf(stderr, "felmar: %s%s\n", fails ? "" : "warning: ", line);
        else
            Logtrace::m_logPrint("[%s,%d]:%s\n", "m_checkRunResult", __LINE__, line);
        failed = failed || fails;
    }
    if (solved == 0) {
        const std::string missing = KvContainer::getv("missing.product");
        const std::string bad = KvContainer::getv("bad.product");
        std::fprintf(stderr, "felmar: %ld observation epochs read but none could be estimated%s%s%s%s\n", obs_epochs,
                     missing.empty() ? "" : ": missing product file ", missing.c_str(), bad.empty() ? "" : ": ",
                     bad.c_str());
        failed = true;
    }
    if (failed) fatal_exit(1);
}

std::string Controller::m_getRunningTimeSpan(int64_t start) {
    int64_t e = clock_now().sec - start;
    char buf[128];
    std::snprintf(buf, sizeof(buf), "%-40s:%d days %d hour %d min %d sec\n", "Running Time", static_cast<int>(e / 86400),
                  static_cast<int>(e % 86400 / 3600), static_cast<int>(e % 3600 / 60), static_cast<int>(e % 60));
    return buf;
}

std::string Controller::m_getRunningTimeSpan() { return m_getRunningTimeSpan(start_time); }

}  // namespace felmar
