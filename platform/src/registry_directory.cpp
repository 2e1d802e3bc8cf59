// The registry directory: which one, when it is trusted, the entries of names, and their claim.

#include "registry_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace binder_host::registry {
namespace {

constexpr size_t kHashDigits = 16;
constexpr char kSocketSuffix[] = ".sock";
constexpr char kNameSuffix[] = ".name";

// FNV-1a 64, as 16 hex digits.
std::string hashOf(const std::string& name) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    char text[kHashDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A user here is an effective uid: it owns what the process creates, and it is what peer
// credentials report.
bool isOwnDirectory(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           access(path, W_OK | X_OK) == 0;
}

// The last resort, which another user may have made first.
std::string fallbackDirectory() {
    return "/tmp/binder-host-" + std::to_string(geteuid());
}

// Read on every call, so that a test or a tool can move the registry at any time. Without
// XDG_RUNTIME_DIR (a service started outside a login session) the runtime directory a login
// made for this user is taken all the same, so that it meets the clients of that session.
std::string registryDirectory() {
    if (const char* dir = std::getenv("BINDER_HOST_REGISTRY"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/' && isOwnDirectory(runtime)) {
        return std::string(runtime) + "/binder-host";
    }
    if (const std::string runtime = "/run/user/" + std::to_string(geteuid());
        isOwnDirectory(runtime.c_str())) {
        return runtime + "/binder-host";
    }
    return fallbackDirectory();
}

// Creates the directory if it is missing and trusts it only when it is this user's own with
// mode 0700: in /tmp another user may have made it first, and a symbolic link is not followed.
bool prepareDirectory(const std::string& dir, std::string* why) {
    if (mkdir(dir.c_str(), 0700) == 0) {
        chmod(dir.c_str(), 0700);  // the umask may have taken bits away
    } else if (errno != EEXIST) {
        *why = "cannot create registry " + dir + ": " + errorText(errno);
        return false;
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        *why = "cannot examine registry " + dir + ": " + errorText(errno);
    } else if (S_ISLNK(st.st_mode)) {
        *why = "registry " + dir + " is a symbolic link";
    } else if (!S_ISDIR(st.st_mode)) {
        *why = "registry " + dir + " is not a directory";
    } else if (st.st_uid != geteuid()) {
        *why = "registry " + dir + " is owned by uid " + std::to_string(st.st_uid) +
               ", not by this user (uid " + std::to_string(geteuid()) + ")";
    } else if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *why = "registry " + dir + " is not mode 0700 (mode " + mode + ")";
    } else {
        return true;
    }
    if (dir == fallbackDirectory()) {
        *why += " (set XDG_RUNTIME_DIR or BINDER_HOST_REGISTRY to a directory of your own)";
    }
    return false;
}

// The entry of a valid name in a directory already prepared.
std::optional<Entry> entryIn(const std::string& dir, const std::string& name, std::string* why) {
    const std::string base = dir + "/" + hashOf(name);
    Entry entry{name, dir, base + kSocketSuffix, base + kNameSuffix};
    if (entry.socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        *why = "registry " + dir + " is too long a path for its sockets (at most " +
               std::to_string(sizeof(sockaddr_un::sun_path) - 1 - kHashDigits -
                              (sizeof kSocketSuffix - 1) - 1) +
               " bytes)";
        return std::nullopt;
    }
    return entry;
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

timeval timevalOf(Clock::duration left) {
    const auto micros = std::max<int64_t>(
            1, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    return {static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
}

pid_t peerPid(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 ? cred.pid : 0;
}

std::string readFile(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return text;
    char buffer[kMaxNameLength + 1];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxNameLength) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

// Written whole under a temporary name and renamed, so a reader never sees half a name.
bool writeNameFile(const Entry& entry, std::string* why) {
    const std::string temporary = entry.namePath + "." + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool written = fd >= 0 && write(fd, entry.name.data(), entry.name.size()) ==
                                      static_cast<ssize_t>(entry.name.size());
    const int error = errno;
    if (fd >= 0) close(fd);
    if (!written || rename(temporary.c_str(), entry.namePath.c_str()) != 0) {
        *why = "cannot write " + entry.namePath + ": " + errorText(written ? errno : error);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string errorText(int error) {
    return std::strerror(error);
}

std::string quoted(const char* name) {
    if (name == nullptr) return "(null)";
    std::string text = "\"";
    for (const char* c = name; *c != '\0' && text.size() <= kMaxNameLength + 8; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += *c;
        }
    }
    return text + "\"";
}

std::string quoted(const std::string& name) {
    return quoted(name.c_str());
}

void logRefusal(const std::string& why, const std::string& refused) {
    std::fprintf(stderr, "binder_host: %s: %s\n", why.c_str(), refused.c_str());
}

bool isValidName(const char* name) {
    if (name == nullptr) return false;
    size_t length = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        const bool allowed = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                             (*c >= '0' && *c <= '9') || std::strchr("._/-", *c) != nullptr;
        if (!allowed || ++length > kMaxNameLength) return false;
    }
    return length > 0;
}

std::optional<Entry> locate(const char* name, std::string* why) {
    if (!isValidName(name)) {
        *why = quoted(name) + " is not a service name (1 to " + std::to_string(kMaxNameLength) +
               " of A-Z a-z 0-9 . _ / -)";
        return std::nullopt;
    }
    const std::string dir = registryDirectory();
    if (!prepareDirectory(dir, why)) return std::nullopt;
    return entryIn(dir, name, why);
}

bool listEntries(std::vector<Entry>* entries, std::string* why) {
    const std::string dir = registryDirectory();
    if (!prepareDirectory(dir, why)) return false;
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        *why = "cannot read registry " + dir + ": " + errorText(errno);
        return false;
    }
    const size_t nameFileLength = kHashDigits + sizeof kNameSuffix - 1;
    while (dirent* file = readdir(listing)) {
        const std::string fileName = file->d_name;
        if (fileName.size() != nameFileLength ||
            fileName.compare(kHashDigits, std::string::npos, kNameSuffix) != 0) {
            continue;
        }
        const std::string name = readFile(dir + "/" + fileName);
        if (!isValidName(name.c_str()) || hashOf(name) != fileName.substr(0, kHashDigits)) {
            continue;
        }
        if (auto entry = entryIn(dir, name, why)) entries->push_back(std::move(*entry));
    }
    closedir(listing);
    return true;
}

// A blocking connect is woken, bounded by the send timeout, as soon as the listener accepts.
int connectTo(const std::string& path, Clock::time_point deadline) {
    const bool waits = Clock::now() < deadline;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (waits ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    const sockaddr_un address = addressOf(path);
    int result;
    do {
        if (waits) {
            const timeval left = timevalOf(deadline - Clock::now());
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &left, sizeof left);
        }
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR && Clock::now() < deadline);
    const timeval none{};
    if (result != 0 || setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool peerIsThisUser(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == geteuid();
}

bool nameFileMatches(const Entry& entry) {
    return readFile(entry.namePath) == entry.name;
}

// Only this user can bind a socket in its registry, so a full backlog is this user's listener.
bool answers(const Entry& entry) {
    int fd = connectTo(entry.socketPath);
    if (fd < 0) return errno == EAGAIN && nameFileMatches(entry);
    const bool ok = peerIsThisUser(fd) && nameFileMatches(entry);
    close(fd);
    return ok;
}

DirectoryLock::DirectoryLock(const std::string& dir)
    : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) close(fd_);
}

void releaseClaim(const Entry& entry, int listenFd) {
    close(listenFd);
    unlink(entry.socketPath.c_str());
    unlink(entry.namePath.c_str());
}

int claimSocket(const Entry& entry, std::string* why) {
    if (int probe = connectTo(entry.socketPath); probe >= 0) {
        *why = quoted(entry.name) + " is in use by process " + std::to_string(peerPid(probe));
        close(probe);
        return -1;
    } else if (errno == EAGAIN) {
        *why = quoted(entry.name) + " is in use (its socket " + entry.socketPath + " is busy)";
        return -1;
    } else if (errno == ECONNREFUSED) {
        unlink(entry.socketPath.c_str());
    } else if (errno != ENOENT) {
        *why = "cannot probe " + entry.socketPath + ": " + errorText(errno);
        return -1;
    }
    if (!writeNameFile(entry, why)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = "cannot make a socket: " + errorText(errno);
        unlink(entry.namePath.c_str());
        return -1;
    }
    const sockaddr_un address = addressOf(entry.socketPath);
    // The directory guards the socket; its own mode only must not lock the owner out by umask.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(entry.socketPath.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
        *why = "cannot listen on " + entry.socketPath + ": " + errorText(errno);
        releaseClaim(entry, fd);
        return -1;
    }
    return fd;
}

}  // namespace binder_host::registry
