// The process's thread pool as a device counts it: a forked child sets its pool up the way a
// service's main() does, then measures how many calls its pool serves at once.

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace {

constexpr transaction_code_t kMeet = 1;  // int32 parties -> the most calls seen in flight at once

// The service's side of kMeet: a call waits (a short while at most) until `parties` calls are
// in flight together, so concurrent calls meet only if the pool serves them at once.
struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    int most = 0;
};

Meeting gMeeting;

binder_status_t onTransact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    if (code != kMeet) return STATUS_UNKNOWN_TRANSACTION;
    int32_t parties = 0;
    if (binder_status_t status = AParcel_readInt32(in, &parties); status != STATUS_OK) {
        return status;
    }
    std::unique_lock lock(gMeeting.mutex);
    gMeeting.most = std::max(gMeeting.most, ++gMeeting.inFlight);
    gMeeting.changed.notify_all();
    gMeeting.changed.wait_for(lock, std::chrono::milliseconds(300),
                              [&] { return gMeeting.most >= parties; });
    const int32_t most = gMeeting.most;
    --gMeeting.inFlight;
    return AParcel_writeInt32(out, most);
}

const AIBinder_Class* meetingClass() {
    static const AIBinder_Class* clazz = AIBinder_Class_define(
            "test.platform.IMeeting", [](void*) -> void* { return nullptr; }, [](void*) {},
            onTransact);
    return clazz;
}

int32_t meet(AIBinder* remote, int32_t parties) {
    AParcel* in = nullptr;
    if (AIBinder_prepareTransaction(remote, &in) != STATUS_OK) return -1;
    AParcel_writeInt32(in, parties);
    AParcel* out = nullptr;
    if (AIBinder_transact(remote, kMeet, &in, &out, 0) != STATUS_OK) return -1;
    int32_t most = -1;
    AParcel_readInt32(out, &most);
    AParcel_delete(out);
    return most;
}

// In the child: `parties` calls at once to its own pool, each over a connection of its own (the
// calls of one peer are held to its share of the pool, which would hide the pool's size).
int32_t meetOverOwnConnections(int32_t parties) {
    {
        std::lock_guard lock(gMeeting.mutex);
        gMeeting.most = 0;
    }
    binder_host::Context* callers = binder_host::Context_new();
    std::vector<AIBinder*> remotes;
    for (int32_t i = 0; i < parties; ++i) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
        binder_host::Context_connect(binder_host::processContext(), fds[0],
                                     AIBinder_new(meetingClass(), nullptr));
        AIBinder* remote = binder_host::Connection_getRoot(
                binder_host::Context_connect(callers, fds[1], nullptr));
        if (remote == nullptr) return -1;
        AIBinder_associateClass(remote, meetingClass());
        remotes.push_back(remote);
    }
    std::vector<int32_t> answers(remotes.size(), -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < remotes.size(); ++i) {
        threads.emplace_back([&, i] { answers[i] = meet(remotes[i], parties); });
    }
    for (auto& thread : threads) thread.join();
    for (AIBinder* remote : remotes) AIBinder_decStrong(remote);
    binder_host::Context_delete(callers);
    return *std::max_element(answers.begin(), answers.end());
}

// A child that sets its pool up with setUp and then serves with serve (which never returns);
// asked, a thread of its own meets the child's pool.
class ServingChild {
  public:
    ServingChild(const std::function<void()>& setUp, const std::function<void()>& serve) {
        int requests[2];
        int answers[2];
        if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setUp();
            std::thread([in = requests[0], out = answers[1]] {
                int32_t parties = 0;
                while (read(in, &parties, sizeof parties) == sizeof parties) {
                    const int32_t most = meetOverOwnConnections(parties);
                    if (write(out, &most, sizeof most) != sizeof most) break;
                }
                _exit(1);
            }).detach();
            serve();
            _exit(1);
        }
        close(requests[0]);
        close(answers[1]);
        requests_ = requests[1];
        answers_ = answers[0];
    }
    ~ServingChild() {
        if (requests_ >= 0) close(requests_);
        if (answers_ >= 0) close(answers_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ServingChild(const ServingChild&) = delete;
    ServingChild& operator=(const ServingChild&) = delete;

    bool started() const { return pid_ > 0; }

    // Makes `parties` calls at once; the most calls the child served together, or -1.
    int mostServedAtOnce(int32_t parties) {
        int32_t most = -1;
        if (write(requests_, &parties, sizeof parties) != sizeof parties) return -1;
        if (read(answers_, &most, sizeof most) != sizeof most) return -1;
        return most;
    }

  private:
    pid_t pid_ = -1;
    int requests_ = -1;
    int answers_ = -1;
};

struct PoolCase {
    const char* name;
    std::function<void()> setUp;
    int expected;  // calls served at once out of three
};

void PrintTo(const PoolCase& poolCase, std::ostream* out) {
    *out << poolCase.name;
}

class ThreadPoolCounting : public testing::TestWithParam<PoolCase> {};

// Every case joins the pool at the end of main(), as services do.
TEST_P(ThreadPoolCounting, JoinedThreadServesBesidesThoseThePoolStarts) {
    ServingChild child(GetParam().setUp, [] { ABinderProcess_joinThreadPool(); });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.mostServedAtOnce(3), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
        Cases, ThreadPoolCounting,
        testing::Values(
                // The device's sample services: one transaction at a time, on the joined thread.
                PoolCase{"ZeroThenJoinServesOnTheJoinedThreadAlone",
                         [] { ABinderProcess_setThreadPoolMaxThreadCount(0); }, 1},
                // A started pool has its first thread even at 0.
                PoolCase{"ZeroStartedHasOneThreadBesidesTheJoined",
                         [] {
                             ABinderProcess_setThreadPoolMaxThreadCount(0);
                             ABinderProcess_startThreadPool();
                         },
                         2},
                PoolCase{"TwoThenJoinServesThreeAtOnce",
                         [] { ABinderProcess_setThreadPoolMaxThreadCount(2); }, 3},
                // Lowered after the start: no thread beyond the one already started.
                PoolCase{"LoweredAfterTheStartBoundsThreadsNotYetStarted",
                         [] {
                             ABinderProcess_setThreadPoolMaxThreadCount(4);
                             ABinderProcess_startThreadPool();
                             ABinderProcess_setThreadPoolMaxThreadCount(1);
                         },
                         2}),
        [](const testing::TestParamInfo<PoolCase>& info) { return info.param.name; });

// A single-threaded event loop: the polled descriptor wakes it, and it serves every call on
// its own thread, one at a time, with no pool started.
TEST(ThreadPoolPolling, EventLoopServesOnItsOwnThread) {
    ServingChild child([] { ABinderProcess_setThreadPoolMaxThreadCount(0); },
                       [] {
                           int fd = -1;
                           if (ABinderProcess_setupPolling(&fd) != STATUS_OK || fd < 0) return;
                           if (ABinderProcess_isThreadPoolStarted()) return;
                           for (;;) {
                               pollfd ready{fd, POLLIN, 0};
                               if (poll(&ready, 1, -1) < 0) return;
                               if (ABinderProcess_handlePolledCommands() != STATUS_OK) return;
                           }
                       });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.mostServedAtOnce(3), 1);
    EXPECT_EQ(child.mostServedAtOnce(1), 1);
    EXPECT_EQ(ABinderProcess_setupPolling(nullptr), STATUS_UNEXPECTED_NULL);
}

TEST(ThreadPoolState, StartedOnlyByStartAndResizableAfter) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (ABinderProcess_isThreadPoolStarted()) _exit(10);
        ABinderProcess_startThreadPool();
        ABinderProcess_startThreadPool();  // a second start changes nothing
        if (!ABinderProcess_isThreadPoolStarted()) _exit(11);
        _exit(ABinderProcess_setThreadPoolMaxThreadCount(4) ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
