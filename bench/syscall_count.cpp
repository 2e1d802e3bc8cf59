/*
 * Counts the system calls that processes make while some work runs, by attaching one strace to
 * each and reading the summary tables they leave in a temporary directory. countSystemCalls is a
 * single pass: spawn the tracers, wait until they hold their targets' threads, run the work,
 * interrupt and reap the tracers, then parse. countPerCall makes two such passes, one with empty
 * work and one with the calls, and divides the difference.
 */
#include "syscall_count.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fingerprint_bench {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";
constexpr auto kAttachTimeout = std::chrono::seconds(10);

// Whether every thread of pid has tracer as its tracer.
bool tracedBy(pid_t pid, pid_t tracer) {
    // Checks the threads one by one, because work begun before strace holds them all would lose
    // calls.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return false;
    bool all = true;
    int seen = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        pid_t found = 0;
        while (std::getline(status, line)) {
            // Skips the 10 characters of "TracerPid:"; atoi passes over the blank after it. An
            // untraced thread gives 0, and so does one that ended before its file was opened,
            // which makes the caller look again.
            if (line.rfind("TracerPid:", 0) == 0) found = std::atoi(line.c_str() + 10);
        }
        all = all && found == tracer;
        ++seen;
    }
    closedir(dir);
    // all starts true, so a directory without threads must not pass.
    return all && seen > 0;
}

// An empty file is a process that made no system call.
bool parse(const std::string& path, SyscallCount* count) {
    std::ifstream file(path);
    if (!file) return false;
    std::string line;
    *count = {};
    bool table = false;  // past the header's rule
    while (std::getline(file, line)) {
        if (line.rfind("------", 0) == 0) {
            table = true;
            continue;
        }
        if (!table) continue;
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        // % time, seconds, usecs/call, calls, [errors,] syscall
        if (words.size() < 5) continue;
        // The errors column is blank for a system call that never failed, so its row has 5 or 6
        // words; calls stays at index 3 and the name is taken from the back.
        const double calls = std::strtod(words[3].c_str(), nullptr);
        if (words.back() == "total") {
            count->total = calls;
        } else {
            count->byName.emplace_back(words.back(), calls);
        }
    }
    std::sort(count->byName.begin(), count->byName.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    return true;
}

}  // namespace

bool canCountSystemCalls() {
    return access(kStrace, X_OK) == 0;
}

bool countSystemCalls(const std::vector<pid_t>& pids, const std::function<bool()>& work,
                      std::vector<SyscallCount>* counts) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char directory[] = "/tmp/fingerprint_bench_strace.XXXXXX";
    if (mkdtemp(directory) == nullptr) return false;
    std::vector<pid_t> tracers;
    std::vector<std::string> outputs;
    bool ok = true;
    for (pid_t pid : pids) {
        const std::string output = std::string(directory) + "/" + std::to_string(pid);
        const std::string target = std::to_string(pid);
        const char* argv[] = {kStrace,        "-c", "-f",           "-qq",  "-o",
                              output.c_str(), "-p", target.c_str(), nullptr};
        pid_t tracer = -1;
        if (posix_spawn(&tracer, kStrace, nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            ok = false;
            break;
        }
        tracers.push_back(tracer);
        outputs.push_back(output);
    }
    // One deadline for all tracers together, not 10 seconds each.
    const auto deadline = std::chrono::steady_clock::now() + kAttachTimeout;
    // In the order given, the caller's own process last: once it is traced, it stops looking.
    for (size_t i = 0; ok && i < tracers.size(); ++i) {
        while (!tracedBy(pids[i], tracers[i])) {
            if (std::chrono::steady_clock::now() > deadline) {
                ok = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Work is skipped if a tracer failed to start or attach, but those that did start are still
    // stopped below.
    ok = ok && work();
    for (pid_t tracer : tracers) {
        // On SIGINT strace detaches and writes its summary; the table is complete only after it
        // exits, so waitpid has to come before parse.
        kill(tracer, SIGINT);
        int status;
        while (waitpid(tracer, &status, 0) < 0 && errno == EINTR) {
        }
    }
    counts->assign(pids.size(), {});
    for (size_t i = 0; i < outputs.size(); ++i) {
        // After a failure the remaining files are not parsed, yet each is still unlinked, since
        // rmdir needs an empty directory.
        ok = ok && parse(outputs[i], &(*counts)[i]);
        ::unlink(outputs[i].c_str());
    }
    ::rmdir(directory);
    return ok && outputs.size() == pids.size();
}

bool countPerCall(const std::vector<pid_t>& pids, const std::function<bool()>& call, int calls,
                  std::vector<SyscallCount>* perCall) {
    std::vector<SyscallCount> idle;
    std::vector<SyscallCount> busy;
    const auto run = [&] {
        for (int i = 0; i < calls; ++i) {
            if (!call()) return false;
        }
        return true;
    };
    if (!countSystemCalls(
                pids, [] { return true; }, &idle) ||
        !countSystemCalls(pids, run, &busy)) {
        return false;
    }
    perCall->assign(pids.size(), {});
    for (size_t i = 0; i < pids.size(); ++i) {
        SyscallCount& result = (*perCall)[i];
        // With 100 calls, 320 system calls busy and 20 idle give (320 - 20) / 100 = 3.00. calls is
        // the divisor and must be above 0; if the idle pass made more, the result is held at 0.
        result.total = std::max(0.0, busy[i].total - idle[i].total) / calls;
        for (const auto& [name, made] : busy[i].byName) {
            // Stays 0 for a system call the idle pass did not make, so its whole count goes to the
            // calls.
            double before = 0;
            for (const auto& [idleName, idleMade] : idle[i].byName) {
                if (idleName == name) before = idleMade;
            }
            const double each = (made - before) / calls;
            if (each > 0) result.byName.emplace_back(name, each);
        }
    }
    return true;
}

std::string describe(const SyscallCount& count) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", count.total);
    std::string result = text;
    std::string parts;
    for (const auto& [name, made] : count.byName) {
        // Rare ones are left out here but stay in the total: ppoll 1.00 and futex 0.04 give "1.04
        // (ppoll 1.00)".
        if (made < 0.05) continue;
        std::snprintf(text, sizeof text, "%s%s %.2f", parts.empty() ? "" : " ", name.c_str(), made);
        parts += text;
    }
    return parts.empty() ? result : result + " (" + parts + ")";
}

}  // namespace fingerprint_bench
