// Antenna phase-centre calibrations (absolute ANTEX) of one receiver or
// satellite antenna, and, as static functions, the satellite information
// file, the antenna-name table and the variation lookup for a line of sight.
// Systems are indexed by their letters in "GRECBJS".
#pragma once

#include <string>
#include <vector>

// The configured satellites: ids as configured (such as "G01") and engine ids,
// whose first letter is the system the satellite is processed under.
struct AntSatellites {
    std::vector<std::string> cprn;
    std::vector<std::string> sat;
    // SVN of each satellite at the processing epoch (satellite information
    // file), "" where it gives none; shorter than cprn when not known.
    std::vector<std::string> svn;

    // Index in "GRECBJS" of the configured satellite with this id, -1 when
    // the id is not configured or its engine id has no system letter.
    int systemOf(const char* id) const;
    // The SVN number of the configured satellite with this id; 0 when none
    // is known.
    int svnOf(const char* id) const;
};

class Antatx {
public:
    static constexpr int kSys = 7;
    static constexpr int kSlots = 4;
    static constexpr int kRows = 360;  // NOAZI row and up to 359 azimuth rows
    static constexpr int kCols = 30;

    // The variation grids of every system and slot (2.4 MB, mostly zero).
    // The storage is taken at the first write and its pages only as they
    // are written; until then reads see zeros. So an antenna without
    // variations costs neither time nor memory, and a copy carries only
    // the blocks that hold values.
    class PcvGrid {
    public:
        using Slots = double[kSlots][kRows][kCols];
        PcvGrid() = default;
        PcvGrid(const PcvGrid& other);
        PcvGrid(PcvGrid&& other) noexcept;
        PcvGrid& operator=(const PcvGrid& other);
        PcvGrid& operator=(PcvGrid&& other) noexcept;
        ~PcvGrid();
        Slots& operator[](int sys);              // takes the storage
        const Slots& operator[](int sys) const;  // zeros without storage
        void clear();                            // back to all zero, storage given back
        bool allocated() const { return m_data != nullptr; }

    private:
        Slots* m_data = nullptr;
    };

    Antatx();
    Antatx(const Antatx&) = default;
    Antatx(Antatx&&) noexcept = default;
    Antatx& operator=(const Antatx&) = default;
    Antatx& operator=(Antatx&&) noexcept = default;
    virtual ~Antatx();
    int m_resetMem();

    // Loads the calibration of antype (and serial anum, satellites only) for
    // the processing period [start, end] (MJD with fraction). owner "SITE"
    // marks a receiver: recoff receives east, north, up per system and slot;
    // for a satellite satoff receives the slots of its system. 1 on success.
    int m_getAnt(const char* owner, const int nfreq[kSys], const char freq[kSys][kSlots][4], double start, double end,
                 const char* antype, const char* anum, double satoff[kSlots][3], double recoff[kSys][kSlots][3],
                 const AntSatellites& sats = AntSatellites());

    // Reads the entry of this record's type and serial from the "antpcv" file;
    // for a satellite whose SVN is known only the entry of that SVN.
    int m_rdatx(const int nfreq[kSys], const char freq[kSys][kSlots][4], double start, double end,
                const AntSatellites& sats = AntSatellites());
    // The earlier form: one system per block by the code's letter, its own
    // code table and no fill of uncalibrated satellite slots.
    int m_rdatx_old(const int nfreq[kSys], const char freq[kSys][kSlots][4], double start, double end,
                    const AntSatellites& sats = AntSatellites());

    // Systems of a frequency block: for a satellite (anum not empty) its
    // configured system; for a receiver the system(s) of the code on the line.
    void isys_byttype(std::string& line, const char* anum, int* isys1, int* isys2,
                      const AntSatellites& sats = AntSatellites()) const;

    // Receiver plus satellite variations (m) per system and slot for one line
    // of sight (radians); nfreq are the receiver's slot counts per system.
    static void s_getAntPcv(const Antatx& rec, const Antatx& sat, double zen, double azi, double nad,
                            double out[kSys][kSlots], const int nfreq[kSys]);

    // Record of a satellite valid at mjd from the "satnav" file. 1 when found.
    static int s_rdSvnav(const char* cprn, double mjd, char* blocktype, double* rval, int* ifreq, double slr[3],
                         char* cospar, char* svn);

    // Main antenna name of a type from the "antnam" table. 1 when found.
    static int s_antnam(const char* sitname, const char* anttyp, char* antnam);
    // The line of the MAIN name the last s_antnam found, 0 when none.
    static long s_antnamLine;

    // Prepares a fixed-column line for sscanf with fmt (fmt is left as it was).
    static void s_checkdata(char* line, char* fmt);

    int nfreq;                               // "# OF FREQUENCIES" of the entry read
    bool notfound;                           // the last read found no entry of the type (serial, SVN)
    char freq[kSys][kSlots][4];              // ANTEX code stored in each slot, "" for none
    char antype[32];                         // type searched for (block type for satellites)
    char antnum[32];                         // satellite id, empty for a receiver
    double zen1, zen2, dzen;                 // degrees
    double dazi;                             // degrees
    double pco[kSys][kSlots][3];             // north, east, up (receiver) or x, y, z (satellite), m
    PcvGrid pcv;                             // [sys][slot][row][col] m; row 0 NOAZI, row k azimuth (k-1)*dazi

private:
    int rdatx(bool old, const int nfreq[kSys], const char freq[kSys][kSlots][4], double start, double end,
              const AntSatellites& sats);
};
