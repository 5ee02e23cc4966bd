#include "Config/Utils/RunOutputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace felmar {

namespace {

struct Output {
    std::string path, aside;  // aside: the earlier run's file, moved there
    bool existed = false, replaced = false;
    off_t size = 0;  // of the earlier file an appending run adds to
};

std::mutex g_lock;
std::vector<Output> g_outputs;

}  // namespace

void run_output_opening(const std::string& path, bool append) {
    std::lock_guard<std::mutex> lk(g_lock);
    for (const Output& o : g_outputs)
        if (o.path == path) return;  // opened again in this run: its first state is the one to go back to
    Output o;
    o.path = path;
    struct stat st;
    o.existed = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (o.existed) {
        o.size = st.st_size;
        if (!append) {
            o.aside = path + ".before-run~";
            o.replaced = true;
            // where it cannot be moved aside, the run writes over it and it is not put back
            if (std::rename(path.c_str(), o.aside.c_str()) != 0) o.aside.clear();
        }
    }
    g_outputs.push_back(o);
}

void run_outputs_undo() {
    std::lock_guard<std::mutex> lk(g_lock);
    for (const Output& o : g_outputs) {
        if (!o.aside.empty()) {
            std::rename(o.aside.c_str(), o.path.c_str());
        } else if (!o.existed) {
            std::remove(o.path.c_str());
        } else if (!o.replaced) {
            struct stat st;
            if (::stat(o.path.c_str(), &st) == 0 && st.st_size > o.size) (void)::truncate(o.path.c_str(), o.size);
        }
    }
    g_outputs.clear();
}

void run_outputs_keep() {
    std::lock_guard<std::mutex> lk(g_lock);
    for (const Output& o : g_outputs)
        if (!o.aside.empty()) std::remove(o.aside.c_str());
    g_outputs.clear();
}

}  // namespace felmar
