/*
 * Updates mean and sigma from their previous values; the stored lists only supply what leaves once
 * the window is full. The m_smooth overloads share this state, but only the keyed one records
 * keys. Keys and values are paired by position, and m_remove relies on that, so keyed and unkeyed
 * calls must not be mixed on an object that uses it.
 */
#include "Config/Utils/SmoothAdapter.h"

#include <cmath>
#include <cstdio>

#include "Config/Utils/Fatal.h"

namespace felmar {

SmoothAdapter::SmoothAdapter(int w) : window(w) {
    // With window 0 the first value would take the sliding branch, which reads the front of empty
    // lists.
    if (w == 0) {
        std::printf("max = 0,incorrect max value!\n");
        fatal_exit(1);
    }
}

double SmoothAdapter::m_smooth(double x, double& mean_out, double& sigma_out) {
    const int n = count;
    if (n < window) {
        const double m = (mean * n + x) / (n + 1);
        // recurrence of the sample-variance form
        if (n >= 1) sigma = std::sqrt((sigma * sigma * (n - 1) + (x - m) * (x - m)) / n);
        mean = m;
        values.push_back(x);
        residuals.push_back(x - m);
        count = n + 1;
    } else {
        const double x0 = values.front(), r0 = residuals.front();
        const double m = mean + (x - x0) / n;
        // the oldest value leaves with the residual it had when it entered
        sigma = std::sqrt(((x - m) * (x - m) - r0 * r0) / (n - 1) + sigma * sigma);
        mean = m;
        values.pop_front();
        residuals.pop_front();
        values.push_back(x);
        residuals.push_back(x - m);
    }
    mean_out = mean;
    sigma_out = sigma;
    return sigma;
}

double SmoothAdapter::m_smooth(int key, double x, double& mean_out, double& sigma_out) {
    // Read before m_smooth raises count: with window 3, the third value must not push out a key.
    const bool full = count >= window;
    m_smooth(x, mean_out, sigma_out);
    if (full && !keys.empty()) keys.pop_front();
    keys.push_back(key);
    return sigma;
}

// Here the starting deviation keeps its weight: sigma0 = 2 with values 1 and 3 gives sqrt((4 + 1)
// / 2) = 1.58.
double SmoothAdapter::m_smooth(double x, double& mean_out, double& sigma_out, double sigma0) {
    const int n = count;
    if (n < window) {
        mean = (mean * n + x) / (n + 1);
        // recurrence of the population-variance form
        sigma = n == 0 ? sigma0 : std::sqrt((n * sigma * sigma + (x - mean) * (x - mean)) / (n + 1));
        values.push_back(x);
        residuals.push_back(x - mean);
        count = n + 1;
    } else {
        const double x0 = values.front(), r0 = residuals.front();
        mean = mean + (x - x0) / n;  // the new value counted once, as in the plain update
        sigma = std::sqrt(((x - mean) * (x - mean) - r0 * r0) / n + sigma * sigma);
        values.pop_front();
        residuals.pop_front();
        values.push_back(x);
        residuals.push_back(x - mean);
    }
    mean_out = mean;
    sigma_out = sigma;
    return sigma;
}

void SmoothAdapter::m_remove(const std::function<bool(int)>& pred) {
    auto k = keys.begin();
    auto v = values.begin();
    auto r = residuals.begin();
    while (k != keys.end() && v != values.end()) {
        if (pred(*k)) {
            k = keys.erase(k);
            v = values.erase(v);
            r = residuals.erase(r);
        } else {
            ++k;
            ++v;
            ++r;
        }
    }
    // m_smooth tells a full window by count, so after a removal it fills up again before sliding.
    count = static_cast<int>(values.size());
}

void SmoothAdapter::m_reset() {
    count = 0;
    mean = 0.0;
    sigma = 0.0;
    keys.clear();
    values.clear();
    residuals.clear();
}

// Values already held stay: a smaller w does not shorten the window, it only stops its growth.
void SmoothAdapter::m_setmax(int w) { window = w; }

}  // namespace felmar
