// An IFingerprint service whose getSensorProps never returns and whose dump never ends, for
// fpctl's --timeout and Ctrl-C over a call and a dump. It opens no session; it serves until
// killed.

#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFingerprint.h>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <unistd.h>

#include <string>

namespace {

namespace vendor_fp = ::aidl::vendor::velka::hardware::biometrics::fingerprint;
namespace platform_fp = ::aidl::android::hardware::biometrics::fingerprint;

class StallingFingerprint : public vendor_fp::BnFingerprint {
  public:
    ndk::ScopedAStatus getSensorProps(std::vector<platform_fp::SensorProps>*) override {
        for (;;) pause();
    }
    ndk::ScopedAStatus createSession(int32_t, int32_t,
                                     const std::shared_ptr<platform_fp::ISessionCallback>&,
                                     std::shared_ptr<vendor_fp::ISession>*) override {
        return ndk::ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
    }
    binder_status_t dump(int, const char**, uint32_t) override {
        for (;;) pause();
    }
};

}  // namespace

int main() {
    auto service = ndk::SharedRefBase::make<StallingFingerprint>();
    const std::string instance = std::string(vendor_fp::IFingerprint::descriptor) + "/default";
    if (AServiceManager_addService(service->asBinder().get(), instance.c_str()) != EX_NONE) {
        return 1;
    }
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    ABinderProcess_joinThreadPool();
    return 1;
}
