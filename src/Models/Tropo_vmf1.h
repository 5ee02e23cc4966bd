// A-priori troposphere: zenith delays from the GPT2w 1-degree grid with the
// Saastamoinen and Askne-Nordius formulas, and VMF1 mapping functions with
// the height correction of the hydrostatic function.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class Tropo_vmf1 {
public:
    static constexpr int kPoints = 64800;

    // Reads the grid file; a short or damaged file leaves zeros and is reported.
    // A site whose values come from such a line is refused by tropvmf1.
    explicit Tropo_vmf1(const std::string& gridPath);

    // The process-wide instance, created on first use from the tables-file
    // entry "gptgrd_w"; a missing entry or an unreadable file is fatal.
    static Tropo_vmf1* s_getInstance(const std::map<std::string, std::string>& fileTable);
    // The same with the tables file of the engine's configuration.
    static Tropo_vmf1* s_getInstance();
    static Tropo_vmf1* mInstance;

    // Zenith hydrostatic and wet delays (m) and the VMF1 coefficients for a site
    // (latitude, longitude rad, ellipsoidal height m). One-entry cache keyed by
    // whole second and site within 0.025 m. A site whose interpolation needs a
    // missing or damaged grid line ends the run, naming the file, that line and
    // the station (which names the site in that message only).
    void tropvmf1(int mjd, double sod, double* ah, double* aw, const double site[3], double* zhd, double* zwd,
                  const char* station = nullptr);

    // The first line of the grid file (the header is line 1) that the values
    // at a site are interpolated from and that is missing or damaged; 0 when
    // they all read (or the site is not a number).
    int firstBadLine(const double site[3]) const;

    // Wet mapping function; the hydrostatic one through mfh when not null.
    double tropmf(int mjd, double sod, double ah, double aw, const double site[3], double elev, double* mfh) const;

    // GPT2w at nstat sites; it = 1 drops the seasonal terms.
    void gpt2_1w(double dmjd, const double* dlat, const double* dlon, const double* hell, int nstat, int it, double* p,
                 double* T, double* dT, double* Tm, double* e, double* ah, double* aw, double* la, double* undu) const;

    static void vmf1_ht(double ah, double aw, double dmjd, double dlat, double ht, double zd, double* vmf1h,
                        double* vmf1w);
    static void saasthyd(double p, double dlat, double dhgt, double* zhd);
    static void asknewet(double e, double Tm, double lambda, double* zwd);
    static double sign(double a, double b);

    // Results of the last computation (hPa, deg C, deg/km, K, hPa, -, m).
    struct Result {
        double p = 0, T = 0, dT = 0, Tm = 0, e = 0, la = 0, undu = 0, ah = 0, aw = 0;
    };
    Result lastResult() const;

    // Number of grid lines that were missing, did not hold 44 numbers, did
    // not hold the latitude and longitude of their place or held a value no
    // atmosphere has.
    int badGridLines() const { return m_badLines; }

    // Number of grid evaluations made by tropvmf1 (cache misses).
    int64_t gridEvaluations() const;

private:
    void readGrid(const std::string& path);
    // Marks the whole lines whose mean of a quantity stands apart from every
    // grid line beside it (means: the raw means of every line).
    void findSpikes(const std::vector<double>& means);
    [[noreturn]] void refuse(int line, const double site[3], const char* station) const;
    // why grid line n (0-based) is not whole, and the file's first such line (its number, 0: none)
    void why_of(int n, char* why, size_t size) const;
    int firstDamagedLine() const;
    // says the first damaged line when it comes before line before (0: any)
    void sayFirstDamaged(int before) const;

    // What a grid line gave, per point.
    enum Line : uint8_t { Whole, Missing, NotNumbers, OtherPlace, OutOfRange, Spike, Unbalanced };

    mutable std::mutex m_lock;  // guards the cache and the results
    Result m_res;
    int64_t m_key = 0;
    int64_t m_evals = 0;
    double m_xyz[3] = {0, 0, 0};

    // Per point: 8 parameters x 5 coefficients (p, T, Q, dT, ah, aw, Tm, lambda).
    std::vector<double> m_grid;
    std::vector<double> m_undu;
    std::vector<double> m_hs;
    std::vector<uint8_t> m_lines;
    std::map<int, std::pair<int, double>> m_outOfRange;  // point: value (0-based) and its number
    std::map<int, std::pair<double, double>> m_spikeAround;  // a spike's point: its neighbours' least and most
    std::map<int, std::pair<double, double>> m_unbalanced;  // point: its grid height and sea-level pressure
    std::string m_path;
    int m_linesRead = 0;  // grid lines in the file
    int m_badLines = 0;
};
