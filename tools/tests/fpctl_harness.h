#pragma once

// Runs fpctl and fingerprint-demo-service as separate processes, as a user would: a child with
// pipes on its standard streams, and a demo service in a registry directory of its own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace fpctl_test {

// Only guards against a hang; no test asserts how fast anything happens.
inline constexpr std::chrono::seconds kHangGuard{60};

struct Result {
    int exitCode = -1;  // negative: killed by that signal
    std::string out;
    std::string err;
};

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// A child process with pipes on stdin, stdout and stderr (or given descriptors).
class Child {
  public:
    Child(const std::vector<std::string>& argv, int outFd = -1) {
        signal(SIGPIPE, SIG_IGN);  // a child that stopped reading must not take the test down
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outFd >= 0 ? outFd : out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outFd >= 0 ? outFd : err[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
        closeFd(&in_);
        closeFd(&out_);
        closeFd(&err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    void write(const std::string& text) {
        size_t done = 0;
        while (in_ >= 0 && done < text.size()) {
            ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    void closeStdin() { closeFd(&in_); }

    // Reads output until stdout holds needle (true) or the output ends (false).
    bool readUntil(const std::string& needle) { return readUntil(needle, result_.out); }
    // The same for stderr.
    bool readErrUntil(const std::string& needle) { return readUntil(needle, result_.err); }
    // What stdout brought so far.
    const std::string& outSoFar() const { return result_.out; }

    // Closes stdin, reads everything and reaps the process.
    Result finish() {
        closeStdin();
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (pump(deadline)) {
        }
        if (out_ >= 0 || err_ >= 0) ::kill(pid_, SIGKILL);  // hung: the test fails on its output
        reap();
        return result_;
    }

    void kill(int signal) { ::kill(pid_, signal); }
    int reap() {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
            result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        pid_ = -1;
        return result_.exitCode;
    }

  private:
    bool readUntil(const std::string& needle, const std::string& stream) {
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (stream.find(needle) == std::string::npos) {
            if (!pump(deadline)) return stream.find(needle) != std::string::npos;
        }
        return true;
    }

    static void closeFd(int* fd) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }

    // One round of reading; false once both outputs ended or the guard ran out.
    bool pump(std::chrono::steady_clock::time_point deadline) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
        std::string* sinks[2] = {&result_.out, &result_.err};
        int* fdsOwned[2] = {&out_, &err_};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                closeFd(fdsOwned[i]);
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    Result result_;
};

inline Result fpctl(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {FPCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv);
    EXPECT_TRUE(child.started());
    child.write(input);
    return child.finish();
}

// A demo service (or another service program) in a registry directory of its own, set for
// every process the test starts.
class DemoService {
  public:
    explicit DemoService(const char* program = DEMO_SERVICE_PATH) {
        char root[] = "/tmp/fpctl-test-XXXXXX";
        if (mkdtemp(root) == nullptr) return;
        root_ = root;
        const std::string registry = root_ + "/registry";
        setenv("BINDER_HOST_REGISTRY", registry.c_str(), 1);
        // An interactive session keeps its history here, not in the user's own.
        setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
        log_ = ::open((root_ + "/service.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        child_ = std::make_unique<Child>(std::vector<std::string>{program}, log_);
    }
    ~DemoService() {
        child_.reset();
        if (log_ >= 0) ::close(log_);
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }

    // Polls for the registration; fpctl wait gives up after its own timeout.
    bool waitUntilRegistered() { return fpctl({"--timeout", "20000", "wait"}).exitCode == 0; }
    Child& process() { return *child_; }
    const std::string& root() const { return root_; }

  private:
    std::string root_;
    int log_ = -1;
    std::unique_ptr<Child> child_;
};

// Tests that share one demo service for the whole suite.
class WithDemoService : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service_ = new DemoService;
        ASSERT_TRUE(service_->waitUntilRegistered());
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    static inline DemoService* service_ = nullptr;
};

inline ::testing::AssertionResult oneFpctlLine(const Result& result) {
    int count = 0;
    for (const std::string& line : lines(result.err)) count += line.rfind("fpctl: ", 0) == 0;
    if (count == 1 && lines(result.err).back().rfind("fpctl: ", 0) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected one closing fpctl line on stderr, got:\n"
                                         << result.err;
}

}  // namespace fpctl_test
