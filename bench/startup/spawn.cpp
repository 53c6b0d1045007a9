// SPDX-License-Identifier: Apache-2.0
// Starts one process and times it from outside: the moment just before the
// process is made (CLOCK_MONOTONIC, the clock of the JVM's System.nanoTime on
// Linux) is handed to it by replacing the text @T0@ in its arguments, so that
// the process can tell how long after its own start a point of its code was
// reached. When it has exited, prints its standard output as it came, then
//   spawn  WALL_NS  USER_NS  SYS_NS  STATUS
// (the wall time from before its start to its exit, and the CPU time of it
// and all its threads). Exits 1 when the process could not be run or did
// not exit with 0.
//
//   startup-spawn PROGRAM [ARG...]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

int64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t nanos(const timeval &t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_usec) * 1000;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    int out[2];
    if (pipe(out) != 0) {
        std::perror("pipe");
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);

    // The arguments are written out before the clock is read: the value
    // takes the place of a placeholder of the same width.
    const std::string placeholder = "@T0@";
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<size_t> marked;
    for (size_t i = 0; i < args.size(); i++) {
        size_t at = args[i].find(placeholder);
        if (at != std::string::npos) {
            args[i].replace(at, placeholder.size(), std::string(20, '0'));
            marked.push_back(i);
        }
    }
    std::vector<char *> pointers;
    for (std::string &arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    const int64_t start = monotonicNanos();
    char digits[21];
    std::snprintf(digits, sizeof digits, "%020lld", static_cast<long long>(start));
    for (size_t i : marked) {
        size_t at = args[i].find(std::string(20, '0'));
        std::memcpy(args[i].data() + at, digits, 20);
    }
    pid_t child = 0;
    int failed = posix_spawnp(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
    close(out[1]);
    if (failed != 0) {
        std::fprintf(stderr, "cannot run %s: %s\n", pointers[0], std::strerror(failed));
        return 1;
    }
    std::string output;
    char buffer[65536];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) output.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
    }
    const int64_t wall = monotonicNanos() - start;
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::printf("spawn\t%lld\t%lld\t%lld\t%d\n", static_cast<long long>(wall),
                static_cast<long long>(nanos(usage.ru_utime)), static_cast<long long>(nanos(usage.ru_stime)),
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
