// The VRS engine's run-time configuration: the newest region document from
// its channel, parsed and applied to the engine's threads, base stations and
// observation inputs.
#pragma once

#include <map>
#include <string>

#include "Network/RegionConf.h"

namespace felmar {

class VrsEngine;

using t_vstaInfo = t_staInfo;

struct t_vrsConnInfo {
    bool valid = false;
    std::string ephcmd;    // "i_ephcmd"
    std::string obscmd;    // "i_obscmd"
    std::string atmcmd;    // "i_atmcmd"
    std::string debugcmd;  // "o_debugcmd"
    std::string reqcmd;    // "i_vrscmd": request frames arrive here
    std::string rescmd;    // "o_vrscmd": reply frames are published here
    double mindist = 2000.0;
    std::map<std::string, t_vstaInfo> stations;
};

class VrsManager {
public:
    void s_openUrl(const std::string& url);
    void s_inputJsonConf(const std::string& text) { m_channel.m_input(text); }
    // Applies a changed document; nothing when none arrived since the last call.
    void s_alterConf(VrsEngine* engine);
    // The channel commands stand in the document's "vrs" section, "stalist" at
    // the top level; a missing "o_debugcmd" is empty.
    static t_vrsConnInfo s_parseJson(const std::string& text);
    void s_updateInput(VrsEngine* engine, t_vrsConnInfo& next, t_vrsConnInfo& cur);
    void s_updateRnxs(VrsEngine* engine, t_vrsConnInfo& next, t_vrsConnInfo& cur);

    // The configuration applied last (read it on the configuration thread).
    const t_vrsConnInfo& m_current() const { return m_cur; }
    void m_stop() { m_channel.m_stop(); }
    RegionConfChannel& m_getChannel() { return m_channel; }
    // Documents refused as unusable.
    long m_refused = 0;

private:
    RegionConfChannel m_channel;
    t_vrsConnInfo m_cur;
};

}  // namespace felmar
