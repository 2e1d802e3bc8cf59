#pragma once

// The registry directory and what lies in it, for processes that never meet but through it.
//
// The directory is per user, trusted only when it is this user's own with mode 0700. A name's
// entry is a Unix socket named by a hash of the name (sun_path holds 108 bytes, a name 127),
// listened on by the process that registered it, with the name itself in a file beside. A socket
// that refuses connections is the stale entry of a dead process, which the next claim takes.
//
// Every refusal says why in words: on stderr as "binder_host: <why>: <what was refused>", or to
// the caller where the host API hands the reason back.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace binder_host::registry {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxNameLength = 127;

std::string errorText(int error);
// A name for a message, quoted, with anything unprintable escaped: names come from callers and
// from files in the registry, and must not reach a terminal raw.
std::string quoted(const char* name);
std::string quoted(const std::string& name);
void logRefusal(const std::string& why, const std::string& refused);

// 1 to kMaxNameLength of A-Z a-z 0-9 . _ / -
bool isValidName(const char* name);

// Where one name lives in the registry.
struct Entry {
    std::string name;
    std::string dir;
    std::string socketPath;
    std::string namePath;
};

// The entry of name in the registry directory of the moment, created if missing; nullopt with
// the reason when the name is not valid or the directory is not to be trusted.
std::optional<Entry> locate(const char* name, std::string* why);

// The entries of the registry whose name files are whole and match their hash, live or not; false
// with the reason when the directory is not to be trusted or cannot be read.
bool listEntries(std::vector<Entry>* entries, std::string* why);

// Connects to path by the deadline (Clock::time_point() for one attempt that does not wait).
// A listener whose backlog stays full until then fails with EAGAIN: busy, not absent. Returns a
// blocking socket without a send timeout, or -1 with errno set.
int connectTo(const std::string& path, Clock::time_point deadline = Clock::time_point());
bool peerIsThisUser(int fd);
// The entry's name file names the entry's name (not another of the same hash).
bool nameFileMatches(const Entry& entry);
// A socket of this user answers for the entry's name; one whose backlog is full counts.
bool answers(const Entry& entry);

// Serialises claims across processes, so two that find the same stale entry do not both take it.
class DirectoryLock {
  public:
    explicit DirectoryLock(const std::string& dir);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Claims the entry for this process, under a held DirectoryLock: a free or stale entry is taken
// (its name file written, its socket listening, non-blocking), one alive under any name is
// refused. Returns the listening socket, or -1 with the reason.
int claimSocket(const Entry& entry, std::string* why);
// Gives up a claimed entry: nothing of it stays behind.
void releaseClaim(const Entry& entry, int listenFd);

}  // namespace binder_host::registry
