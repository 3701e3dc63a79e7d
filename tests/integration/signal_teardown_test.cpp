// Signals at a capturing host, while it streams and while it tears the driver
// down: the host's Ctrl-C at the process, and signals aimed at the driver's
// own threads (tgkill). The driver's threads keep every asynchronous signal
// blocked, so a signal meant for the host never lands on them (an unhandled
// SIGUSR1 there would end the process), and the capture must end cleanly
// within the channel's stop limit every time.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camsim/device.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The threads of `pid` other than its main thread: all of them the driver's
// (fennocap-host starts none of its own while capturing).
std::vector<pid_t> OtherThreads(pid_t pid) {
    std::vector<pid_t> threads;
    const std::string path = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* tasks = opendir(path.c_str())) {
        while (dirent* entry = readdir(tasks)) {
            const pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
            if (tid > 0 && tid != pid)
                threads.push_back(tid);
        }
        closedir(tasks);
    }
    return threads;
}

struct Outcome {
    bool exited = false;
    int status = -1;
    Clock::duration afterFirstSignal{};
    std::string output;
};

// Runs one capture; once its output holds `mark` and `delay` more has passed,
// sends SIGINT to the process (once, as a host's Ctrl-C would) and, for a
// while, SIGINT and SIGUSR1 to every other thread of it. Waits at most
// `limit` after the first signal.
Outcome CaptureUnderSignals(const std::string& arguments, const std::string& mark, Clock::duration delay,
                            Clock::duration limit) {
    Outcome outcome;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    const std::string command = std::string(FENNOCAP_HOST_PROGRAM) + " capture " + arguments;
    const char* argv[] = {"/bin/sh", "-c", nullptr, nullptr};
    const std::string exec = "exec " + command;
    argv[2] = exec.c_str();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return outcome;
    }
    const auto read = [&](int waitMs) {
        pollfd entry{pipeEnds[0], POLLIN, 0};
        if (poll(&entry, 1, waitMs) > 0) {
            char buffer[4096];
            const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (count > 0 && outcome.output.size() < 1000000)
                outcome.output.append(buffer, static_cast<std::size_t>(count));
        }
    };
    // Once reaped, the id may belong to another process: never signal it again.
    bool ended = false;
    const auto reaped = [&] {
        return ended || (ended = waitpid(pid, &outcome.status, WNOHANG) == pid);
    };

    const auto giveUp = Clock::now() + 60s;
    while (outcome.output.find(mark) == std::string::npos && Clock::now() < giveUp && !reaped())
        read(10);
    const auto marked = Clock::now();
    while (Clock::now() - marked < delay && !reaped())
        read(5);
    const auto firstSignal = Clock::now();
    bool gone = false;
    if (!reaped() && kill(pid, SIGINT) == 0) {
        // A storm at the driver's threads for half a second: streaming ones,
        // and ones being torn down.
        for (int round = 0; round < 50 && !(gone = reaped()); ++round) {
            for (pid_t tid : OtherThreads(pid)) {
                syscall(SYS_tgkill, pid, tid, round % 2 == 0 ? SIGUSR1 : SIGINT);
            }
            read(10);
        }
    } else {
        gone = reaped();
    }
    while (!gone && Clock::now() - firstSignal < limit) {
        read(20);
        gone = reaped();
    }
    outcome.afterFirstSignal = Clock::now() - firstSignal;
    if (!gone) {
        kill(pid, SIGKILL);
        waitpid(pid, &outcome.status, 0);
    }
    outcome.exited = gone;
    for (int i = 0; i < 100; ++i)
        read(0);
    close(pipeEnds[0]);
    return outcome;
}

TEST(SignalTeardown, CaptureEndsCleanlyUnderSignalsWhileStreamingAndDuringTeardown) {
    camsim::DeviceOptions options;
    options.user = "admin";
    options.password = "camsim-pass";
    camsim::Device device(camsim::Profile::LoadNamed("single-h264"), options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    const std::string arguments = "--address 127.0.0.1 --port " + std::to_string(device.HttpPort()) +
                                  " --user admin --password camsim-pass --seconds 2 --discard --json";
    // The channel's stop limit is twice the device time-out the driver sets
    // (7.5 s); the rest is the host's own wind-down.
    constexpr auto kLimit = 15s + 5s;

    std::mt19937 random(20261213);
    // After the first second's progress line the channel streams; the second
    // one is printed just before the host closes the stream and the driver.
    std::uniform_int_distribution<int> streaming(0, 700);
    std::uniform_int_distribution<int> teardown(0, 150);
    constexpr int kRounds = 10;
    const auto budget = Clock::now() + 150s;
    for (int round = 0; round < kRounds && Clock::now() < budget; ++round) {
        const bool duringTeardown = round % 2 == 1;
        const auto delay = std::chrono::milliseconds(duringTeardown ? teardown(random) : streaming(random));
        const std::string mark = duringTeardown ? "  2s " : "  1s ";
        SCOPED_TRACE("round " + std::to_string(round) + ", first signal " + std::to_string(delay.count()) +
                     " ms after \"" + mark + "\"");
        const Outcome outcome = CaptureUnderSignals(arguments, mark, delay, kLimit);
        ASSERT_TRUE(outcome.exited) << "still running " << kLimit.count() << " s after the first signal\n"
                                    << outcome.output;
        ASSERT_TRUE(WIFEXITED(outcome.status))
            << "ended by signal " << (WIFSIGNALED(outcome.status) ? WTERMSIG(outcome.status) : 0) << "\n"
            << outcome.output;
        EXPECT_EQ(WEXITSTATUS(outcome.status), 0) << outcome.output;
        EXPECT_NE(outcome.output.find("\"frames\": "), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("is offline. Channel was stopped"), std::string::npos) << outcome.output;
        EXPECT_LT(outcome.afterFirstSignal, kLimit);
    }
}

}  // namespace
