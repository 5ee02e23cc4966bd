// A complete small configuration in a temporary folder: main JSON file,
// tables file, directories and the files the tables name.
#pragma once

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_services.h"

namespace fixture {

inline const char* kTableKeys[] = {"object", "stacoo",   "satnav",  "antnam",   "antpcv",   "gptgrd",
                                   "leapsc", "ocload",   "jpleph",  "ut1t96",   "ut1t03",   "ut1t10",
                                   "qlbfln", "polut1",   "corrp1c1", "database", "corrDCB",  "gptgrd_w",
                                   "subnet", "baselines", "rtconfigs", "corrStaDCB"};

inline std::string slurp(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Occurrences of what in text (overlapping ones too).
inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// One section ("ewl", "wl" or "n1") of an ambiguity file, whole; switches
// sets "upd_switch" and "resolution".
inline Json::Value amb_section(const char* amb_type, const char* switches = "on",
                               const char* comb = "GPS:L1_L2 GAL:E1_E5a BDS:B1_B3") {
    Json::Value s;
    s["upd_switch"] = switches;
    s["cutoff_amb"] = "15";
    s["fixmode"] = "lambda";
    s["upd_type"] = "comb";
    s["amb_type"] = amb_type;
    s["analyse"]["minseccommon"] = "600";
    s["analyse"]["decision"] = "1000 0.25 0.35";
    s["lambda"]["minseccommon"] = "1200";
    s["lambda"]["success_rate"] = "0.999";
    s["lambda"]["syslam"] = "GEC";
    s["lambda"]["fix_individual"] = "true";
    for (const char* h : {"20", "0.5", "3"}) s["hold"].append(h);
    s["resolution"] = switches;
    s["comb"] = comb;
    return s;
}

// The end of a post-processing run with filters on a fixture that has no
// observation file: status 1 and this line.
inline constexpr const char* kNoObservations =
    "felmar: no observation epoch was read in the span; ABCD: obs/abcd0010.23o cannot be opened";

struct Config {
    testsupport::TempDir dir;
    Json::Value cfg;
    Json::Value tables;

    std::string at(const std::string& name) const { return dir.str() + "/" + name; }

    Config() {
        for (const char* d : {"broad", "trace", "obs", "external", "qclog", "output"}) {
            std::filesystem::create_directory(at(d));
            cfg["path"][d] = at(d);
        }
        // The observation folder is a pattern ("-" opens a keyword): name it
        // relative to the fixture folder, whose own path holds dashes.
        cfg["path"]["obs"] = "obs";
        cfg["files"] = at("tables.json");
        Json::Value& c = cfg["common"];
        c["time"] = "2023 1 1 0 0 0 86400 ! one day";
        c["interval"] = "30";
        c["ztdpri"] = "ZTD_NONE";
        c["ztdmodel"] = "ZTD:60";
        c["obsused"] = "PHASE+CODE";
        c["noisecoef"] = "1000 1000";
        c["refpoint"] = "APC_ITRF";
        c["yawmodel"] = "MODEL";
        c["freqobs"] = "GPS:L1_L2_L5 GAL:E1_E5a BDS:B1_B3";
        c["freqused"] = "GPS:L1_L2 GAL:E1_E5a BDS:B1_B3";
        c["threads"] = "1";
        c["obscomb"] = "IF";
        c["orbitcfg"] = "none";
        c["orbitmutex"] = at("orbit.lock");
        c["dcbmodel"]["p1p2_dcb"] = "NONE 0 0";
        c["dcbmodel"]["icb_dcb"] = "NONE 0 0";
        c["dcbmodel"]["isb_dcb"] = "NONE 0 0";
        c["ionmodel"] = "ION_NONE";
        c["ionpri"] = "ION_NONE";
        c["ambmode"] = "CONT";
        c["orbtype"].append("ORB_POSTPRE");
        c["clktype"].append("CLK_POSTPRE");
        c["tracelevel"] = "0";
        cfg["dcbdatum"]["dcbtype"] = "codp";
        cfg["dcbdatum"]["clockdatum"] = "GPS:L1_L2 GAL:E1_E5a";
        cfg["dcbdatum"]["ifpb_cor"] = "IFPB_NONE";
        Json::Value& t = cfg["threshold"];
        t["turboedit"] = "2.0 3.0 1200 0.72";
        t["dia"] = "NONE";
        t["dia_search-limit"] = "1 1";
        t["dia_batch-limit"] = "1 1";
        cfg["amb"] = at("amb.json");
        for (const char* k : kTableKeys) tables["files"][k].append(at(std::string(k) + ".txt"));
        tables["files"]["database"][0] = at("database.json");
        object = " G01 GPS    X   CLK 0 30\n"
                 " E11 GAL    X   CLK 0 30\n"
                 " C20 BD3    X   CLK 0 30\n"
                 "-Satellite used\n"
                 "+Station used\n"
                 " ABCD K NONE CLK\n"
                 "-Station used\n";
        stacoo = site_lines("ABCD", -2148744.0, 4426641.0, 4044656.0, "TRIMBLE NETR9", "TRM59800.00     NONE");
        patterns = "rnxo -STANAM--DDD-0.-YY-o\nlog log_-YYYY--DDD-_-STANAM-\ndcb -TYPE--YY--MM-.DCB\n";
        // Calibration-free antennas: every block type and the station antenna
        // map to ANTNONE, which loads all-zero offsets without an ANTEX file.
        satnav = "+PART 1 satellites\nPRN  SVN  BLOCK\n---\nc\nc\nc\n";
        for (const char* id : {"G01", "E11", "C20", "R05"})
            satnav += std::string(id) + "  001  ANTNONE               2011-036A  2011-07-16 00:00:00  " +
                      "                     1633.0     0\n";
        satnav += "+PART 2 sensors\nPRN\n---\nc\nc\nc\n";
        antnam = "MAIN ANTNONE\n     TRM59800.00     NONE\n     ASH70129        NONE\n";
        rtconfigs = R"({"bnc-delay": "0", "obs-delay": "5", "obs-sync": "false",
                       "obs": {"ABCD": {"url": "TCPCLI@RTCM3=127.0.0.1:1", "gga": ""}}})";
    }

    // The three lines of one station in the site coordinate file.
    static std::string site_lines(const std::string& name, double x, double y, double z, const std::string& rcv,
                                  const std::string& ant) {
        char pos[256], sig[256];
        std::snprintf(pos, sizeof(pos), " %s_POS %15.4f %15.4f %15.4f\n", name.c_str(), x, y, z);
        std::snprintf(sig, sizeof(sig), " %s_SIG %8.4f %8.4f %8.4f%54s%8.2f %8.2f %8.2f\n", name.c_str(), 0.01, 0.02,
                      0.03, "", 10.0, 20.0, 30.0);
        std::string e = " " + name + "_ENU 0.0000 0.0000 0.1000";
        e.resize(58, ' ');
        e += rcv;
        e.resize(85, ' ');
        e += ant;
        return std::string(pos) + sig + e + "\n";
    }

    // ocload: the ocean-loading (BLQ) file, without entries unless a test
    // gives some
    std::string object, stacoo, patterns, rtconfigs, satnav, antnam, ocload;

    // Writes the files; returns the main configuration path.
    std::string write() const {
        Json::StreamWriterBuilder w;
        std::ofstream(at("cfg.json")) << Json::writeString(w, cfg);
        std::ofstream(at("tables.json")) << Json::writeString(w, tables);
        std::ofstream(at("object.txt")) << object;
        std::ofstream(at("stacoo.txt")) << stacoo;
        std::ofstream(at("qlbfln.txt")) << patterns;
        std::ofstream(at("rtconfigs.txt")) << rtconfigs;
        std::ofstream(at("satnav.txt")) << satnav;
        std::ofstream(at("antnam.txt")) << antnam;
        std::ofstream(at("ocload.txt")) << ocload;
        return at("cfg.json");
    }
};

}  // namespace fixture
