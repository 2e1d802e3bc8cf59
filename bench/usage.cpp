/*
 * Reads how much CPU time, switching, migration and processor idling has added up, so that two
 * readings around a block of calls can be subtracted. ownUsage and peerUsage differ in where the
 * process-wide figures come from: getrusage here, or a reply over fd from the thread that
 * startUsageReporter runs in the peer. Both then go through fill, which adds what /proc tells of
 * the process's threads and /sys of the machine's processors. perCall turns two readings into
 * figures per call.
 */
#include "usage.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace fingerprint_bench {
namespace {

std::atomic<uint64_t> gWrappedCalls{0};

// What a peer sends back: its getrusage and its wrapped calls.
struct UsageWire {
    // Crosses the channel as raw bytes, so both ends must agree on this layout; five doubles make
    // 40 bytes without padding.
    double userUs;
    double systemUs;
    double voluntarySwitches;
    double involuntarySwitches;
    double wrappedCalls;
};

double microseconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_usec);
}

bool rusageOf(UsageWire* wire) {
    rusage self{};
    // RUSAGE_SELF covers the calling process alone, which is why a peer has to answer for itself.
    if (getrusage(RUSAGE_SELF, &self) != 0) return false;
    *wire = {microseconds(self.ru_utime), microseconds(self.ru_stime),
             static_cast<double>(self.ru_nvcsw), static_cast<double>(self.ru_nivcsw),
             static_cast<double>(gWrappedCalls.load(std::memory_order_relaxed))};
    return true;
}

// A "name : value" line of /proc/<pid>/task/<tid>/sched.
double schedField(const std::string& text, const char* name) {
    const size_t at = text.find(name);
    // Also the way out for the empty text of an unreadable file: the figure is then 0.
    if (at == std::string::npos) return 0;
    const size_t colon = text.find(':', at);
    return colon == std::string::npos ? 0 : std::strtod(text.c_str() + colon + 1, nullptr);
}

std::string readFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return {};
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
    return text;
}

// Migrations and runtime per thread, from the scheduler's own counts.
void addThreads(pid_t pid, Usage* usage) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string sched = readFile(tasks + "/" + entry->d_name + "/sched");
        const int thread = std::atoi(entry->d_name);
        usage->threadMigrations[thread] = schedField(sched, "se.nr_migrations");
        // Milliseconds in the file.
        usage->threadRuntimeUs[thread] = schedField(sched, "se.sum_exec_runtime") * 1e3;
        // The processor is the 39th field of stat, the 37th after the command's parenthesis.
        const std::string stat = readFile(tasks + "/" + entry->d_name + "/stat");
        // The command may itself hold spaces and parentheses, so only the last ')' surely ends it.
        const size_t close = stat.rfind(')');
        if (close != std::string::npos) {
            const char* at = stat.c_str() + close + 1;
            // at starts on the blank before field 3, and each step moves it to the blank before
            // the next field; after 36 steps it stands before field 39 (3 + 36).
            for (int field = 0; field < 36 && *at != '\0'; ++field) {
                at = std::strchr(at + 1, ' ');
                if (at == nullptr) break;
            }
            if (at != nullptr) usage->threadCpu[thread] = std::atoi(at + 1);
        }
    }
    closedir(dir);
}

// Halts from the idle states' own counts: every state but the polling one stops the processor.
void addHalts(Usage* usage) {
    for (int cpu = 0;; ++cpu) {
        const std::string idle = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpuidle";
        DIR* dir = opendir(idle.c_str());
        if (dir == nullptr) {
            // A processor without idle states is passed over; the first number without a processor
            // directory ends the search.
            if (access(("/sys/devices/system/cpu/cpu" + std::to_string(cpu)).c_str(), F_OK) != 0) {
                return;
            }
            continue;
        }
        while (const dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "state", 5) != 0) continue;
            const std::string state = idle + "/" + entry->d_name;
            if (readFile(state + "/name").rfind("POLL", 0) == 0) continue;
            usage->halts[cpu] += std::strtod(readFile(state + "/usage").c_str(), nullptr);
            usage->haltedUs[cpu] += std::strtod(readFile(state + "/time").c_str(), nullptr);
        }
        closedir(dir);
    }
}

// Starts from an empty Usage because addHalts adds to what is there; a reused one would count
// twice. The parts are read one after another, not at one instant.
void fill(const UsageWire& wire, pid_t pid, Usage* usage) {
    *usage = {};
    usage->userUs = wire.userUs;
    usage->systemUs = wire.systemUs;
    usage->voluntarySwitches = wire.voluntarySwitches;
    usage->involuntarySwitches = wire.involuntarySwitches;
    usage->wrappedCalls = wire.wrappedCalls;
    addThreads(pid, usage);
    addHalts(usage);
}

}  // namespace

// busiestCpu keeps the left side's value, since processor numbers have no meaningful sum.
UsagePerCall& UsagePerCall::operator+=(const UsagePerCall& other) {
    userUs += other.userUs;
    systemUs += other.systemUs;
    voluntarySwitches += other.voluntarySwitches;
    involuntarySwitches += other.involuntarySwitches;
    migrations += other.migrations;
    wrappedCalls += other.wrappedCalls;
    threadsRan += other.threadsRan;
    halts += other.halts;
    haltedUs += other.haltedUs;
    allHalts += other.allHalts;
    return *this;
}

UsagePerCall perCall(const Usage& before, const Usage& after, double calls) {
    UsagePerCall result;
    result.userUs = (after.userUs - before.userUs) / calls;
    result.systemUs = (after.systemUs - before.systemUs) / calls;
    result.voluntarySwitches = (after.voluntarySwitches - before.voluntarySwitches) / calls;
    result.involuntarySwitches = (after.involuntarySwitches - before.involuntarySwitches) / calls;
    for (const auto& [thread, migrations] : after.threadMigrations) {
        const auto earlier = before.threadMigrations.find(thread);
        if (earlier != before.threadMigrations.end()) {
            result.migrations += (migrations - earlier->second) / calls;
        }
    }
    result.wrappedCalls = (after.wrappedCalls - before.wrappedCalls) / calls;
    double total = 0;
    std::map<int, double> ran;
    for (const auto& [thread, runtime] : after.threadRuntimeUs) {
        // A thread first seen in after enters with its whole runtime, whereas the migrations above
        // leave it out.
        const auto earlier = before.threadRuntimeUs.find(thread);
        const double delta =
                runtime - (earlier == before.threadRuntimeUs.end() ? 0 : earlier->second);
        ran[thread] = delta;
        total += delta;
    }
    double most = 0;
    for (const auto& [thread, delta] : ran) {
        // Of 800, 150 and 50 microseconds, 1000 in total, the first two reach the tenth (100) and
        // count. Without total > 0, a block in which nothing ran would count its threads, as 0 >=
        // 0.
        if (total > 0 && delta >= total / 10) result.threadsRan += 1;
        const auto cpu = after.threadCpu.find(thread);
        // most starts at 0, so a thread that did not run is not chosen; if none ran, busiestCpu
        // stays -1, which matches no processor below.
        if (delta > most && cpu != after.threadCpu.end()) {
            most = delta;
            result.busiestCpu = cpu->second;
        }
    }
    for (const auto& [cpu, halts] : after.halts) {
        const auto earlier = before.halts.find(cpu);
        if (earlier == before.halts.end()) continue;
        result.allHalts += (halts - earlier->second) / calls;
        if (cpu == result.busiestCpu) {
            result.halts = (halts - earlier->second) / calls;
            // at finds its entry in readings made by fill, because addHalts enters a processor in
            // both maps together.
            result.haltedUs = (after.haltedUs.at(cpu) - before.haltedUs.at(cpu)) / calls;
        }
    }
    return result;
}

bool ownUsage(Usage* usage) {
    UsageWire wire{};
    if (!rusageOf(&wire)) return false;
    fill(wire, getpid(), usage);
    return true;
}

void startUsageReporter(int fd) {
    // Detached, as it may sit in read for the rest of the process. It ends at end of file, on an
    // error or after an incomplete reply, and does not close fd.
    std::thread([fd] {
        char request;
        for (;;) {
            const ssize_t got = ::read(fd, &request, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got != 1) return;
            UsageWire wire{};
            if (!rusageOf(&wire) || ::write(fd, &wire, sizeof wire) != sizeof wire) return;
        }
    }).detach();
}

// Replies bear no mark of their request, so callers that share an fd must take turns. usage is
// left untouched on failure.
bool peerUsage(int fd, pid_t pid, Usage* usage) {
    const char request = 'u';
    UsageWire wire{};
    if (::write(fd, &request, 1) != 1) return false;
    // A stream may deliver the 40 bytes in pieces, say 24 and then 16, so at and left carry on
    // until the struct is full.
    auto* at = reinterpret_cast<char*>(&wire);
    size_t left = sizeof wire;
    while (left > 0) {
        const ssize_t got = ::read(fd, at, left);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        left -= static_cast<size_t>(got);
    }
    fill(wire, pid, usage);
    return true;
}

uint64_t wrappedCalls() {
    return gWrappedCalls.load(std::memory_order_relaxed);
}

void countWrappedCall() {
    gWrappedCalls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace fingerprint_bench
