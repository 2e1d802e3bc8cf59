// A recording as a GoogleTest case: the demo session recorded once (data/demo-session.rec)
// replayed against the demo service running in this test's own process.

#include "demo_fingerprint.h"
#include "replay.h"

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace vendor_fp = ::aidl::vendor::velka::hardware::biometrics::fingerprint;

// Suite-wide setup runs once, because the environment variable and the binder thread pool belong
// to the whole process.
class ReplayKitTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // mkdtemp overwrites the X's in place, so this must be a writable array.
        char root[] = "/tmp/replay-kit-XXXXXX";
        ASSERT_NE(mkdtemp(root), nullptr);
        root_ = root;
        // Set before the pool starts, since setenv can race with getenv on other threads.
        setenv("BINDER_HOST_REGISTRY", root, 1);
        ABinderProcess_setThreadPoolMaxThreadCount(4);
        ABinderProcess_startThreadPool();
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    static inline std::string root_;
};

TEST_F(ReplayKitTest, RecordedDemoSessionReplaysWithoutDifference) {
    // Registration and options.service share this name, which points the replay at the instance
    // created here.
    const std::string name = std::string(vendor_fp::IFingerprint::descriptor) + "/kit";
    auto service = ndk::SharedRefBase::make<demo::DemoFingerprint>();
    ASSERT_EQ(AServiceManager_addService(service->asBinder().get(), name.c_str()), EX_NONE);

    fpctl::recording::Recording recording;
    ASSERT_EQ(fpctl::recording::readFile(DEMO_RECORDING_PATH, &recording).kind,
              fpctl::recording::ReadResult::kComplete);
    fpctl::ReplayOptions options;
    options.service = name;
    // Entries pair a callback with one argument whose value may differ between runs.
    options.ignored = {"onChallengeGenerated.challenge",
                       "onAuthenticatorIdRetrieved.authenticatorId",
                       "onAuthenticationSucceeded.hat", "onUserVerificationResult.extra"};
    const fpctl::ReplayOutcome outcome = fpctl::replay(recording, options);
    // Checked first: a replay that never ran could also leave differences empty.
    ASSERT_TRUE(outcome.ran) << outcome.error;
    // Tied to the recording; a new one with 24 calls would fail here.
    EXPECT_EQ(outcome.calls, 23u);
    // ADD_FAILURE doesn't stop the test, so one run reports every difference.
    for (const fpctl::Difference& difference : outcome.differences) {
        ADD_FAILURE() << fpctl::differenceText(difference);
    }
}

}  // namespace
