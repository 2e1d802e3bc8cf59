#pragma once

// One line hosts a service author's IFingerprint on one of three paths, so that the same test
// body runs against all three:
//
//   kLocal          the object itself, called directly in the test's process;
//   kSocket         a remote binder for it through the platform's socket transport, between two
//                   binder contexts of the test's process (a ContextPair);
//   kChildProcess   a child process (the test binary itself, running the same test) that
//                   registers the object under a name of its own in a registry private to the
//                   test process, looked up by that name.
//
// The child re-runs the current GoogleTest test with the same factory, so it must host before
// the test does anything else; hosting inside SetUp (as ServiceTest does) is the usual place.
// The first child sets BINDER_HOST_REGISTRY for the test process to a fresh private directory,
// removed when the process exits.

#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/ISession.h>

#include <android/binder_auto_utils.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fingerprint_testkit {

enum class ServicePath { kLocal, kSocket, kChildProcess };
// "Local", "Socket", "ChildProcess": the test-name suffix of each path.
const char* toString(ServicePath path);
const std::vector<ServicePath>& allPaths();

using FingerprintFactory = std::function<
        std::shared_ptr<::aidl::vendor::velka::hardware::biometrics::fingerprint::IFingerprint>()>;

class HostedFingerprint {
  public:
    using IFingerprint = ::aidl::vendor::velka::hardware::biometrics::fingerprint::IFingerprint;
    using ISession = ::aidl::vendor::velka::hardware::biometrics::fingerprint::ISession;

    virtual ~HostedFingerprint();

    ServicePath path() const { return path_; }
    // What a client calls: the object on the local path, a proxy of a remote binder otherwise.
    // Null when the service could not be hosted (the failure is reported to the test).
    const std::shared_ptr<IFingerprint>& fingerprint() const { return fingerprint_; }
    // The binder the client holds, for death links and raw transactions.
    ndk::SpAIBinder binder() const;

    // Makes the service go away as its process would die: its clients see DEAD_OBJECT and their
    // death recipients run. False on the local path, where it cannot die apart from the test.
    virtual bool kill() = 0;
    // Whether the service still answers a ping.
    bool answers() const;

    // A second client, in a binder context of its own: it opens a session (with a callback of its
    // own), runs start on it, and then dies as a process would, with whatever start began still
    // under way. True once the service's side has seen that client's connection close, i.e. the
    // service has been told of the death (or is itself gone); a test failure and false otherwise.
    // On the local path there is no second process to lose: false, with no failure (a test skips
    // there).
    virtual bool clientDiesDuring(const std::function<void(ISession& session)>& start,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;

  protected:
    HostedFingerprint(ServicePath path, std::shared_ptr<IFingerprint> fingerprint);
    std::shared_ptr<IFingerprint> fingerprint_;

  private:
    ServicePath path_;
};

std::unique_ptr<HostedFingerprint> hostLocally(const FingerprintFactory& factory);
std::unique_ptr<HostedFingerprint> hostOverSocket(const FingerprintFactory& factory);
std::unique_ptr<HostedFingerprint> hostInChildProcess(const FingerprintFactory& factory);
std::unique_ptr<HostedFingerprint> host(ServicePath path, const FingerprintFactory& factory);

}  // namespace fingerprint_testkit
