// A complete small configuration in a temporary folder: main JSON file,
// tables file, directories and the files the tables name.
#pragma once

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
        patterns = "rnxo -STANAM--DDD-0.-YY-o\nlog log_-YYYY--DDD-_-STANAM-\n";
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

    // Satellite information, antenna names and an absolute ANTEX file with the
    // fixture's satellites and its receiver antenna.
    static std::string satnav_text() {
        return "Satellite information of the fixture\n"
               "+PART 1 satellites\n"
               "PRN  SVN  BLOCK TYPE            COSPAR     START                END                  REAL   CH\n"
               "---  ---  --------------------  ---------  -------------------  -------------------  ------ ----\n"
               "c\nc\nc\n"
               "G01  077  BLOCK III-A           2020-001A  2020-01-01 00:00:00                       2161.0     0\n"
               "E11  101  GALILEO-1             2011-060A  2011-10-21 00:00:00                        700.0     0\n"
               "C20  120  BEIDOU-3M             2018-029A  2018-04-01 00:00:00                       1014.0     0\n"
               "+PART 2 sensors\n"
               "PRN  SEN   START                END                     X         Y         Z\n"
               "---  ---   -------------------  -------------------     ------    ------    ------\n"
               "c\nc\nc\n";
    }
    static std::string antnam_text() { return "MAIN TRM59800.00     NONE\n"; }
    static std::string antex_line(const std::string& body, const std::string& label) {
        std::string l = body;
        l.resize(60, ' ');
        return l + label + "\n";
    }
    static std::string antex_entry(const std::string& type_serial, const std::vector<std::string>& codes) {
        std::string e = antex_line("", "START OF ANTENNA") + antex_line(type_serial, "TYPE / SERIAL NO") +
                         antex_line("     0.0", "DAZI") + antex_line("     0.0  10.0   5.0", "ZEN1 / ZEN2 / DZEN") +
                         antex_line("     " + std::to_string(codes.size()), "# OF FREQUENCIES");
        for (const auto& c : codes) {
            e += antex_line("   " + c, "START OF FREQUENCY") + antex_line("      0.00      0.00    100.00", "NORTH / EAST / UP") +
                 "   NOAZI    0.00    1.00    2.00\n" + antex_line("   " + c, "END OF FREQUENCY");
        }
        return e + antex_line("", "END OF ANTENNA");
    }
    static std::string antex_text() {
        return antex_line("     1.4            M", "ANTEX VERSION / SYST") + antex_line("A", "PCV TYPE / REFANT") +
               antex_line("", "END OF HEADER") +
               antex_entry("TRM59800.00     NONE", {"G01", "G02", "G05", "E01", "E05", "C02", "C06"}) +
               antex_entry("BLOCK III-A         G01                 G077      2020-001A", {"G01", "G02"}) +
               antex_entry("GALILEO-1           E11                 E101      2011-060A", {"E01", "E05"}) +
               antex_entry("BEIDOU-3M           C20                 C120      2018-029A", {"C02", "C06"});
    }

    std::string object, stacoo, patterns;

    // Writes the files; returns the main configuration path.
    std::string write() const {
        Json::StreamWriterBuilder w;
        std::ofstream(at("cfg.json")) << Json::writeString(w, cfg);
        std::ofstream(at("tables.json")) << Json::writeString(w, tables);
        std::ofstream(at("object.txt")) << object;
        std::ofstream(at("stacoo.txt")) << stacoo;
        std::ofstream(at("qlbfln.txt")) << patterns;
        std::ofstream(at("satnav.txt")) << satnav_text();
        std::ofstream(at("antnam.txt")) << antnam_text();
        std::ofstream(at("antpcv.txt")) << antex_text();
        return at("cfg.json");
    }
};

}  // namespace fixture
