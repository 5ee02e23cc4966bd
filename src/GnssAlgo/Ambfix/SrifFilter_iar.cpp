/*
 * Runs the ambiguity resolution of an epoch on top of the float estimate. The estimate hook calls
 * the base filter, then resolve_after_estimate picks the raw or the ionosphere-free path, and that
 * path goes from the wider lanes down to N1, asking m_makeRecord for the corrections of each kind.
 * Both paths hold a SavedInfs for their whole run, so the steps may change the information array
 * and the float one still comes back. The reference satellites travel from step to step in refsat.
 */
#include "GnssAlgo/Ambfix/SrifFilter_iar.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Logtrace.h"
#include "Models/UpdAdapter.h"

namespace felmar {

namespace {

const Upd_ambconfig& section_of(const char* kind) {
    const Deploy& d = settings();
    if (std::strcmp(kind, "ewl") == 0) return d.amb_ewl;
    if (std::strcmp(kind, "wl") == 0) return d.amb_wl;
    return d.amb_n1;
}

}  // namespace

namespace ambfix {

// The size is taken once, so the destructor writes back the same block, stored by columns: with n
// = 12 that is 156 values, row 3 of column 2 at index 27. The estimates are not in the copy, so a
// fixed solution survives the restore.
SavedInfs::SavedInfs(SrifFilter& f) : m_f(f), m_n(f.imtx) {
    m_copy.resize(static_cast<size_t>(m_n) * (m_n + 1));
    for (int c = 0; c <= m_n; c++)
        for (int r = 0; r < m_n; r++) m_copy[static_cast<size_t>(c) * m_n + r] = f.infs(r, c);
}

SavedInfs::~SavedInfs() {
    for (int c = 0; c <= m_n; c++)
        for (int r = 0; r < m_n; r++) m_f.infs(r, c) = m_copy[static_cast<size_t>(c) * m_n + r];
}

void resolve_if_kinds(SrifFilter* f, const RecordMaker& record) {
    const Deploy& d = settings();
    SavedInfs saved(*f);
    // -1 means no reference yet. One array serves both steps, so N1 starts from the reference the
    // wide lane left.
    int refsat[MAXSYS] = {-1, -1, -1, -1, -1, -1, -1};
    if (std::strstr(d.obscomb, "AFIF") && d.amb_wl.resolution) {
        std::unique_ptr<Updc> rec = record("wl");
        SrifAmbfix_if::s_if_resolve_wl(f, rec.get(), refsat);
    }
    if (d.amb_n1.resolution) {
        std::unique_ptr<Updc> rec = record("n1");
        SrifAmbfix_if::s_if_resolve_n1(f, rec.get(), refsat);
    }
}

void resolve_raw_kinds(SrifFilter* f, const RecordMaker& record) {
    const Deploy& d = settings();
    const bool n1 = std::strstr(d.amb_n1.amb_type, "raw") != nullptr;
    SavedInfs saved(*f);
    int refsat[MAXSYS] = {-1, -1, -1, -1, -1, -1, -1};
    for (const char* kind : {"ewl", "wl"}) {
        const Upd_ambconfig& sec = section_of(kind);
        if (!sec.resolution) continue;
        std::unique_ptr<Updc> rec = record(kind);
        // A type containing "mw" skips the search on the filter's own ambiguities.
        if (!std::strstr(sec.amb_type, "mw")) SrifAmbfix_raw::s_raw_resolve_wl(kind, f, rec.get(), refsat);
    }
    if (d.amb_n1.resolution) {
        std::unique_ptr<Updc> rec = record("n1");
        if (n1)
            SrifAmbfix_raw::s_raw_resolve_n1(f, rec.get(), refsat);
        else
            SrifAmbfix_raw::s_raw_resolve_NL(f, rec.get(), refsat);
    }
}

void resolve_after_estimate(SrifFilter& f) {
    // No float solution this epoch: nothing to fix.
    if (f.m_soltype == 0 || !f.m_infs || f.imtx < 1) return;
    // Partial fixing can search many subsets: its cost per epoch is traced.
    const long long n0 = SrifAmbfix_raw::s_nsearch.load(std::memory_order_relaxed);
    const auto t0 = std::chrono::steady_clock::now();
    f.m_searchCand = f.m_searchFixed = 0;
    if (std::strstr(settings().obscomb, "RAW"))
        f.v_resolve_raw();
    else
        f.v_resolve_if();
    // Epochs without candidates stay out of the statistics, which also keeps the division defined.
    // m_fixShare is a sum of shares: 6 fixed of 8 adds 0.75.
    if (f.m_searchCand > 0) {
        f.m_arEpochs++;
        f.m_fixShare += static_cast<double>(f.m_searchFixed) / f.m_searchCand;
        if (f.m_searchFixed == f.m_searchCand)
            f.m_fullFixed++;
        else if (f.m_searchFixed > 0)
            f.m_partFixed++;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    Logtrace::m_logTrace(2, "[%s,%d]:[%d %8.1lf] ambiguity resolution searches %lld time %.3lf ms\n",
                         "v_onFilterEstimate", __LINE__, f.m_mjd, f.m_sod,
                         SrifAmbfix_raw::s_nsearch.load(std::memory_order_relaxed) - n0, ms);
}

}  // namespace ambfix

Updc* SrifFilter_iar::m_makeRecord(const char* kind) {
    const Deploy& d = settings();
    const Upd_ambconfig& sec = section_of(kind);
    // osb_switch wins over the section's upd_switch. With a switch on but no store, the record
    // comes back as constructed, not null; the caller owns it.
    if (d.osb_switch) {
        auto* rec = new Upd_bias();
        if (m_updstore) m_updstore->m_inquireBias(m_mjd, m_sod, *rec);
        return rec;
    }
    if (sec.upd_switch) {
        auto* rec = new Upd_comb();
        if (m_updstore) m_updstore->m_inquireComb(m_mjd, m_sod, sec.upd_type, kind, *rec);
        return rec;
    }
    return nullptr;
}

void SrifFilter_iar::v_onFilterEstimate() {
    // The base estimate must come first, since resolve_after_estimate returns at once while
    // m_soltype is 0.
    SrifFilter::v_onFilterEstimate();
    ambfix::resolve_after_estimate(*this);
}

void SrifFilter_iar::v_resolve_if() {
    ambfix::resolve_if_kinds(this, [this](const char* kind) { return std::unique_ptr<Updc>(m_makeRecord(kind)); });
}

void SrifFilter_iar::v_resolve_raw() {
    ambfix::resolve_raw_kinds(this, [this](const char* kind) { return std::unique_ptr<Updc>(m_makeRecord(kind)); });
}

}  // namespace felmar
