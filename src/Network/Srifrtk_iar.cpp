/*
 * Runs the float estimate before the shared resolution step, and gives both resolvers a lookup
 * that returns null for any name, so they get no correction records.
 */
#include "Network/Srifrtk_iar.h"

#include <memory>

#include "GnssAlgo/Ambfix/SrifFilter_iar.h"
#include "Models/UpdAdapter.h"

namespace felmar {

namespace {

std::unique_ptr<Updc> no_record(const char*) { return nullptr; }

}  // namespace

void Srifrtk_iar::v_onFilterEstimate() {
    SrifFilter::v_onFilterEstimate();
    ambfix::resolve_after_estimate(*this);
}

void Srifrtk_iar::v_resolve_if() { ambfix::resolve_if_kinds(this, &no_record); }

void Srifrtk_iar::v_resolve_raw() { ambfix::resolve_raw_kinds(this, &no_record); }

}  // namespace felmar
