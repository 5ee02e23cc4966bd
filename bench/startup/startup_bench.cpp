// Start-up cost of each program: fork, exec and "ver".
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Spawns a program with the argument "ver", sends its output to /dev/null and waits for its exit,
// over and over, so that one iteration covers the whole life of one process.
extern char** environ;

namespace {

void RunVer(benchmark::State& state, const char* path) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char arg0[] = "prog";
    char arg1[] = "ver";
    char* argv[] = {arg0, arg1, nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, path, &fa, nullptr, argv, environ) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        int st = 0;
        // Waiting inside the loop puts the program's run and exit into the timing and leaves no
        // zombie behind.
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError("program failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
}

}  // namespace

BENCHMARK_CAPTURE(RunVer, felmar, FELMAR_BIN);
BENCHMARK_CAPTURE(RunVer, qrv_2dir, QRV2DIR_BIN);
BENCHMARK_CAPTURE(RunVer, gnsvert, GNSVERT_BIN);
BENCHMARK_CAPTURE(RunVer, trilattice, TRILATTICE_BIN);

BENCHMARK_MAIN();
