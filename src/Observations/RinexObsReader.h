// The RINEX 2.x / 3.x observation file reading shared by the station inputs:
// the daily file's path, its header, the search for a requested epoch and the
// mapping of each record onto the epoch's satellite and frequency slots.
#pragma once

#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Config/Deploy.h"

namespace felmar {

class Rnxobs;

// RINEX 3 attribute characters by system row and frequency slot, preferred first.
extern const char OBSTYPE[MAXSYS][4][32];

constexpr int RNX_MAXTYPES = 50;

class RinexObsReader {
public:
    // How a version 3 attribute is chosen: once per system row and frequency
    // slot for the whole file, or separately for every satellite.
    enum class Choice { PerSystem, PerSatellite };

    RinexObsReader(Choice choice, const char* owner);
    ~RinexObsReader();
    RinexObsReader(const RinexObsReader&) = delete;
    RinexObsReader& operator=(const RinexObsReader&) = delete;

    // Opens the station's file of the epoch "mjd:sod" and reads its header.
    void open(Rnxobs& rec, const std::string& arg);
    void readHeader(Rnxobs& rec);
    void readEpoch(Rnxobs& rec, int& mjd, double& sod);
    void close(Rnxobs& rec);
    bool isOpen() const { return m_in.is_open(); }
    // The date and time of an epoch line, read once per line.
    struct EpochTime;
    // An epoch record's first line, each field read whole in its columns.
    struct EpochLine;

    // What kept the station's files from giving epochs this run (a file
    // missing, a folder, no header, cut short, epoch lines out of time),
    // each named once.
    std::vector<std::string> problems;

    // Says how many epoch lines of the open file were skipped as out of
    // time or damaged, once per file; the file's end, its close and the
    // reader's end say it, and the process's end for a reader never closed.
    void sayOutOfTime();
    // Epoch records of the files read so far skipped as out of time or
    // damaged (each counted once).
    long skippedOutOfTime() const { return m_skippedTotal; }
    long skippedDamaged() const { return m_damagedTotal; }

    // What the last header left
    double version = 2.0;
    char filesys = 'G';
    std::string rcvnum, antnum, marker;
    double approx[3] = {0.0, 0.0, 0.0};
    double antdelta[3] = {0.0, 0.0, 0.0};  // east, north, up
    double interval = 1.0;
    // The file's sampling (s): the step of its first epochs, or its INTERVAL
    // when it has fewer than two; 0 when neither tells.
    double sampling = 0.0;
    int firstobs[6] = {0, 0, 0, 0, 0, 0};  // year, month, day, hour, minute, whole seconds
    int lastobs[6] = {0, 0, 0, 0, 0, 0};
    int ntype[MAXSYS] = {0};
    char types[MAXSYS][RNX_MAXTYPES][4] = {};
    char satlist[MAXSAT][4] = {};
    std::string path;

    // Per satellite and frequency slot (PerSatellite only)
    char sat_attr[MAXSAT][4] = {};
    int sat_chosen[MAXSAT][4] = {};

private:
    bool readLine(std::string& line);
    void note(const std::string& problem);
    void readRecordsV2(Rnxobs& rec, int nsat, const std::string& epochLine, int nlines);
    void readRecordsV3(Rnxobs& rec, int nsat);
    void eventRecord(Rnxobs& rec, int nsat);
    // Says a header without a readable ANTENNA: DELTA H/E/N (line deltaAt, 0
    // when none) or one that disagrees with the station's eccentricity.
    void sayEccentricity(const Rnxobs& rec, long deltaAt, bool deltaRead);
    // Lines of the records after an observation epoch line of nsat satellites.
    int recordLines(int nsat) const;
    // Passes over the records of an epoch line of nsat satellites that is
    // not read (version 3: up to the next epoch line).
    void skipRecords(int nsat);
    // The most frequent step between the file's first epochs (s), read ahead
    // from the end of the header and back; 0 without two epochs.
    double epochStep();
    // The file ended after got of the epoch's nsat satellite records.
    void cutShort(int got, int nsat);
    int typeIndex(int row, const char* code) const;
    // Why the epoch line just read (time t) cannot be an
    // epoch of this file, or "" when it can; the stream stays where it was.
    std::string outOfTime(const EpochTime& t);
    // Times (s from MJD 0) of the next whole epoch lines that fit the
    // file's span, and the line of the first.
    std::vector<double> nextTimes(long& firstLine);
    bool inSpan(double t, std::string* why) const;
    // A TIME OF FIRST / LAST OBS line: its time (s from MJD 0) and text.
    void headerTime(const std::string& line, double& at, std::string& text);
    void skipOutOfTime(const Rnxobs& rec, const std::string& line, long lineNo, const std::string& why);
    // A damaged epoch record: named, counted, and passed over to the next
    // line that begins an epoch record or a header.
    void skipDamaged(const Rnxobs& rec, const std::string& line, long lineNo, const std::string& why);
    void resync();
    // Names a skipped epoch record (damaged, or out of time) of the line as
    // written and counts it.
    void skipRecord(const Rnxobs& rec, long lineNo, bool damaged, const std::string& said, const std::string& why);
    // Why the records after an epoch line do not match it ("" when they
    // do; "cut" when the file ends inside them); the stream stays where it
    // was.
    std::string checkRecords(const EpochLine& e, const std::string& line, int& got);
    // Whether a line begins an epoch record (damaged or not) or a header:
    // where a damaged record's reading resumes.
    bool boundary(const std::string& line) const;
    std::string skippedText() const;
    std::string damagedText() const;
    void updateProblem(int& at, const std::string& text);
    // A 14-column observation value: blank is not observed, one that is not
    // a number is left out and counted.
    double value(const std::string& line, int c1);
    std::string badValuesText() const;
    std::string misplacedText() const;

    Choice m_choice;
    const char* m_owner;
    std::ifstream m_in;
    // Lines read so far, and whether the file ended inside an epoch line:
    // then nothing after it is read (and nothing of it invented).
    long m_lineNo = 0;
    bool m_cut = false;
    // A record line after the header: a file that ends at its header holds
    // no epoch, and says where it ends.
    bool m_recordSeen = false;
    // The file's day from its opening, its TIME OF FIRST / LAST OBS (s
    // from MJD 0; NaN where it gives none), the last epoch line taken (its
    // time and line, 0 before the first) and the epoch lines skipped as
    // out of time.
    int m_day = 0;
    double m_first = NAN, m_last = NAN;
    std::string m_firstText, m_lastText;
    long m_firstAt = 0, m_lastAt = 0;  // their header lines
    int m_problemAt = -1;  // the entry of problems that counts them
    double m_prev = 0.0;
    long m_prevLine = 0;
    std::vector<long> m_skipped, m_damaged;
    int m_damagedAt = -1;
    long m_skippedTotal = 0, m_damagedTotal = 0;
    // Observation values of the open file that are not numbers, the line of
    // the first, and the entry of problems that counts them.
    long m_badValues = 0, m_badValueLine = 0;
    int m_badValueAt = -1;
    // values out of their columns (the point not where F14.3 puts it), as above
    long m_misplaced = 0, m_misplacedLine = 0;
    int m_misplacedAt = -1;
    bool m_said = false;
    // A satellite of a system the run uses, observed here, that the object
    // table does not name: said once per file, the first line it stands on.
    void sayNotInTable(const Rnxobs& rec, const char* id);
    std::set<std::string> m_notInTable;
    // The epochs' time system is UTC (GLONASS time): only there is a
    // 23:59:60 a time.
    bool m_utc = false;
};

}  // namespace felmar
