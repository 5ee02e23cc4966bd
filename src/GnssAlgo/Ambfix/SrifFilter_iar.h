// The undifferenced filter with integer ambiguity resolution: after the
// float estimate of each epoch it fixes what it can and leaves the fixed
// solution in the estimates for the epoch's outputs. The information array
// it carries on is the float one; fixes never become lasting constraints.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "GnssAlgo/Ambfix/SrifAmbfix_if.h"
#include "GnssAlgo/Ambfix/SrifAmbfix_raw.h"
#include "GnssAlgo/SrifFilter.h"

namespace felmar {

class UpdAdapter;
class Updc;

namespace ambfix {

// The first n rows of the n + 1 columns of a filter's information array,
// put back when the copy goes: fixes never outlive their epoch.
class SavedInfs {
public:
    explicit SavedInfs(SrifFilter& f);
    ~SavedInfs();
    SavedInfs(const SavedInfs&) = delete;
    SavedInfs& operator=(const SavedInfs&) = delete;

private:
    SrifFilter& m_f;
    int m_n;
    std::vector<double> m_copy;
};

// The correction record of a kind ("ewl", "wl", "n1"), or null for none.
using RecordMaker = std::function<std::unique_ptr<Updc>(const char* kind)>;

// One epoch's fixing kind by kind as the ambiguity settings switch them on,
// the information array saved before and put back after.
void resolve_if_kinds(SrifFilter* f, const RecordMaker& record);
void resolve_raw_kinds(SrifFilter* f, const RecordMaker& record);
// After the float estimate: v_resolve_raw or v_resolve_if as "obscomb"
// asks, with the searches and time of the epoch in the trace.
void resolve_after_estimate(SrifFilter& f);

}  // namespace ambfix

class SrifFilter_iar : public SrifFilter, public SrifAmbfix_if, public SrifAmbfix_raw {
public:
    using SrifFilter::SrifFilter;
    ~SrifFilter_iar() override = default;

    void v_onFilterEstimate() override;
    void v_resolve_raw() override;
    void v_resolve_if() override;

    // The run's phase-delay store (not owned); without it every step runs
    // without a correction record.
    UpdAdapter* m_updstore = nullptr;

private:
    // The correction record of a kind ("ewl", "wl", "n1"), or null.
    Updc* m_makeRecord(const char* kind);
};

}  // namespace felmar
