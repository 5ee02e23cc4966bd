// Shared set-up of the filter and model tests: the small GPS configurations
// they start from and a fixture that keeps the engine's configuration and
// statistics log per test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Config/Settings.h"
#include "Config/UpdAmbconfig.h"
#include "test_services.h"

namespace algotest {

std::string slurp(const std::string& path);

// G01..Gn as the satellite names of the list.
void gps_list(felmar::Deploy& d, int n);
// GPS alone on L1 and L2 (no frequencies for the other systems),
// ionosphere-free phase and code.
void gps_l1l2_if(felmar::Deploy& d);
// The above with n satellites, no code biases, no DIA and one day of
// post-processing: where the small filters of the tests start.
void small_filter(felmar::Deploy& d, int n);
// The above's GPS part for the undifferenced model: no reference point
// correction, modelled attitude, the terrestrial frame switch on.
void undifferenced_model(felmar::Deploy& d);
// Galileo on E1/E5a (L1, L5) beside GPS.
void add_galileo_e1e5a(felmar::Deploy& d);
// The first n satellites of the list as records with their L1/L2
// frequencies and wavelengths (the list's names must be set).
void l1l2_satellites(felmar::Deploy& d, int n, double f1, double f2);
// GPS wide lanes of L1/L2 from the Melbourne-Wuebbena combination, above 10
// degrees, after 60 s, fixed within 0.2 cycles.
void mw_l1l2(felmar::Upd_ambconfig& c, double f1, double f2);

// An orbit's position and velocity in its plane (x towards the node) turned
// by inclination and node into the inertial frame.
void plane_to_inertial(double inc, double node, double xo, double yo, double vx, double vy, double* r, double* v);
// Inertial position and velocity into the earth-fixed frame turned by the
// earth's rate since t = 0: pv holds position and velocity.
void inertial_to_fixed(double t, const double* r, const double* v, double* pv);

// The light time by bisection in the inertial frame: |r(t - tau) - p(t)| =
// c tau, the earth-fixed station p turned with the earth; inertial(t, r, v)
// gives the satellite.
double inertial_tau(const std::function<void(double, double*, double*)>& inertial, double t, const double* p);

// Saves the engine's configuration and opens its statistics log in a
// scratch folder; both are put back after the test.
class DeployTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    static felmar::Deploy& deploy() { return felmar::settings_rw(); }
    testsupport::TempDir dir;
    felmar::Deploy saved;
    std::string stat;
};

}  // namespace algotest
