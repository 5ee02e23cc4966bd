// Every setting of the main configuration and of the station table against
// values the engine does not know: the run ends at its start, naming the key,
// the value and what the key takes; the values the engine knows still run.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "config_fixture.h"
#include "test_services.h"

namespace {

// Writes the configuration as it stands at the moment of the call, then runs the binary on it, so
// every edit to fx must come first. Calling it again on the same fx after a further edit runs the
// new settings, which FelmarSpan relies on.
testsupport::RunResult felmar(fixture::Config& fx, const std::string& args = "") {
    const std::string cfg = fx.write();
    // The run starts inside the fixture's directory, so relative paths such as obs/abcd0030.23o
    // resolve there. The paths are in single quotes and survive spaces, while args is left bare
    // for the shell to split into words.
    return testsupport::Run("cd '" + fx.dir.str() + "' && '" + std::string(FELMAR_BIN) + "' -mode ppp '" + cfg +
                            "' -post " + args);
}

// "section/key" (or "section/sub/key") of the main configuration.
Json::Value& member(fixture::Config& fx, const std::string& path) {
    // A pointer walks down the tree because a reference could not be moved to the next level. The
    // reference handed back points into fx.cfg, so it must not outlive fx.
    Json::Value* v = &fx.cfg;
    size_t a = 0;
    // a is the start of the current segment and b the slash that ends it. For
    // "common/dcbmodel/p1p2_dcb" the loop takes [0,6) and [7,15), and leaves a at 16 for the last
    // key. JsonCpp creates a member that is not there, so a misspelt path adds a new key instead
    // of failing.
    for (size_t b; (b = path.find('/', a)) != std::string::npos; a = b + 1) v = &(*v)[path.substr(a, b - a)];
    return (*v)[path.substr(a)];
}

// Stores the value in the JSON shape the key has in the configuration. Numbers are written as
// strings too, so "3" for common/tracelevel reaches the engine as text.
void set(fixture::Config& fx, const std::string& path, const std::string& value) {
    Json::Value& m = member(fx, path);
    // These two keys hold a list of words, so the value becomes an array of one element that
    // replaces whatever the fixture listed.
    if (path == "common/orbtype" || path == "common/clktype") {
        m = Json::Value(Json::arrayValue);
        m.append(value);
    } else {
        m = value;
    }
}

// The station table's line with the fourteen clock numbers and the cutoff
// (degrees), a word, then the ZTD sigma.
std::string station_line(const std::string& cutoff, const std::string& ztd_sigma = "0.2") {
    // The result begins with the same words as the fixture's short line " ABCD K NONE CLK" and
    // ends in its own newline, because callers swap it for that line including the line end. Seven
    // pairs of 9000 and 900 make up the fourteen clock numbers.
    return " ABCD K NONE CLK 9000 900 9000 900 9000 900 9000 900 9000 900 9000 900 9000 900 " + cutoff + " NONE " +
           ztd_sigma + "\n";
}

// The epoch loop's first line: the configuration was taken.
constexpr const char* kEpochs = "reading observation [";

// One refused setting. A key with a slash is a path for set(); the keys without one, "station",
// "station_ztd" and "satellite", select an edit of the object table in the test body. The message
// is matched as a substring of the output, so a row may give only the part that matters to it.
struct Bad {
    const char* key;  // the member, "station" for the station table
    const char* value;
    const char* message;
};

// GoogleTest finds this overload through the namespace of Bad and shows the key and value of a
// failing case; without it the struct would be printed as raw bytes.
void PrintTo(const Bad& b, std::ostream* os) { *os << b.key << " = " << b.value; }

// The expected text often quotes only the offending word of a longer value: "GPS:L1_X9 GAL:E1_E5a
// BDS:B1_B3" is reported as freq = GPS:L1_X9, and "DCB_ESTT 0 0" as p1p2_dcb = DCB_ESTT. Where the
// count or range of the numbers is wrong, as in "NONE 0" for icb_dcb, the whole value is quoted.
const Bad kBad[] = {
    {"common/time", "2023 1 1 25 0 0 86400", "time = 2023 1 1 25 0 0 86400,key = time,the start takes an hour of 0 to 23"},
    {"common/time", "2023 1 1 0 60 0 86400", "key = time,the start takes an hour of 0 to 23, a minute of 0 to 59"},
    {"common/ztdpri", "ZTD_VMF11", "ztdpri = ZTD_VMF11,key = ztdpri,only support ZTD_VMF1,ZTD_INTERP, and ZTD_NONE,takes one of ZTD_VMF1,ZTD_NONE,ZTD_INTERP"},
    {"common/ztdpri", "VMF1", "ztdpri = VMF1,key = ztdpri"},
    {"common/ztdmodel", "ZTDX", "ztdmod = ZTDX,key = ztdmodel,only support ZTD:MINUTES,ZTDSTO and ZTDNONE,takes one of ZTD:N or ZTD,ZTDSTO:N or ZTDSTO,ZTDNONE,ZTD_NONE"},
    {"common/ztdmodel", "ZTD:abc", "ztdmod = ZTD:abc,key = ztdmodel"},
    {"common/ztdmodel", "ZTD:-60", "ztdmod = ZTD:-60,key = ztdmodel"},
    {"common/obsused", "PHASE+CODEE", "uobs = PHASE+CODEE,key = obsused,only support the combination of PHASE,GRAPHIC and CODE,takes one or more of PHASE,CODE,GRAPHIC joined by \"+\""},
    {"common/obsused", "PHASE+PHASE", "uobs = PHASE+PHASE,key = obsused"},
    {"common/obsused", "PHASE+", "uobs = PHASE+,key = obsused"},
    {"common/noisecoef", "-1 1", "noisecoef = -1 1,key = noisecoef,takes a sigma scale above 0 and a noise scale of 0 or more"},
    {"common/noisecoef", "1000", "noisecoef = 1000,key = noisecoef,takes 2 values, 1 given"},
    {"common/refpoint", "CoM_ITRFF", "refpoint = CoM_ITRFF,key = refpoint,only support APC_ITRF and CoM_ITRF,takes one of APC_ITRF,CoM_ITRF"},
    {"common/yawmodel", "MODELL", "yawmodel = MODELL,key = yawmodel,takes one of MODEL,NONE"},
    {"common/freqobs", "GPS:L1_X9 GAL:E1_E5a BDS:B1_B3", "freq = GPS:L1_X9,key = freqobs,\"X9\" is no carrier band the engine knows"},
    {"common/freqused", "GPS:L1_Q2", "freq = GPS:L1_Q2,key = freqused,\"Q2\" is no carrier band the engine knows"},
    {"common/noisebyfreq", "GPS:1_abc", "freq = GPS:1_abc,key = noisebyfreq,\"abc\" is no scale: takes numbers above 0"},
    {"common/noisebyfreq", "GPS:1_-2", "freq = GPS:1_-2,key = noisebyfreq,\"-2\" is no scale"},
    {"common/obscomb", "IFF", "cobs = IFF,key = obscomb,only support RAW,IF and SF,takes one of RAW,UC_RAW,IF,AFIF,IF_AFIF,SF"},
    {"common/obscomb", "RAW_IF", "cobs = RAW_IF,key = obscomb"},
    {"common/dcbmodel/p1p2_dcb", "DCB_ESTT 0 0", "p1p2_dcb = DCB_ESTT,key = p1p2_dcb,takes one of NONE,DCB_EST:N or DCB_EST"},
    {"common/dcbmodel/icb_dcb", "NONE 0", "icb_dcb = NONE 0,key = icb_dcb,takes 3 values, 2 given"},
    {"common/dcbmodel/isb_dcb", "NONE -1 0", "isb_dcb = NONE -1 0,key = isb_dcb,takes a model word, then a sigma and a noise of 0 or more"},
    {"common/ionmodel", "ION_NONEE", "ionmod = ION_NONEE,key = ionmodel,only support ION_EST and ION_NONE,takes one of ION_NONE,ION_EST"},
    {"common/ionpri", "ION_NONEX", "ionpri = ION_NONEX,key = ionpri"},
    {"common/ambmode", "CONTT", "ambmod = CONTT,key = ambmode,only support CONT,INST and HOLD,takes one of CONT,INST:N or INST,HOLD"},
    {"common/ambmode", "INST:x", "ambmod = INST:x,key = ambmode"},
    {"common/orbtype", "ORB_POSTPREE", "orbtype = ORB_POSTPREE,key = orbtype,takes one of ORB_POSTBRD,ORB_RTBRD,ORB_RTPRE,ORB_RTFTP,ORB_POSTPRE,ORB_POSTSSR"},
    {"common/orbtype", "CLK_POSTPRE", "orbtype = CLK_POSTPRE,key = orbtype"},
    {"common/clktype", "CLK_POSTPREX", "clktype = CLK_POSTPREX,key = clktype,takes one of CLK_POSTBRD,CLK_RTBRD,CLK_RTPRE,CLK_POSTPRE,CLK_POSTSSR"},
    {"common/tracelevel", "-1", "tracelevel = -1,key = tracelevel,takes a level of 0 or more"},
    {"dcbdatum/dcbtype", "codpp", "dcbtype = codpp,key = dcbtype,takes one or more of NONE,codp,hist,snx,trimodel,codebias joined by \"+\""},
    {"dcbdatum/clockdatum", "GPS:L1_X2", "freq = GPS:L1_X2,key = clockdatum,\"X2\" is no carrier band the engine knows"},
    {"dcbdatum/ifpb_cor", "IFPB_CORR", "ifpb_cor = IFPB_CORR,key = ifpb_cor,takes one of IFPB_NONE,IFPB_COR"},
    {"threshold/turboedit", "2 3", "turboedit = 2 3,key = turboedit,takes 4 values, 2 given"},
    {"threshold/turboedit", "2 3 0 0.72", "turboedit = 2 3 0 0.72,key = turboedit,takes four numbers above 0"},
    {"threshold/dia", "batchh", "dia = batchh,key = dia,takes one of NONE,batch,rescheck,search"},
    {"threshold/dia", "batch RESETT", "dia = batch RESETT,key = dia,the second word takes RESET or RESET_ON"},
    {"threshold/dia_search-limit", "1", "dia_search-limit = 1,key = dia_search-limit,takes 2 values, 1 given"},
    {"threshold/dia_batch-limit", "0 1", "dia_batch-limit = 0 1,key = dia_batch-limit,takes two limits above 0"},
    {"station", "-30", "station = ABCD,cutoff = -30,key = cutoff,takes an elevation of 0 to 90 degrees"},
    {"station", "95", "station = ABCD,cutoff = 95,key = cutoff,takes an elevation of 0 to 90 degrees"},
    {"station", "x", "station = ABCD,cutoff = x,key = cutoff,takes a number"},
    {"station", "7deg", "station = ABCD,cutoff = 7deg,key = cutoff,takes a number"},
    {"station_ztd", "-0.2", "station = ABCD,ztd sigma = -0.2,key = ztd sigma,takes a number of 0 or more"},
    {"satellite", "-30", "satellite = E11,clock sigma = -30,key = clock sigma,takes a number of 0 or more"},
    // a span past the days that have observations
    {"common/time", "2023 1 1 0 0 0 999999",
     "time = 2023-01-01/00:00:00 + 999999 s,key = time,the span reaches 2023-01-02 where no station has an observation "
     "file ("},
};

class FelmarBadSetting : public ::testing::TestWithParam<Bad> {};

// Each row gets its own fixture and its own run of the binary, so no edit carries over from one
// row to the next.
TEST_P(FelmarBadSetting, EndsTheRunAtItsStartNamingKeyValueAndWhatItTakes) {
    const Bad& b = GetParam();
    fixture::Config fx;
    const std::string key = b.key;
    // The counts 17 and 25 are the lengths of the searched lines with their newline and must
    // change together with them. If the fixture no longer holds such a line, find gives npos and
    // replace throws std::out_of_range, so the case fails instead of running an unedited table.
    if (key == "station")
        fx.object.replace(fx.object.find(" ABCD K NONE CLK\n"), 17, station_line(b.value));
    else if (key == "station_ztd")
        fx.object.replace(fx.object.find(" ABCD K NONE CLK\n"), 17, station_line("7", b.value));
    else if (key == "satellite")
        fx.object.replace(fx.object.find(" E11 GAL    X   CLK 0 30\n"), 25, std::string(" E11 GAL    X   CLK 0 ") + b.value + "\n");
    else
        set(fx, key, b.value);
    auto r = felmar(fx);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(b.message), std::string::npos) << "want: " << b.message << "\ngot: " << r.out;
    // a key of the configuration is named as it is written there
    if (key.find('/') != std::string::npos) {
        // Only the last part of the path is expected, so common/dcbmodel/icb_dcb gives ",key =
        // icb_dcb,". The commas on both sides keep a longer key with the same beginning from
        // matching.
        const std::string named = ",key = " + key.substr(key.rfind('/') + 1) + ",";
        const size_t at = r.out.find(named);
        EXPECT_NE(at, std::string::npos) << "want: " << named << "\ngot: " << r.out;
        // and its file, on the same line (a mode word was named by its key alone)
        if (at != std::string::npos) {
            // On the first line of output rfind gives npos, and adding 1 wraps it to 0, which is
            // the right start.
            const size_t from = r.out.rfind('\n', at) + 1;
            // If no newline follows, the length computed from npos is larger than the rest of the
            // text and substr stops at its end.
            const std::string line = r.out.substr(from, r.out.find('\n', at) - from);
            EXPECT_NE(line.find(fx.at("cfg.json")), std::string::npos) << line;
        }
    }
    // ended before any epoch
    EXPECT_EQ(r.out.find(kEpochs), std::string::npos) << r.out;
}

// The cases are numbered by their place in kBad, so a row inserted in the middle shifts the names
// of those after it.
INSTANTIATE_TEST_SUITE_P(EveryKey, FelmarBadSetting, ::testing::ValuesIn(kBad));

// A setting that must be accepted. Only "station" is handled apart from the configuration here;
// another key without a slash would become a new top-level member and test nothing.
struct Good {
    const char* key;
    const char* value;
};

void PrintTo(const Good& g, std::ostream* os) { *os << g.key << " = " << g.value; }

// The values the engine knows, as the samples, benches and tests write them.
const Good kGood[] = {
    {"common/obscomb", "RAW"},          {"common/obscomb", "UC_RAW"},         {"common/obscomb", "IF_AFIF"},
    {"common/obscomb", "AFIF"},         {"common/obscomb", "SF"},             {"common/obsused", "PHASE"},
    {"common/obsused", "CODE"},         {"common/obsused", "CODE+PHASE"},     {"common/obsused", "PHASE+CODE+GRAPHIC"},
    {"common/ztdmodel", "ZTD"},         {"common/ztdmodel", "ZTD:120"},       {"common/ztdmodel", "ZTDSTO"},
    {"common/ztdmodel", "ZTDNONE"},     {"common/ztdpri", "ZTD_VMF1"},        {"common/ztdpri", "ZTD_INTERP"},
    {"common/refpoint", "CoM_ITRF"},    {"common/ionmodel", "ION_EST"},       {"common/ionpri", "ION_INTERP"},
    {"common/ionpri", "ION_POSTBRD"},   {"common/ambmode", "INST"},           {"common/ambmode", "INST:3600"},
    {"common/ambmode", "HOLD"},         {"common/yawmodel", "MODEL ! yaw"},   {"common/noisecoef", "1 0.5"},
    {"common/noisecoef", "1 1"},        {"common/dcbmodel/p1p2_dcb", "DCB_EST:60 1 0.01"},
    {"common/orbtype", "ORB_POSTBRD"},  {"common/clktype", "CLK_POSTBRD"},    {"common/tracelevel", "3"},
    {"common/noisebyfreq", "GPS:1_2"},  {"common/time", "2023 1 1 12 30 15.5 3600"},
    {"dcbdatum/dcbtype", "NONE"},       {"dcbdatum/dcbtype", "codp+codebias"}, {"dcbdatum/ifpb_cor", "IFPB_COR"},
    {"threshold/turboedit", "2.0 3.0 1200 0.72"}, {"threshold/dia", "batch"}, {"threshold/dia", "batch RESET"},
    {"threshold/dia", "rescheck RESET_ON"},       {"station", "7"},           {"station", "0"},
    {"station", "90"},
};

class FelmarGoodSetting : public ::testing::TestWithParam<Good> {};

// The exit status is left unchecked, since acceptance of the setting is judged from the trace and
// from the absence of a refusal.
TEST_P(FelmarGoodSetting, PassesTheChecks) {
    const Good& g = GetParam();
    fixture::Config fx;
    if (std::string(g.key) == "station")
        fx.object.replace(fx.object.find(" ABCD K NONE CLK\n"), 17, station_line(g.value));
    else
        set(fx, g.key, g.value);
    // The summary is read from trace/felmar.trace, hence the extra argument.
    auto r = felmar(fx, "-trace");
    // the checks passed: their summary is in the trace (runs with orbits or
    // products the fixture lacks end later, at those)
    EXPECT_NE(testsupport::LogText(fx.at("trace/felmar.trace")).find("amb mode            : float\n"), std::string::npos)
        << r.out;
    // The refusals listed in kBad and kBreaks carry this marker, so its absence separates a run
    // that ended later for want of products from one that was turned down.
    EXPECT_EQ(r.out.find(",key = "), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(KnownValues, FelmarGoodSetting, ::testing::ValuesIn(kGood));

// Values inside what their keys take that still break the method: a sigma
// of 0 the filter divides by (non-finite positions, or the phases left out),
// one so small it pins the position to its prior, an interval longer than
// the span (one epoch). Each ends the run at its start naming the key.
struct Breaks {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // A function rather than a key and a value, because some cases need several edits at once, or
    // edit the station coordinates.
    std::function<void(fixture::Config&)> set;
    const char* message;
};

void PrintTo(const Breaks& b, std::ostream* os) { *os << b.name; }

// The station line with every number: clocks, cutoff, ZTD, ionosphere, then
// code and phase sigma of each system slot (GPS first).
std::string full_station_line(const std::string& gps_clock, const std::string& gps_code, const std::string& gps_phase,
                              const std::string& gps_clock_noise = "900", const std::string& ztd_noise = "0.0004",
                              const std::string& ion_noise = "20", const std::string& mode = "K") {
    // Only the first of the seven system slots takes its numbers from the arguments, so a case can
    // spoil one GPS value while the other slots keep working ones.
    std::string l = " ABCD " + mode + " NONE CLK " + gps_clock + " " + gps_clock_noise;
    for (int k = 1; k < 7; k++) l += " 9000 900";
    // The ZTD sigma stays at 0.2 here; a case that needs it at 0 uses station_line instead.
    l += " 7 NONE 0.2 " + ztd_noise + " 0 0 20 " + ion_noise + " " + gps_code + " " + gps_phase;
    for (int k = 1; k < 7; k++) l += " 2.0 0.02";
    return l + "\n";
}

// Works once per fixture: the new line has numbers after CLK, so a second call no longer finds the
// short line and replace throws.
void station(fixture::Config& fx, const std::string& line) {
    fx.object.replace(fx.object.find(" ABCD K NONE CLK\n"), 17, line);
}

// The key named is the factor at fault. The position sigma is _SIG times the first noisecoef
// number: with _SIG 0 the message names _SIG, while with 0.01 times 1e-300 it names noisecoef,
// both products being below 1e-06. Numbers appear as the engine prints them, so 1e-9 is expected
// as 1e-09. Replacement coordinates keep the 26 characters of the original to hold the columns. An
// interval equal to the 86400 s span is refused as well, so the limit is strict.
const Breaks kBreaks[] = {
    {"position_sigma_0",
     [](fixture::Config& fx) { fx.stacoo.replace(fx.stacoo.find("  0.0100   0.0200   0.0300"), 26, "  0.0000   0.0000   0.0000"); },
     "station = ABCD,_SIG = 0,key = _SIG,the a-priori position sigma (_SIG 0 times noisecoef 1000): a sigma the "
     "filter divides by takes 1e-06 or more"},
    {"noisecoef_tiny", [](fixture::Config& fx) { fx.cfg["common"]["noisecoef"] = "1e-300 1"; },
     "station = ABCD,noisecoef = 1e-300,key = noisecoef,the a-priori position sigma"},
    {"receiver_clock_sigma_0", [](fixture::Config& fx) { station(fx, full_station_line("0", "2.0", "0.02")); },
     "station = ABCD,clock sigma 1 = 0,key = clock sigma 1,the receiver clock's a-priori sigma"},
    {"phase_sigma_0", [](fixture::Config& fx) { station(fx, full_station_line("9000", "2.0", "0")); },
     "station = ABCD,phase sigma 1 = 0,key = phase sigma 1,the phase sigma of the system"},
    {"code_sigma_0", [](fixture::Config& fx) { station(fx, full_station_line("9000", "0", "0.02")); },
     "station = ABCD,code sigma 1 = 0,key = code sigma 1"},
    {"ztd_sigma_0", [](fixture::Config& fx) { station(fx, station_line("7", "0")); },
     "station = ABCD,ztd sigma = 0,key = ztd sigma,the zenith delay's a-priori sigma"},
    // process noises: each time step takes 1 / (noise times the square root
    // of the step) as its information
    {"receiver_clock_noise_0",
     [](fixture::Config& fx) { station(fx, full_station_line("9000", "2.0", "0.02", "0")); },
     "station = ABCD,clock noise 1 = 0,key = clock noise 1,the receiver clock's process noise: a sigma the filter "
     "divides by takes 1e-06 or more"},
    {"receiver_clock_noise_tiny",
     [](fixture::Config& fx) { station(fx, full_station_line("9000", "2.0", "0.02", "1e-9")); },
     "station = ABCD,clock noise 1 = 1e-09,key = clock noise 1"},
    {"ztd_noise_0", [](fixture::Config& fx) { station(fx, full_station_line("9000", "2.0", "0.02", "900", "0")); },
     "station = ABCD,ztd noise = 0,key = ztd noise,the zenith delay's random-walk sigma"},
    {"ion_noise_0",
     [](fixture::Config& fx) {
         // The ionosphere has to be estimated for its noise to matter: the last case of
         // WorkingSigmasPass gives the same 0 without these two settings and is accepted.
         fx.cfg["common"]["obscomb"] = "RAW";
         fx.cfg["common"]["ionmodel"] = "ION_EST";
         station(fx, full_station_line("9000", "2.0", "0.02", "900", "0.0004", "0"));
     },
     "station = ABCD,ion noise = 0,key = ion noise,the slant ionosphere's process noise"},
    {"position_noise_scale_0", [](fixture::Config& fx) { fx.cfg["common"]["noisecoef"] = "1000 0"; },
     "station = ABCD,noisecoef = 0,key = noisecoef,the position's random-walk sigma (_SIG noise 10 times the second "
     "noisecoef 0)"},
    {"position_noise_0_kinematic_D",
     [](fixture::Config& fx) {
         // The noise itself is 0 here, so the message names _SIG noise. In position_noise_scale_0
         // the noise is 10 and its scale is 0, and noisecoef is named instead.
         fx.stacoo.replace(fx.stacoo.find("   10.00    20.00    30.00"), 26, "    0.00     0.00     0.00");
         station(fx, full_station_line("9000", "2.0", "0.02", "900", "0.0004", "20", "D"));
     },
     "station = ABCD,_SIG noise = 0,key = _SIG noise,the position's random-walk sigma"},
    {"satellite_clock_sigma_0",
     [](fixture::Config& fx) {
         // This one number serves as both the a-priori sigma and the process noise of the
         // satellite clock, so a single 0 spoils both.
         fx.object.replace(fx.object.find(" E11 GAL    X   CLK 0 30\n"), 25, " E11 GAL    X   CLK 0 0\n");
     },
     "satellite = E11,clock sigma = 0,key = clock sigma,the satellite clock's a-priori sigma and process noise"},
    // the first satellite line without numbers: its sigma is the record's 0
    {"satellite_clock_sigma_absent",
     [](fixture::Config& fx) {
         // CLK stays on the line, so the clock is still estimated although no sigma is given.
         fx.object.replace(fx.object.find(" G01 GPS    X   CLK 0 30\n"), 25, " G01 GPS    X   CLK\n");
     },
     "satellite = G01,clock sigma = 0,key = clock sigma"},
    {"station_code_bias_sigma_0", [](fixture::Config& fx) { fx.cfg["common"]["dcbmodel"]["p1p2_dcb"] = "DCB_EST 1 0"; },
     "p1p2_dcb = DCB_EST 1 0,key = p1p2_dcb,its second number is the station code biases' a-priori and random-walk "
     "sigma"},
    {"further_code_bias_noise_0",
     [](fixture::Config& fx) {
         fx.cfg["common"]["freqused"] = "GPS:L1_L2_L5 GAL:E1_E5a BDS:B1_B3";
         // The sigma 1 is fine and the noise 0 is not. For icb_dcb the two numbers are separate,
         // whereas the second number of p1p2_dcb covers both roles.
         fx.cfg["common"]["dcbmodel"]["icb_dcb"] = "DCB_EST 1 0";
     },
     "icb_dcb = DCB_EST 1 0,key = icb_dcb,its second number is the station code biases' random-walk sigma"},
    {"further_code_bias_sigma_0",
     [](fixture::Config& fx) {
         // The mirror of the case above: the same bands, with the 0 now in the first number.
         fx.cfg["common"]["freqused"] = "GPS:L1_L2_L5 GAL:E1_E5a BDS:B1_B3";
         fx.cfg["common"]["dcbmodel"]["icb_dcb"] = "DCB_EST 0 0.01";
     },
     "icb_dcb = DCB_EST 0 0.01,key = icb_dcb,its first number is the station code biases' a-priori sigma"},
    {"interval_longer_than_span", [](fixture::Config& fx) { fx.cfg["common"]["interval"] = "100000"; },
     "interval = 100000,key = interval,the interval must be shorter than the span of \"time\" (86400 s)"},
    {"interval_of_the_span", [](fixture::Config& fx) { fx.cfg["common"]["interval"] = "86400"; },
     "interval = 86400,key = interval"},
};

class FelmarBreaksMethod : public ::testing::TestWithParam<Breaks> {};

// Unlike the kBad cases, these values are well formed, and the refusal comes from what they would
// do to the filter.
TEST_P(FelmarBreaksMethod, EndsTheRunAtItsStartNamingTheKey) {
    const Breaks& b = GetParam();
    fixture::Config fx;
    b.set(fx);
    auto r = felmar(fx);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(b.message), std::string::npos) << "want: " << b.message << "\ngot: " << r.out;
    // Status 1 alone could also come from a failure later on; the missing epoch line shows that
    // the run stopped before processing.
    EXPECT_EQ(r.out.find(kEpochs), std::string::npos) << r.out;
}

// The generator uses the name field, so a failing case reads as phase_sigma_0 and can be filtered
// by that name whatever its position.
INSTANTIATE_TEST_SUITE_P(EverySigma, FelmarBreaksMethod, ::testing::ValuesIn(kBreaks),
                         [](const ::testing::TestParamInfo<Breaks>& i) { return std::string(i.param.name); });

// The same lines with values that work pass the checks, and so do the 0s
// the run never divides by: the noise of a static position (held for the
// whole run), the sigma of a satellite clock that is not estimated, the
// first number of p1p2_dcb, noises of a model that is off.
TEST(FelmarBreaksMethodWhole, WorkingSigmasPass) {
    // Three configurations: ordinary sigmas, zeros that belong to things held fixed, and zeros of
    // models that are switched off.
    const std::function<void(fixture::Config&)> kinds[] = {
        [](fixture::Config& fx) { station(fx, full_station_line("9000", "2.0", "0.02")); },
        [](fixture::Config& fx) {
            station(fx, full_station_line("9000", "2.0", "0.02", "900", "0.0004", "20", "S"));
            // The same "1000 0" is refused in position_noise_scale_0, where the station has mode
            // K; with S it is accepted.
            fx.cfg["common"]["noisecoef"] = "1000 0";
            // NONE in place of CLK takes the satellite's clock out of the estimation, so it needs
            // no sigma.
            fx.object.replace(fx.object.find(" E11 GAL    X   CLK 0 30\n"), 25, " E11 GAL    X   NONE\n");
            // The 0 is in the first number; the second, which the filter does divide by, is 0.01.
            fx.cfg["common"]["dcbmodel"]["p1p2_dcb"] = "DCB_EST 0 0.01";
            fx.cfg["dcbdatum"]["clockdatum"] = "GPS:L1_L2 GAL:E1_E5a BDS:B1_B3";
        },
        [](fixture::Config& fx) {
            fx.cfg["common"]["ztdmodel"] = "ZTDNONE";
            // The two zeros are the ZTD noise and the ionosphere noise; the ZTD sigma keeps its
            // 0.2.
            station(fx, full_station_line("9000", "2.0", "0.02", "900", "0", "0"));
        },
    };
    for (const auto& kind : kinds) {
        // A new fixture for each kind, since station() needs the untouched short line.
        fixture::Config fx;
        kind(fx);
        // 600 s is well below the span of 86400 s, so the interval check cannot be what ends the
        // run.
        fx.cfg["common"]["interval"] = "600";
        auto r = felmar(fx);
        EXPECT_EQ(r.out.find(",key = "), std::string::npos) << r.out;
        // The missing refusal alone would also hold for a run that died without a word. This
        // message proves that it got past the checks and ended for lack of observations.
        EXPECT_NE(r.out.find(fixture::kNoObservations), std::string::npos) << r.out;
    }
}

// A span of several days runs while every day has its files; the first day
// without any ends it at the start.
TEST(FelmarSpan, DaysWithoutObservationsEndTheRunAtItsStart) {
    fixture::Config fx;
    // 259200 s is three days, 2023-01-01 to 2023-01-03.
    fx.cfg["common"]["time"] = "2023 1 1 0 0 0 259200";
    // Empty files are enough for days 001 and 002, because the check at the start asks only
    // whether a file is there. Day 003 gets none, so it is the first day reported.
    for (const char* day : {"001", "002"}) std::ofstream(fx.at(std::string("obs/abcd") + day + "0.23o")) << "";
    auto r = felmar(fx);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("the span reaches 2023-01-03 where no station has an observation file (obs/abcd0030.23o)"),
              std::string::npos)
        << r.out;
    // two days with files, ending at the third's midnight: taken
    fx.cfg["common"]["time"] = "2023 1 1 0 0 0 172800";
    // 172800 s is exactly two days, so the end falls on 2023-01-03 00:00 and that day needs no
    // file. The run may still end for another reason, so only the span message is ruled out.
    r = felmar(fx);
    EXPECT_EQ(r.out.find("the span reaches"), std::string::npos) << r.out;
}

}  // namespace
