// The scratch folder of a fuzz target that reads or writes files: made once
// under TMPDIR (else /tmp) and removed however the target ends. An exit
// handler removes it at a normal end; a watcher process of its own session
// removes it when the target ends otherwise (libFuzzer leaves by _Exit on a
// signal, a timeout or a crash, which runs no exit handler).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

extern char **environ;

namespace fuzzscratch {

namespace detail {

// a shell that reads its standard input to its end, the end of every
// process holding the pipe's other side, then removes the folder
inline void watch(const std::string &dir)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_adddup2(&acts, fds[0], 0);
    posix_spawn_file_actions_addopen(&acts, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acts, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // out of the target's process group: whatever ends the group ends the target alone
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const char *argv[] = {"/bin/sh", "-c", "cat >/dev/null; exec rm -rf -- \"$1\"", "sh", dir.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", &acts, &attr, const_cast<char **>(argv), environ) != 0) close(fds[1]);
    posix_spawn_file_actions_destroy(&acts);
    posix_spawnattr_destroy(&attr);
    close(fds[0]);
    // fds[1] stays open, unseen by programs the target runs, until the target ends
}

}  // namespace detail

// The folder "NAME.XXXXXX" of this process, made at the first call.
inline const std::string &Folder(const char *name)
{
    static const std::string *dir = [name] {
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
        if (!mkdtemp(tmpl.data())) std::abort();
        const auto *made = new std::string(tmpl);  // still there for the exit handler
        detail::watch(*made);
        return made;
    }();
    static const bool removedAtExit = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
        });
        return true;
    }();
    (void)removedAtExit;
    return *dir;
}

}  // namespace fuzzscratch
