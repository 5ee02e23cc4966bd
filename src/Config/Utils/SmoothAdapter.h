// Running mean and standard deviation over a sliding window, carried forward
// by recurrences in constant time per value.
#pragma once

#include <functional>
#include <list>

namespace felmar {

class SmoothAdapter {
public:
    SmoothAdapter() = default;
    explicit SmoothAdapter(int window);  // window 0 is fatal

    double m_smooth(double x, double& mean_out, double& sigma_out);
    double m_smooth(int key, double x, double& mean_out, double& sigma_out);
    double m_smooth(double x, double& mean_out, double& sigma_out, double sigma0);
    // Drops every value whose key satisfies pred; mean and sigma stay.
    void m_remove(const std::function<bool(int)>& pred);
    void m_reset();
    void m_setmax(int window);

    double mean = 0.0;
    double sigma = 999.0;  // 999: no deviation known yet
    int count = 0;
    int window = 100;
    std::list<int> keys;
    std::list<double> values;
    std::list<double> residuals;  // value minus the mean right after it came in
};

}  // namespace felmar
