#pragma once
// Plug-in types of the tests: "test.rec" records how often each id was
// configured, with what, and whether it was released; "test.src" serves rows
// through FillJsonStatus and ids through GetValue; "test.ctrl" counts restarts.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "MyProj/wrapper/SuperValue.h"
#include "plg/plgbase/PlgLoader.h"

namespace utilstest {

struct RecState {
  int confs = 0;
  bool released = false;
  std::string lastConf;
};
RecState Rec(const std::string& id);
void ResetRecs();
// Applies one item or a list as a configuration file would.
plgbase::ApplyResult Apply(const std::string& json);
// A JSON value from text (none when it does not parse).
wrapper::SuperValue J(const std::string& text);

// What "test.src" answers (rows as JSON text, ids as text); fill false means it refuses.
void SetSource(const std::string& rowsJson, const std::string& ids, bool fill = true);
extern std::atomic<int> gRestarts;

}  // namespace utilstest
