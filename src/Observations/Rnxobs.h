// One station's observation epoch: code, phase, Doppler and signal strength of
// every configured satellite by frequency slot, the station's identity, its
// slip-detection state and its RINEX output. Every observation input derives
// from it; the filters receive the records as a map by station name.
//
// Indexing: satellite i is the position in the configured satellite list
// (at most MAXSAT); frequency slot j is the j-th "freqobs" name of the
// satellite's system. m_obs[i][0..3] are phases (cycles), m_obs[i][4..7]
// codes (m). A value of exactly 0 means no observation.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Config/Deploy.h"
#include "Observations/ObsSmoother.h"
#include "Observations/Obsfitter.h"
#include "Observations/QcTurboEdit.h"

namespace felmar {

class Rnxobs : public Obsfitter, public ObsSmoother, public QcTurboEdit {
public:
    // A fourth observed frequency of any configured system is refused here:
    // the slip detectors and the smoother hold three frequencies.
    explicit Rnxobs(const std::string& staname);
    virtual ~Rnxobs();
    Rnxobs(const Rnxobs&) = delete;
    Rnxobs& operator=(const Rnxobs&) = delete;

    // Inputs: open with the epoch text ("mjd:sod") or the stream command;
    // read the requested epoch (may move mjd and sod to the delivered one);
    // close at a change of day. The plain record does nothing here.
    virtual void v_openRnx(const std::string& arg);
    virtual void v_readEpoch(int& mjd, double& sod);
    virtual int v_closeRnx();
    virtual bool v_isOpen();
    // What kept the input's files from giving epochs this run (a file
    // missing, a folder, no header, cut short), each once; none for streams.
    virtual std::vector<std::string> v_inputProblems() const { return {}; }
    // Epoch records of the input's files skipped (damaged or out of time).
    virtual long v_skippedRecords() const { return 0; }
    // The sampling of the file read last (s) and its name; 0 when not known.
    virtual double v_sampling(std::string* file = nullptr) const {
        (void)file;
        return 0.0;
    }

    // RINEX output of the epoch.
    virtual void v_outFileObs(int mjd, double sod);
    virtual void v_closeOutFile();
    virtual void v_openOutFile(const std::string& path, double version);
    virtual void v_outFileHeader(int mjd, double sod);
    virtual bool v_isOutFileOpen();

    // Checks and cleans the values of satellite i in place; true when usable
    // looking values were thrown away.
    static bool s_checkObs(int i, double* obs, double* dop, double* snr);
    // An NMEA GGA sentence for a receiver at the earth-centred position;
    // empty for a position with a zero coordinate.
    static std::string s_genGGAReq(const double* xyz);

    // Epoch quality control: elevations, slip detection, receiver reset,
    // optional repair and smoothing, "<station>_SLIP" / "_REPAIRSLIP" events.
    void m_onDataQC();
    void m_onDataQC(int mjd, double sod, double (*obs)[8], double (*snr)[4]);
    void m_wl_azel(int mjd, double sod, double* elev, double (*obs)[8]);

    QcSlip m_qcSlip[MAXSAT][4];
    std::string m_openArg;
    double m_obs[MAXSAT][8];
    double m_dop[MAXSAT][4];
    double m_sod = 0.0;
    double m_elev[MAXSAT];
    char m_obsLabel[MAXSAT][8][4];
    double m_snr[MAXSAT][4];
    double m_staXyz[3] = {0.0, 0.0, 0.0};
    std::string m_staname;
    std::string m_rcvType;
    std::string m_antType;
    // The station's antenna eccentricity (east, north, up, m) from its
    // table and where it stands there (file and line): the header of its
    // RINEX files is compared with it. Not given for inputs without a table.
    bool m_eccGiven = false;
    double m_ecc[3] = {0.0, 0.0, 0.0};
    std::string m_eccAt;
    int m_mjd = 0;
    int m_slipFlag[MAXSAT][4];
    // The receiver's own indicators of the epoch's phases (streams): bit 0
    // loss of lock, bit 1 half-cycle ambiguity.
    unsigned char m_lli[MAXSAT][4];
    int m_lastOutMjd = -1;
    // Whole cycles repaired so far per satellite and slot; taken off the
    // delivered phases so that a repaired slip leaves no jump for the filters.
    int m_repairCycles[MAXSAT][4];
    bool m_c1ForcedP1 = false;
    bool m_c2ForcedP2 = false;
    char m_attr[MAXSYS][4];
    int m_attrChosen[MAXSYS][4];
    int m_epochFilled = 0;
    bool m_outFileOpen = false;
    // epoch records written to the output files
    long m_outEpochs = 0;
    double m_version = 2.11;
    char m_outFile[1024];
    // The day file: an own append handle, so that it never rotates mid-day
    // and names with blanks still reach it; the phases of its last epoch mark
    // a loss of lock when a signal returns.
    std::FILE* m_outFp = nullptr;
    unsigned char m_outHadPhase[MAXSAT][4] = {};

    // RINEX 3.03 output: two-character types per system row (SYS order) and
    // their counts, the header and one epoch.
    static void m_initObsType(char types[MAXSYS][50][4], int counts[MAXSYS]);
    void m_outputHeader_v3x(int mjd, double sod);
    void m_outputObs_v3x(int mjd, double sod);
    std::mutex m_qcMutex;

    // Clears values, Doppler and signal strength of every slot.
    void m_clearValues();
};

}  // namespace felmar
