// Real-time station inputs over stream commands.
//
// ObsStreamSyncAdapter: served by the one synchroniser s_chron; the first
// input the epoch loop reads in an epoch takes the next due epoch and fills
// every synchronised input; the others find m_epochFilled set and return.
//
// ObsStreamUnSyncAdapter: no thread; the first input read in an epoch pumps
// the shared stream table on the caller's thread until one stream completes
// an epoch for a registered input, and fills every unsynchronised input from
// that one decoder. The streams take turns between epochs.
//
// Both are used from the epoch loop's thread only.
#pragma once

#include <string>
#include <vector>

#include "Observations/ObsStreamSynchron.h"
#include "Observations/Rnxobs.h"

namespace felmar {

class ObsStreamSyncAdapter : public Rnxobs {
public:
    explicit ObsStreamSyncAdapter(const std::string& staname);
    ~ObsStreamSyncAdapter() override;

    void v_openRnx(const std::string& command) override;
    void v_readEpoch(int& mjd, double& sod) override;
    int v_closeRnx() override { return 0; }  // a change of day keeps the registration
    bool v_isOpen() override { return m_open; }

    void m_readObs(Rnxobs* rec, int& mjd, double& sod, int flag);
    void m_shutdown();

    static ObsStreamSynchron s_chron;
    static std::vector<Rnxobs*> s_obsList;

private:
    bool m_open = false;
};

class ObsStreamUnSyncAdapter : public Rnxobs {
public:
    enum opera { add = 0, del = 1 };

    explicit ObsStreamUnSyncAdapter(const std::string& staname);
    ObsStreamUnSyncAdapter();
    ~ObsStreamUnSyncAdapter() override;

    void v_openRnx(const std::string& command) override;
    void v_readEpoch(int& mjd, double& sod) override;
    int v_closeRnx() override { return 0; }
    bool v_isOpen() override { return m_open; }

    void m_updateMemory(const std::string& name, const std::string& command, opera op);
    void m_readObs(Rnxobs* rec, int& mjd, double& sod, int flag);
    void m_shutdown();

    const std::string& m_lastKey() const { return m_lastStream; }

    static ObsStreamTable s_engines;
    static std::vector<std::string> s_stalists;
    static std::vector<Rnxobs*> s_obsList;

private:
    bool m_open = false;
    std::string m_lastStream;
};

}  // namespace felmar
