// The engine's configuration record: command-line switches, every setting of
// the JSON configuration, the tables-file map, the station and satellite
// records and the current epoch. Filled once at start-up by m_readJsonFile.
#pragma once

#include <json/json.h>

#include <istream>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "Config/Satellite.h"
#include "Config/Station.h"
#include "Config/UpdAmbconfig.h"

namespace felmar {

constexpr int MAXSAT = 160;
constexpr int MAXSYS = 7;
constexpr const char* SYS = "GRECBJS";

class Deploy {
public:
    Deploy();
    ~Deploy() = default;

    // Prints the usage text and ends the process (status 1; 0 when asked for).
    [[noreturn]] static void m_printUsage(int status = 1);
    void m_readJsonFile(int argc, char* argv[]);
    void m_readJsonItem(const Json::Value& root, const char* item);
    void m_parseTablesConfigures(const char* path);
    void m_readSql();

    // Frequency lists
    // key: the configuration key the text is of, named in a refusal
    void m_parseFrequency(char names[MAXSYS][4][4], int counts[MAXSYS], const char* text, const char* key = nullptr,
                          const char* file = nullptr);
    void m_parseFreqValue(const char* text, std::map<char, std::string>& values);
    void m_parseObsNoiseScal(const char* text, std::map<std::string, double>& scale);
    void m_sortOrderofFreq();

    bool m_checkConfigure();
    // Before a mode runs: the observation, orbit and clock inputs it needs.
    void m_checkRunInputs() const;
    // values of the station and satellite tables that no filter can use end the run
    void m_checkStationValues() const;
    // sigmas the filter divides by: above 0 and not far below any measurement
    void m_checkDividingSigmas() const;
    // a post-processing span that reaches days without observations
    void m_checkSpanDays() const;
    // the observation file of a station on a day, by the file-name patterns
    std::string m_stationObsFile(const std::string& name, int y, int m, int d, int h) const;

    // Readers of the further configuration files.
    void m_parseSatelliteConfigures();
    void m_parseStationConfigures();
    void m_parseAmbiguityConfigures(const char* path);
    void m_parseAMBFrequency(Upd_ambconfig& rec, const char* comb);
    void m_parseAMBWavelength(Upd_ambconfig& rec);
    void m_parseMWconfigure(Upd_ambconfig& rec, const std::string& tag, const std::string& path);
    void m_parseMWconfigure_hmw(const char* path);
    void m_readBaselines();
    bool m_checkRtConfigures();

    // Log files
    char statfile[256];
    char tracefile[256];

    // Switches
    bool sw_post = false;
    bool sw_orbclksav = false;
    bool sw_repslip = false;
    bool sw_iar = false;
    bool sw_qclog = false;
    bool sw_itrs = false;
    bool sw_sav = false;
    bool sw_obssav = false;
    bool sw_smooth = false;
    bool sw_dia = false;
    bool sw_help = false;
    bool sw_trace = false;
    bool bdt_time = false;
    bool sw_snr = false;
    bool sw_sql = false;
    bool sw_debug = false;
    bool obs_sync = false;
    bool sw_pthread = false;
    bool sw_obssmooth = false;

    // Processing span and current epoch
    int cur_mjd = 0;
    int start_mjd = 0;
    int end_mjd = 0;
    int orbclksav_intv = 30;
    double cur_sod = 0.0;
    double start_sod = 0.0;
    double end_sod = 0.0;
    double duration = 0.0;
    double interval = 30.0;
    double step = 30.0;
    double noisecoef[2] = {1000.0, 1000.0};
    std::map<std::string, double> noise_scale;

    // Satellite and system summary
    std::string cprn[MAXSAT];
    std::string cprn_type[MAXSAT];
    int nsta = 0;
    int nprn = 0;
    int nsys = 0;
    int threads = 1;
    int bnc_delay = 0;
    int obs_delay = 5;
    int mode = 0;
    int main_sys = -1;
    char system[MAXSYS + 1] = {0};

    // Common settings
    char ztdmodel[256] = {0};
    char ztdpri[256] = {0};
    char obsdir[256] = {0};
    char qclogdir[256] = {0};
    char broaddir[256] = {0};
    char outdir[256] = {0};
    char tracedir[256] = {0};
    char externaldir[256] = {0};
    char obsused[256] = {0};
    char obscomb[256] = {0};
    char refpoint[256] = {0};
    char orbitcfg[256] = {0};
    char orbitmutex[256] = {0};
    char yawmodel[256];
    char ifpb_cor[256];

    // Frequency tables, slots in the order of SYS
    int nfreq_used[MAXSYS] = {0};
    char freq_used[MAXSYS][4][4] = {};
    int nfreq_obs[MAXSYS] = {0};
    char freq_obs[MAXSYS][4][4] = {};
    char freq_clkdatum[MAXSYS][4][4] = {};
    int nfreq_clkdatum[MAXSYS] = {0};

    char dcbtype[256] = {0};
    char ionpri[256] = {0};
    char ionmodel[256] = {0};
    char ambmode[256] = {0};
    char p1p2_dcb[256] = {0};
    char isb_dcb[256] = {0};
    char icb_dcb[256] = {0};
    std::map<char, std::list<std::string>> extra_freqs;
    double p1p2_dcb_val[2] = {0.0, 0.0};
    double icb_dcb_val[2] = {0.0, 0.0};
    double isb_dcb_val[2] = {0.0, 0.0};
    char clktype[8][256] = {};
    char orbtype[8][256] = {};
    int tracelevel = 0;

    // Files
    char jsonfile[1024] = {0};
    char tablesfile[1024] = {0};

    // Real-time streams
    std::list<std::string> ephcmds;
    std::list<std::string> ssrcmds;
    std::map<std::string, std::string> obscmds;
    // The login the VRS request channel needs ("vrs_access" of the "vrs"
    // section, e.g. "user:password"); empty: requests are served unchecked.
    // A secret: never printed.
    std::string vrs_access;

    // Database settings (the password is never printed)
    char db_ip[256] = {0};
    char db_usr[256] = {0};
    char db_psd[256] = {0};
    char db_port[256] = {0};
    char db_bases[20][256] = {};
    char db_tables[20][256] = {};
    int db_ntable = 0;
    int db_nbase = 0;

    // Thresholds
    double te_sf_threshold = 2.0;
    double te_df_threshold1 = 3.0;
    double te_df_threshold2 = 0.72;
    double te_max_gap = 1200.0;
    // Whether a gap (s) between two epochs of a satellite starts its arcs
    // afresh: longer than the TurboEdit limit; one equal to it keeps them.
    bool te_gap_restarts(double gap) const { return gap > te_max_gap; }
    double dia_batch_limit[2] = {0.0, 0.0};
    double dia_search_limit[2] = {0.0, 0.0};
    char dia_mode[256] = {0};
    bool dia_reset = false;

    // Command-line texts, baselines and ambiguity settings
    std::string nrtk_url;
    std::list<std::list<std::string>> triangles;
    std::list<std::string> baselines;
    // the baseline table's line of each baseline read from it, for what a refusal names
    std::map<std::string, int> baseline_lines;
    std::string vrs_input;
    bool osb_switch = false;
    Upd_ambconfig amb_ewl;
    Upd_ambconfig amb_wl;
    Upd_ambconfig amb_n1;
    std::map<std::string, Upd_ambconfig> mw_configs;

    // Tables
    std::vector<Station> stations;
    std::vector<Satellite> satellites;
    // the object table's line of each satellite it names, taken or left out
    std::map<std::string, long> satellite_lines;
    std::map<std::string, std::string> file_table;
    std::map<std::string, Antatx> antatx_table;

    // The mode word and the wide-lane smoothing file of the command line.
    char m_modeword[256] = {0};
    char m_mwfile[256] = {0};

    // The command-line stage of m_readJsonFile.
    void m_parseCommandLine(int argc, char* argv[]);

private:
    void m_readCommon(const Json::Value& common);
    // The "vrs" section: the request channel's login ("vrs_access"); optional.
    void m_readVrsAccess(const Json::Value& root);
    void m_readDcbdatum(const Json::Value& dcb);
    void m_readThreshold(const Json::Value& th);
};

// The longest access text a type-100 frame carries.
constexpr size_t kVrsAccessMax = 765;
// A position of a PPP or RTK run from fewer epochs is no result: the filter
// has not left its start (three epochs of an hour gave 1.1 m).
constexpr long kMinPositionEpochs = 10;

// The value syntax of every configuration text: leading tab, line feed and
// blank skipped, "!" or "#" starts a comment, trailing NUL/LF/CR/blank cut.
// dest holds at most size - 1 characters.
void excludeAnnoValue(char* dest, const char* src, size_t size = 256);
// A value of the key whose comment was cut: the run says them all once, as
// "300 # was 30" read as 300 or "GPS:L1_L2 # GPS:L1_L5" as GPS:L1_L2 was
// taken in silence.
void note_comment(const std::string& key, const char* raw, const std::string& read);
// The values noted since the last call, one line for the console; "" when none.
std::string take_comment_notes();
std::string zipJson(const std::string& text);

// Orders one system's frequency names (slot in "GRECBJS") by carrier
// frequency, highest first.
void order_freq_names(int slot, char names[4][4], int n);

// Processing mode of a command-line mode word; 13 for a word it does not know.
int mode_of_word(const char* word);

// Parses a JSON file with comments accepted; false when it cannot be opened
// (opened = false) or parsed (a key given twice included); why, when given,
// gets the reader's complaint ("key = K,given twice (line L)").
bool parseJsonFile(const char* path, Json::Value& root, bool& opened, std::string* why = nullptr);

// Every member of a configuration document ("main", "tables", "amb",
// "smooth", "requests") is one the engine reads: else the run ends naming the
// file, the key and the nearest known key; one it leaves unread by design is
// named in a warning.
void check_config_keys(const Json::Value& root, const char* kind, const std::string& path);

// Parses JSON text, comments accepted; false when it is no JSON, also for what
// the reader throws on (nesting beyond its depth limit) instead of returning.
bool parseJsonStream(std::istream& in, Json::Value& root, std::string* why = nullptr);

}  // namespace felmar
