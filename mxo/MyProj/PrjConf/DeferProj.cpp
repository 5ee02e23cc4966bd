/*
 * Runs the two shutdown steps in order, skipping the logger when there is none.
 */
#include "MyProj/PrjConf/DeferProj.h"

#include "proj/AppLogger.h"
#include "utils/Panic.h"

namespace PrjConf {

void DeferProj() {
  utils::DeferFatalRec();
  if (auto lg = proj::AppLogger()) lg->Close();
}

}  // namespace PrjConf
