// The network-RTK manager (mode nrtk): the newest region document from its
// channel turned into one baseline filter per configured baseline and one
// observation input per configured station, changed at the "NRTK_UPDATE"
// event of the epoch loop.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "Config/Station.h"
#include "Config/Utils/CallBackCenter.h"
#include "Network/RegionConf.h"

namespace felmar {

class OrbitClkAdapter;
class Rnxobs;
class SrifFilter;

struct t_corsConnInfo {
    bool valid = false;
    std::string ephcmd;    // "i_ephcmd"
    std::string obscmd;    // "i_obscmd"
    std::string atmcmd;    // "o_atmcmd"
    std::string debugcmd;  // "o_debugcmd"
    std::list<std::string> baselines;
    std::map<std::string, t_staInfo> stations;
};

// What the manager changes of the run control; filled by the controller.
struct NrtkHost {
    std::vector<SrifFilter*>* filters = nullptr;
    std::map<std::string, Rnxobs*>* inputs = nullptr;
    std::vector<OrbitClkAdapter*>* orb_adapters = nullptr;
    std::vector<OrbitClkAdapter*>* clk_adapters = nullptr;
    std::function<void()> makeup_orbclk;                          // orbit and clock sources of the settings
    std::function<Rnxobs*(const std::string& station)> make_input;  // the controller's input rules
    std::function<SrifFilter*(const std::vector<Station>&, double)> make_filter;
};

class Srifnrtk : public Callable {
public:
    explicit Srifnrtk(NrtkHost host);
    ~Srifnrtk();

    void s_openUrl(const std::string& url);
    void s_inputJsonConf(const std::string& text) { m_channel.m_input(text); }
    void s_alterConf(EventArgs args);
    // The commands stand in the document's "cors" section, "stalist" and
    // "baselines" at the top level; a missing "o_debugcmd" is empty.
    static t_corsConnInfo s_parseJson(const std::string& text);
    void s_updateInput(t_corsConnInfo& next, t_corsConnInfo& cur);
    void s_updateEngines(t_corsConnInfo& next, t_corsConnInfo& cur);
    void s_updateRnxs(t_corsConnInfo& next, t_corsConnInfo& cur);
    static Station s_initStation(t_corsConnInfo& conf, const std::string& name);
    // Station pairs equal in either order.
    static bool s_sameBaseline(const std::string& a, const std::string& b);

    const t_corsConnInfo& m_current() const { return m_cur; }
    const std::map<std::string, SrifFilter*>& m_filters() const { return m_byBaseline; }
    RegionConfChannel& m_getChannel() { return m_channel; }
    long m_refused = 0;

private:
    RegionConfChannel m_channel;
    t_corsConnInfo m_cur;
    std::map<std::string, SrifFilter*> m_byBaseline;
    NrtkHost m_host;
};

}  // namespace felmar
