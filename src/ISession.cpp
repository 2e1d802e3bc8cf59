#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnSession.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpSession.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/ISession.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/Transactions.h>

#include <aidl/runtime/runtime.h>

#include "package.h"

// Explicit instantiation emits the members of the stub's base class in this translation unit,
// whether or not code here calls them. It needs the complete ISession type, hence its place after
// the includes.
template class ndk::BnCInterface<aidl::vendor::velka::hardware::biometrics::fingerprint::ISession>;
template class ndk::BpCInterface<aidl::vendor::velka::hardware::biometrics::fingerprint::ISession>;

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

using ::aidl::android::hardware::biometrics::common::ICancellationSignal;
using ::aidl::android::hardware::biometrics::common::OperationContext;
using ::aidl::android::hardware::biometrics::fingerprint::PointerContext;
using ::aidl::android::hardware::keymaster::HardwareAuthToken;

// A pointer to a string literal is constant-initialised, so kClass can read it at its own load
// step without a step being set for the descriptor.
const char* ISession::descriptor = "vendor.velka.hardware.biometrics.fingerprint.ISession";
// Step 1004, before any of the load-time objects in IFingerprint.cpp, although the class and
// default slot below come after all of them.
const std::string ISession::hash LOAD_STEP(kSessionHash) = kPackageHash;

namespace {

// The entry point kClass carries for incoming transactions. It adds nothing of its own: the
// interface type given to dispatch is what selects the operations, and the returned status is
// passed on unchanged.
binder_status_t _aidl_vendor_velka_hardware_biometrics_fingerprint_ISession_onTransact(
        AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
    return runtime::dispatch<ISession>(binder, code, in, out);
}

// Step 1008, after the hash at 1004 and after the IFingerprint objects at 1005 to 1007. Changing
// its place in the LoadStep enum changes both when it is built and when it is destroyed.
const runtime::BinderClass kClass LOAD_STEP(kSessionClass){
        ISession::descriptor,
        _aidl_vendor_velka_hardware_biometrics_fingerprint_ISession_onTransact};

}  // namespace

// Step 1009, the last in the package, which makes this slot the first of the ordered objects to be
// destroyed at unload. An implementation left in it is released before kClass goes away.
std::shared_ptr<ISession> ISession::default_impl LOAD_STEP(kSessionDefault);

// Interface class.

ISession::ISession() = default;
ISession::~ISession() = default;

// BpSession is named here as the proxy type to use when one is needed, and kClass is the same
// object createBinder uses, so both directions work with one class identity.
std::shared_ptr<ISession> ISession::fromBinder(const ndk::SpAIBinder& binder) {
    return runtime::fromBinder<ISession, BpSession>(kClass, binder);
}

// Pairs with readFromParcel below. A null instance is a legal value here: it is written as a null
// reference and reads back as nullptr.
binder_status_t ISession::writeToParcel(AParcel* parcel,
                                        const std::shared_ptr<ISession>& instance) {
    return runtime::writeInterface(parcel, instance);
}

// The destination is replaced, also by null: a pointer that held a session is empty after a null
// reference has been read into it.
binder_status_t ISession::readFromParcel(const AParcel* parcel,
                                         std::shared_ptr<ISession>* instance) {
    return runtime::readInterface(parcel, instance);
}

// The slot is one static per process image, shared by all sessions, not a setting of a single
// proxy. The bool is the runtime's answer on whether the implementation was taken.
bool ISession::setDefaultImpl(const std::shared_ptr<ISession>& impl) {
    return runtime::setDefaultImpl(default_impl, impl);
}

// Gives out the slot by reference, so its content may change under a caller that keeps the
// reference rather than a copy.
const std::shared_ptr<ISession>& ISession::getDefaultImpl() {
    return default_impl;
}

// Proxy: one transaction per operation, sent with the operation's code.

BpSession::BpSession(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpSession::~BpSession() = default;

// Code 1, with no arguments and no output pointer. The table marks it TwoWay like the others, so
// the caller still gets a reply, but that reply brings back only a status.
ndk::ScopedAStatus BpSession::generateChallenge() {
    return runtime::call<&ISession::generateChallenge>(*this);
}

ndk::ScopedAStatus BpSession::revokeChallenge(int64_t in_challenge) {
    return runtime::call<&ISession::revokeChallenge>(*this, in_challenge);
}

// The cancellation signal is part of the reply, so the caller holds it only once the server's
// method has returned. The token is passed by const reference and stays the caller's.
ndk::ScopedAStatus BpSession::enroll(const HardwareAuthToken& in_hat,
                                     std::shared_ptr<ICancellationSignal>* _aidl_return) {
    return runtime::call<&ISession::enroll>(*this, in_hat, _aidl_return);
}

// Code 4, distinct from authenticateWithContext at 15. The proxy does not turn one into the other,
// so an implementation has to answer both codes.
ndk::ScopedAStatus BpSession::authenticate(int64_t in_operationId,
                                           std::shared_ptr<ICancellationSignal>* _aidl_return) {
    return runtime::call<&ISession::authenticate>(*this, in_operationId, _aidl_return);
}

ndk::ScopedAStatus BpSession::detectInteraction(
        std::shared_ptr<ICancellationSignal>* _aidl_return) {
    return runtime::call<&ISession::detectInteraction>(*this, _aidl_return);
}

ndk::ScopedAStatus BpSession::enumerateEnrollments() {
    return runtime::call<&ISession::enumerateEnrollments>(*this);
}

// The ids travel as one array in a single transaction. An empty vector is still sent; the proxy
// does not cut the call short.
ndk::ScopedAStatus BpSession::removeEnrollments(const std::vector<int32_t>& in_enrollmentIds) {
    return runtime::call<&ISession::removeEnrollments>(*this, in_enrollmentIds);
}

// Despite the get in its name there is no output pointer: the caller learns from this call whether
// it was accepted, not the id.
ndk::ScopedAStatus BpSession::getAuthenticatorId() {
    return runtime::call<&ISession::getAuthenticatorId>(*this);
}

ndk::ScopedAStatus BpSession::invalidateAuthenticatorId() {
    return runtime::call<&ISession::invalidateAuthenticatorId>(*this);
}

ndk::ScopedAStatus BpSession::resetLockout(const HardwareAuthToken& in_hat) {
    return runtime::call<&ISession::resetLockout>(*this, in_hat);
}

// Ends nothing on the proxy itself. It is an ordinary transaction, code 11, and the proxy object
// keeps its binder until it is destroyed.
ndk::ScopedAStatus BpSession::close() {
    return runtime::call<&ISession::close>(*this);
}

// Three int32 values and then two floats, so the compiler cannot catch a swap within either group.
// The order is pointer, x, y, and then minor before major.
ndk::ScopedAStatus BpSession::onPointerDown(int32_t in_pointerId, int32_t in_x, int32_t in_y,
                                            float in_minor, float in_major) {
    return runtime::call<&ISession::onPointerDown>(*this, in_pointerId, in_x, in_y, in_minor,
                                                   in_major);
}

ndk::ScopedAStatus BpSession::onPointerUp(int32_t in_pointerId) {
    return runtime::call<&ISession::onPointerUp>(*this, in_pointerId);
}

ndk::ScopedAStatus BpSession::onUiReady() {
    return runtime::call<&ISession::onUiReady>(*this);
}

// Inputs come first in declaration order and the output pointer last, as in each proxy method that
// has one. The template argument picks code 15 and the argument types have to match that method's
// signature.
ndk::ScopedAStatus BpSession::authenticateWithContext(
        int64_t in_operationId, const OperationContext& in_context,
        std::shared_ptr<ICancellationSignal>* _aidl_return) {
    return runtime::call<&ISession::authenticateWithContext>(*this, in_operationId, in_context,
                                                             _aidl_return);
}

ndk::ScopedAStatus BpSession::enrollWithContext(
        const HardwareAuthToken& in_hat, const OperationContext& in_context,
        std::shared_ptr<ICancellationSignal>* _aidl_return) {
    return runtime::call<&ISession::enrollWithContext>(*this, in_hat, in_context, _aidl_return);
}

ndk::ScopedAStatus BpSession::detectInteractionWithContext(
        const OperationContext& in_context, std::shared_ptr<ICancellationSignal>* _aidl_return) {
    return runtime::call<&ISession::detectInteractionWithContext>(*this, in_context, _aidl_return);
}

// Carries the pointer data as one PointerContext instead of the five scalars of onPointerDown. It
// has its own code, 18, against 12 for the older form.
ndk::ScopedAStatus BpSession::onPointerDownWithContext(const PointerContext& in_context) {
    return runtime::call<&ISession::onPointerDownWithContext>(*this, in_context);
}

ndk::ScopedAStatus BpSession::onPointerUpWithContext(const PointerContext& in_context) {
    return runtime::call<&ISession::onPointerUpWithContext>(*this, in_context);
}

// Sends the whole OperationContext, not a difference from an earlier one, and has no output
// pointer.
ndk::ScopedAStatus BpSession::onContextChanged(const OperationContext& in_context) {
    return runtime::call<&ISession::onContextChanged>(*this, in_context);
}

// Code 21, the first of the vendor's operations. These twelve stand in alphabetical order, but a
// new one must still go to the end of the table: inserted at 23, it would push getFpOldData to 24,
// which an earlier peer takes for getTokenLen.
ndk::ScopedAStatus BpSession::checkNeedCalibrateFingerPrint(int32_t* _aidl_return) {
    return runtime::call<&ISession::checkNeedCalibrateFingerPrint>(*this, _aidl_return);
}

// The vendor operations answer on two levels. The returned status says whether the call went
// through, and the int32 behind the output pointer is the operation's own result, worth reading
// only when the status is OK.
ndk::ScopedAStatus BpSession::checkNeedReEnrollFinger(int32_t* _aidl_return) {
    return runtime::call<&ISession::checkNeedReEnrollFinger>(*this, _aidl_return);
}

// The one vendor operation whose result is an array instead of a single int32. Its length comes
// with the reply, so the caller need not size the vector beforehand.
ndk::ScopedAStatus BpSession::getFpOldData(std::vector<int32_t>* _aidl_return) {
    return runtime::call<&ISession::getFpOldData>(*this, _aidl_return);
}

ndk::ScopedAStatus BpSession::getTokenLen(int32_t* _aidl_return) {
    return runtime::call<&ISession::getTokenLen>(*this, _aidl_return);
}

// Takes both a number and a name and sends them as they are; neither is checked or derived from
// the other here.
ndk::ScopedAStatus BpSession::removeUserData(int32_t in_id, const std::string& in_name,
                                             int32_t* _aidl_return) {
    return runtime::call<&ISession::removeUserData>(*this, in_id, in_name, _aidl_return);
}

// The command is a bare int32 that this layer passes through without interpreting it, so an
// unknown value is refused, if at all, on the serving side.
ndk::ScopedAStatus BpSession::sendCmdToHal(int32_t in_cmd, int32_t* _aidl_return) {
    return runtime::call<&ISession::sendCmdToHal>(*this, in_cmd, _aidl_return);
}

// The form of sendCmdToHal that also carries bytes, under its own code, 27. The vector brings its
// own length, so no separate size argument is needed.
ndk::ScopedAStatus BpSession::sendDataToHal(int32_t in_cmd, const std::vector<uint8_t>& in_data,
                                            int32_t* _aidl_return) {
    return runtime::call<&ISession::sendDataToHal>(*this, in_cmd, in_data, _aidl_return);
}

ndk::ScopedAStatus BpSession::setCalibrateMode(int32_t in_mode, int32_t* _aidl_return) {
    return runtime::call<&ISession::setCalibrateMode>(*this, in_mode, _aidl_return);
}

// Declared as int32 rather than bool, so values other than 0 and 1 also reach the server
// unchanged.
ndk::ScopedAStatus BpSession::setKidsFingerprint(int32_t in_value, int32_t* _aidl_return) {
    return runtime::call<&ISession::setKidsFingerprint>(*this, in_value, _aidl_return);
}

ndk::ScopedAStatus BpSession::setLivenessSwitch(int32_t in_value, int32_t* _aidl_return) {
    return runtime::call<&ISession::setLivenessSwitch>(*this, in_value, _aidl_return);
}

// The id is 64 bits wide while the result is 32, so the two must not be stored in the same type of
// variable.
ndk::ScopedAStatus BpSession::updateSecurityId(int64_t in_securityId, int32_t* _aidl_return) {
    return runtime::call<&ISession::updateSecurityId>(*this, in_securityId, _aidl_return);
}

// Code 32, the last entry. The callback is an interface reference, so the server receives
// something it can call back into, whereas id, name and data are sent as values.
// IFidoAuthenticationCallback is this package's own type, unlike the platform types named in the
// using declarations.
ndk::ScopedAStatus BpSession::verifyUser(
        const std::shared_ptr<IFidoAuthenticationCallback>& in_callback, int32_t in_id,
        const std::string& in_name, const std::vector<uint8_t>& in_data, int32_t* _aidl_return) {
    return runtime::call<&ISession::verifyUser>(*this, in_callback, in_id, in_name, in_data,
                                                _aidl_return);
}

// The cache is a member of the proxy, so what is learnt about one remote session is not shared
// with another proxy.
ndk::ScopedAStatus BpSession::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::cachedVersion<ISession>(*this, cached_version, _aidl_return);
}

// The mutex guards a string, which two threads could not fill and read at once without a lock.
ndk::ScopedAStatus BpSession::getInterfaceHash(std::string* _aidl_return) {
    return runtime::cachedHash<ISession>(*this, cached_hash, cached_hash_mutex, _aidl_return);
}

// Stub.

BnSession::BnSession() = default;
BnSession::~BnSession() = default;

// The serving side knows its version at compile time, so unlike the proxy it needs neither a
// transaction nor a cache.
ndk::ScopedAStatus BnSession::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::metaVersion<ISession>(_aidl_return);
}

ndk::ScopedAStatus BnSession::getInterfaceHash(std::string* _aidl_return) {
    return runtime::metaHash<ISession>(_aidl_return);
}

// Binds this object to kClass, which supplies the descriptor and the transaction function for
// calls that arrive on the new binder.
ndk::SpAIBinder BnSession::createBinder() {
    return runtime::createBinder(kClass, this);
}

// Default implementation: knows no operation.

ndk::ScopedAStatus ISessionDefault::generateChallenge() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::revokeChallenge(int64_t) {
    return runtime::unknownTransaction();
}

// The token is ignored and the signal pointer is not written, so a caller must check the status
// before using the signal it passed in.
ndk::ScopedAStatus ISessionDefault::enroll(const HardwareAuthToken&,
                                           std::shared_ptr<ICancellationSignal>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::authenticate(int64_t, std::shared_ptr<ICancellationSignal>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::detectInteraction(std::shared_ptr<ICancellationSignal>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::enumerateEnrollments() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::removeEnrollments(const std::vector<int32_t>&) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::getAuthenticatorId() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::invalidateAuthenticatorId() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::resetLockout(const HardwareAuthToken&) {
    return runtime::unknownTransaction();
}

// Closing is refused like the rest: this object has no state that could be ended.
ndk::ScopedAStatus ISessionDefault::close() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::onPointerDown(int32_t, int32_t, int32_t, float, float) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::onPointerUp(int32_t) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::onUiReady() {
    return runtime::unknownTransaction();
}

// Refused in its own right and not forwarded to authenticate, so a subclass that overrides only
// the older form still refuses this one.
ndk::ScopedAStatus ISessionDefault::authenticateWithContext(int64_t, const OperationContext&,
                                                            std::shared_ptr<ICancellationSignal>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::enrollWithContext(const HardwareAuthToken&,
                                                      const OperationContext&,
                                                      std::shared_ptr<ICancellationSignal>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::detectInteractionWithContext(
        const OperationContext&, std::shared_ptr<ICancellationSignal>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::onPointerDownWithContext(const PointerContext&) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::onPointerUpWithContext(const PointerContext&) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::onContextChanged(const OperationContext&) {
    return runtime::unknownTransaction();
}

// The int32 result is left alone. A caller that ignores the status would read whatever its
// variable held before, which could pass for a real answer.
ndk::ScopedAStatus ISessionDefault::checkNeedCalibrateFingerPrint(int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::checkNeedReEnrollFinger(int32_t*) {
    return runtime::unknownTransaction();
}

// The vector is not cleared, so old elements in it survive the refused call.
ndk::ScopedAStatus ISessionDefault::getFpOldData(std::vector<int32_t>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::getTokenLen(int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::removeUserData(int32_t, const std::string&, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::sendCmdToHal(int32_t, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::sendDataToHal(int32_t, const std::vector<uint8_t>&, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::setCalibrateMode(int32_t, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::setKidsFingerprint(int32_t, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::setLivenessSwitch(int32_t, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::updateSecurityId(int64_t, int32_t*) {
    return runtime::unknownTransaction();
}

// The callback is neither stored nor called. A caller waiting for it would wait in vain, as the
// returned status is the only answer.
ndk::ScopedAStatus ISessionDefault::verifyUser(const std::shared_ptr<IFidoAuthenticationCallback>&,
                                               int32_t, const std::string&,
                                               const std::vector<uint8_t>&, int32_t*) {
    return runtime::unknownTransaction();
}

// Version and hash have helpers of their own, which receive the output pointer, in contrast to the
// operations above.
ndk::ScopedAStatus ISessionDefault::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::defaultVersion(_aidl_return);
}

ndk::ScopedAStatus ISessionDefault::getInterfaceHash(std::string* _aidl_return) {
    return runtime::defaultHash(_aidl_return);
}

// No binder is created for this object, so callers must be ready for a null one.
ndk::SpAIBinder ISessionDefault::asBinder() {
    return ndk::SpAIBinder();
}

bool ISessionDefault::isRemote() {
    return false;
}

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint
