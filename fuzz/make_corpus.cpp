// Writes the seed corpora of the three fuzz targets under the directory given (fuzz/corpus):
// parcels holding every kind of value the readers take, a request per operation of every
// interface as the package's own proxies write it, and conversations of frames built from those
// requests. Rerun after a change of recipes or operations (it overwrites its own files and leaves
// the others, such as inputs kept from findings); the output is deterministic.
//
//   make_corpus fuzz/corpus

#include <aidl/android/hardware/biometrics/common/OperationContext.h>
#include <aidl/android/hardware/biometrics/fingerprint/PointerContext.h>
#include <aidl/android/hardware/biometrics/fingerprint/SensorProps.h>
#include <aidl/android/hardware/keymaster/HardwareAuthToken.h>
#include <aidl/runtime/codec.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpSession.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_status.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "recipes.h"
#include "wire_format.h"

namespace {

namespace fs = std::filesystem;
namespace common = ::aidl::android::hardware::biometrics::common;
namespace fingerprint = ::aidl::android::hardware::biometrics::fingerprint;
namespace keymaster = ::aidl::android::hardware::keymaster;
namespace velka = ::aidl::vendor::velka::hardware::biometrics::fingerprint;
using fuzz::DispatchRecipe;
using fuzz::FrameRecipe;
using fuzz::ParcelRecipe;

// Set by main before the first seed is written, as every save builds its path from it.
fs::path gRoot;

// Opening for output truncates, so a rerun replaces a seed whole even if it got shorter. The
// stream makes no directories, which is why main creates them first. Names must differ within a
// target, or the later seed replaces the earlier one.
void save(const char* target, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(gRoot / target / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
}

// Serves the recipe types. Given a byte vector, the plain function above matches equally well and
// wins over the template, so the call at the end does not come back here.
template <class Recipe>
void save(const char* target, const std::string& name, const Recipe& recipe) {
    std::vector<uint8_t> bytes;
    recipe.append(&bytes);
    save(target, name, bytes);
}

// ---- values ----

keymaster::HardwareAuthToken authToken() {
    // The values of this and the next functions are constants, with no clock or random source
    // behind them; that is what keeps two runs byte for byte the same.
    keymaster::HardwareAuthToken token;
    token.challenge = 0x1122334455667788;
    token.userId = 10;
    token.authenticatorId = 77;
    token.authenticatorType = keymaster::HardwareAuthenticatorType::FINGERPRINT;
    token.timestamp.milliSeconds = 123456789;
    token.mac.assign(32, 0xa5);
    return token;
}

common::OperationContext operationContext() {
    common::OperationContext context;
    context.id = 5;
    context.reason = common::OperationReason::KEYGUARD;
    context.isAod = true;
    return context;
}

fingerprint::PointerContext pointerContext() {
    fingerprint::PointerContext pointer;
    pointer.pointerId = 1;
    pointer.x = 540.5f;
    pointer.y = 1600.25f;
    pointer.minor = 3.0f;
    pointer.major = 4.0f;
    pointer.orientation = 0.5f;
    pointer.time = 1000;
    pointer.gestureStart = 990;
    return pointer;
}

// Each list in it gets one element, so the seed carries the nested structures themselves and not
// just list lengths of zero.
fingerprint::SensorProps sensorProps() {
    fingerprint::SensorProps props;
    props.commonProps.sensorId = 1;
    props.commonProps.sensorStrength = common::SensorStrength::STRONG;
    props.commonProps.maxEnrollmentsPerUser = 5;
    props.commonProps.componentInfo.push_back({"fpSensor", "hw1", "fw2", "SN-0042", "sw3"});
    props.sensorType = fingerprint::FingerprintSensorType::UNDER_DISPLAY_OPTICAL;
    props.sensorLocations.push_back({0, 540, 1600, 80, "display0"});
    props.supportsDetectInteraction = true;
    props.halControlsIllumination = true;
    return props;
}

// ---- parcel_fuzz ----

void parcelSeed(const std::string& name, std::vector<ParcelRecipe::Step> steps,
                const std::function<void(AParcel*)>& write) {
    // The steps read back what write puts in, in the same order, so a change to one side needs the
    // same change on the other. Only plain values may be written: bytesOf returns nothing for a
    // parcel that holds binders, and the seed would lose its data.
    ndk::ScopedAParcel parcel(AParcel_create());
    write(parcel.get());
    save("parcel_fuzz", name, ParcelRecipe{std::move(steps), fuzz::bytesOf(parcel.get())});
}

void parcelSeeds() {
    using namespace fuzz;
    parcelSeed("scalars",
               {{kReadInt32, 0},
                {kReadUint32, 0},
                {kReadInt64, 0},
                {kReadUint64, 0},
                {kReadFloat, 0},
                {kReadDouble, 0},
                {kReadBool, 0},
                {kReadByte, 0}},
               [](AParcel* p) {
                   // One write for each step above, of the same type and in the same order. The
                   // negative and high-bit values make a signed reader and an unsigned one give
                   // different results.
                   AParcel_writeInt32(p, -7);
                   AParcel_writeUint32(p, 0xfffffff0);
                   AParcel_writeInt64(p, -1234567890123);
                   AParcel_writeUint64(p, 0xfedcba9876543210);
                   AParcel_writeFloat(p, 1.5f);
                   AParcel_writeDouble(p, -2.25);
                   AParcel_writeBool(p, true);
                   AParcel_writeByte(p, -3);
               });
    parcelSeed("strings", {{kReadString, 0}, {kReadString, 0}, {kReadString, 1}, {kReadString, 2}},
               [](AParcel* p) {
                   // The literal is split because a hex escape takes every hex digit that follows:
                   // \xbc directly before "cke" would swallow the c. The text holds UTF-8
                   // sequences of two, three and four bytes, and its length is passed in bytes,
                   // not characters.
                   const std::string text =
                           "Fingerabdr\xc3\xbc"
                           "cke \xe2\x9c\x8b \xf0\x9d\x84\x9e";
                   AParcel_writeString(p, text.data(), static_cast<int32_t>(text.size()));
                   AParcel_writeString(p, "", 0);
                   // Length -1 with no data is the null string, which a parcel keeps apart from
                   // the empty one above. It meets the step with argument 1, and "refused" the
                   // step with argument 2.
                   AParcel_writeString(p, nullptr, -1);
                   AParcel_writeString(p, "refused", 7);
               });
    parcelSeed(
            "arrays",
            {{kReadByteArray, 0}, {kReadByteArray, 1}, {kReadInt32Array, 0}, {kReadInt32Array, 1}},
            [](AParcel* p) {
                const int8_t bytes[] = {1, -2, 3, -4, 5};
                const int32_t values[] = {7, -8, 9};
                // Five bytes occupy eight in the parcel after their length, since parcels pad to
                // four. The reads that follow line up only if the padding is skipped.
                AParcel_writeByteArray(p, bytes, 5);
                AParcel_writeByteArray(p, nullptr, -1);
                AParcel_writeInt32Array(p, values, 3);
                // Length 1 over the same storage, so only the 7 is written.
                AParcel_writeInt32Array(p, values, 1);
            });
    // Each element type with ndk's reader, then the nullable one on a null array.
    parcelSeed("other-arrays",
               {{kReadOtherArray, 0},
                {kReadOtherArray, 1},
                {kReadOtherArray, 2},
                {kReadOtherArray, 3},
                {kReadOtherArray, 4},
                {kReadOtherArray, 5},
                {kReadOtherArray, 6},
                {kReadOtherArray, 7},
                {kReadOtherArray, 8 + 7},
                {kReadOtherArray, 16 + 1}},
               [](AParcel* p) {
                   // Step arguments 0 to 7 follow the order of the writes: uint32, int64, uint64,
                   // float, double, char, bool, string. Then 8 + 7 meets the null string array,
                   // and 16 + 1 the last int64 array, which holds just -5.
                   const uint32_t uints[] = {1, 0xffffffff};
                   const int64_t longs[] = {-5, 6};
                   const uint64_t ulongs[] = {7};
                   const float floats[] = {0.5f, -1.0f};
                   const double doubles[] = {2.5};
                   // 0xd800 is half of a surrogate pair. An array of chars carries single code
                   // units, so it is a valid element here though it would not be valid text.
                   const char16_t units[] = {u'a', 0xd800};
                   const std::vector<bool> flags = {true, false};
                   const std::vector<std::string> strings = {"one", ""};
                   AParcel_writeUint32Array(p, uints, 2);
                   AParcel_writeInt64Array(p, longs, 2);
                   AParcel_writeUint64Array(p, ulongs, 1);
                   AParcel_writeFloatArray(p, floats, 2);
                   AParcel_writeDoubleArray(p, doubles, 1);
                   AParcel_writeCharArray(p, units, 2);
                   // The C writers of bool and string arrays fetch elements through a callback;
                   // ndk's vector overloads supply it. The null array below has no elements, so it
                   // passes no callback.
                   ndk::AParcel_writeVector(p, flags);
                   ndk::AParcel_writeVector(p, strings);
                   AParcel_writeStringArray(p, nullptr, -1, nullptr);
                   AParcel_writeInt64Array(p, longs, 1);
               });
    parcelSeed("status-headers",
               {{kReadStatusHeader, 0}, {kReadStatusHeader, 0}, {kReadStatusHeader, 0}},
               [](AParcel* p) {
                   // The OK header has no message and the other two do, so the headers differ in
                   // length. A later one is found only if the one before it was consumed whole.
                   ndk::ScopedAStatus ok(AStatus_newOk());
                   ndk::ScopedAStatus specific(
                           AStatus_fromServiceSpecificErrorWithMessage(3, "sensor busy"));
                   ndk::ScopedAStatus illegal(
                           AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "bad user"));
                   AParcel_writeStatusHeader(p, ok.get());
                   AParcel_writeStatusHeader(p, specific.get());
                   AParcel_writeStatusHeader(p, illegal.get());
               });
    parcelSeed("sensor-props", {{kReadSensorProps, 1}, {kReadSensorProps, 2}}, [](AParcel* p) {
        aidl::runtime::writeValue(p, sensorProps());
        // The second element is a default one, so a filled structure is followed by one whose
        // lists are empty.
        aidl::runtime::writeValue(p, std::vector<fingerprint::SensorProps>{sensorProps(), {}});
    });
    // The step argument goes with the way the value was written: 1 for the runtime's writeValue, 0
    // for the structure's own writeToParcel. The operation-context seed pairs its 0 in the same
    // way.
    parcelSeed("auth-token", {{kReadAuthToken, 1}, {kReadAuthToken, 0}}, [](AParcel* p) {
        aidl::runtime::writeValue(p, authToken());
        keymaster::HardwareAuthToken{}.writeToParcel(p);
    });
    parcelSeed("operation-context", {{kReadOperationContext, 0}, {kReadOperationContext, 3}},
               [](AParcel* p) {
                   operationContext().writeToParcel(p);
                   aidl::runtime::writeValue(p, std::vector<common::OperationContext>(2));
               });
    parcelSeed("pointer-context", {{kReadPointerContext, 1}, {kReadPointerContext, 4}},
               [](AParcel* p) {
                   aidl::runtime::writeValue(p, pointerContext());
                   aidl::runtime::writeValue(p, std::vector<fingerprint::PointerContext>(1));
               });
    // A binder cannot arrive in the seed's bytes, so these are four plain words and a step writes
    // the binder when the seed is run. One marshal step comes before that write and one after it,
    // so both kinds of parcel are marshalled.
    parcelSeed("binders",
               {{kMarshal, 4},
                {kSetPosition, 1},
                {kWriteBinder, kSession},
                {kSetPosition, 1},
                {kReadBinder, 0},
                {kSetPosition, 1},
                {kReadBinder, 1},
                {kSetPosition, 0},
                {kReadInt64, 0},
                {kWriteInt32, 9},
                {kNudge, 1},
                {kReadInt32, 0},
                {kMarshal, 0}},
               [](AParcel* p) {
                   for (int32_t i = 0; i < 4; ++i) AParcel_writeInt32(p, i);
               });
}

// ---- dispatch_fuzz, frame_fuzz ----

// A request as the package's proxy wrote it: the payload after the interface token, with zeros
// where binder fields are, and those fields.
struct Request {
    transaction_code_t code = 0;
    std::vector<uint8_t> payload;
    // Each entry's word counts from the end of the token in units of four bytes, not from the
    // start of the parcel.
    std::vector<DispatchRecipe::Binder> binders;
};
// A binder class takes a plain function, which can capture nothing, so record leaves its result
// here. Each transaction overwrites it.
Request gRecorded;

// Splits a request into plain words and binders without knowing the operation's signature. It
// starts at the position it is handed, behind the interface token, and tries each place as an
// int32 first: a plain read is refused where a binder lies, and only then is a binder read.
binder_status_t record(AIBinder*, transaction_code_t code, const AParcel* in, AParcel*) {
    gRecorded = Request{code, {}, {}};
    const int32_t start = AParcel_getDataPosition(in);
    const int32_t size = AParcel_getDataSize(in);
    for (int32_t at = start; at < size;) {
        // Set again in each round, so that what a failed read did to the position does not matter.
        AParcel_setDataPosition(in, at);
        int32_t word = 0;
        ndk::SpAIBinder binder;
        if (AParcel_readInt32(in, &word) == STATUS_OK) {
            for (int shift = 0; shift < 32; shift += 8) {
                gRecorded.payload.push_back(static_cast<uint8_t>(word >> shift));
            }
            at += 4;
        } else if (ndk::AParcel_readData(in, &binder) == STATUS_OK) {
            // For verifyUser the callback comes first, so its entry is word 0 with kCallback. The
            // index is one byte, so a binder has to lie within the first 256 words.
            gRecorded.binders.push_back(
                    {static_cast<uint8_t>((at - start) / 4), fuzz::choiceOf(binder.get())});
            // Eight zero bytes stand in for the binder, so what follows keeps its offset: in
            // verifyUser the argument 2 lands in bytes 8 to 11 of the payload.
            gRecorded.payload.resize(gRecorded.payload.size() + 8);
            at += 8;
        } else {
            // Stops the whole run, so that no seed is saved from a request that was only partly
            // understood.
            std::fprintf(stderr, "unreadable request at %d\n", at);
            std::abort();
        }
    }
    return STATUS_UNKNOWN_TRANSACTION;  // the proxy gets no reply to read
}

// A proxy of I on a local binder that records what it is sent instead of serving it.
template <class Bp>
std::shared_ptr<Bp> recordingProxy(const char* descriptor) {
    // The recorder's class carries the real interface's descriptor, so the token the proxy writes
    // is the one this binder expects. AIBinder_new hands over a reference, which the SpAIBinder
    // takes.
    AIBinder_Class* recorder = AIBinder_Class_define(descriptor, nullptr, nullptr, record);
    return ndk::SharedRefBase::make<Bp>(ndk::SpAIBinder(AIBinder_new(recorder, nullptr)));
}

constexpr uint64_t kPeerBinderHandle = 7;  // the handle a peer gives its own binders
constexpr uint8_t kPeerThread = 1;

// No flags are set, so this is a two-way call that goes on the channel and gets a reply.
// frameSeeds also copies it and changes a field or two to build its other calls.
FrameRecipe::Frame rootQuery() {
    FrameRecipe::Frame frame;
    frame.code = fuzz::wire::kRootTransaction;
    frame.senderThread = kPeerThread;
    return frame;
}

// The request as a frame to the root's first export (handle 1, what the root query returns):
// the peer's binders become its own, null stays null.
FrameRecipe::Frame requestFrame(uint8_t target, const Request& request, bool oneWay) {
    FrameRecipe::Frame frame;
    frame.code = request.code;
    frame.flags = oneWay ? FLAG_ONEWAY : 0;
    frame.target = 1;
    frame.senderThread = oneWay ? 0 : kPeerThread;
    // Makes wireOf put the interface token ahead of the payload, which is why the recorded payload
    // must not contain it.
    frame.token = target;
    frame.payload = request.payload;
    // Objects in a frame are placed from the start of its data, token included, while a Request
    // counts from behind the token. With a token of 60 bytes, word 0 becomes 15, and wireOf writes
    // the offset 4 * 15 = 60.
    const auto tokenWords =
            static_cast<uint8_t>(fuzz::interfaceToken(fuzz::binderOf(target)).size() / 4);
    for (const auto& [word, binder] : request.binders) {
        // Starts out as a null binder, with no handle and no descriptor; the branch below changes
        // it for a real one.
        FrameRecipe::Object object{
                static_cast<uint8_t>(tokenWords + word), fuzz::wire::kNullBinder, 0, 0, {}};
        if (binder != fuzz::kNull) {
            object.kind = fuzz::wire::kSenderBinder;
            object.handle = kPeerBinderHandle;
            // descriptorOf turns this choice into the class descriptor of the matching local
            // binder, so the receiver sees a peer binder of the interface the operation expects.
            object.descriptorChoice = binder;
        }
        frame.objects.push_back(object);
    }
    return frame;
}

// The number of references given back travels in the code field, and the handle in target.
FrameRecipe::Frame release(uint64_t handle, uint32_t count) {
    FrameRecipe::Frame frame;
    frame.type = fuzz::wire::kRelease;
    frame.code = count;
    frame.target = handle;
    return frame;
}

// Saves the recorded request for dispatch_fuzz and, with the root query ahead of it, for
// frame_fuzz.
Request requestSeeds(uint8_t target, const std::string& name, bool oneWay,
                     const std::function<void()>& call) {
    // It must send exactly one transaction, and that must be over when it returns. With a second
    // one the first would be lost, and with none the previous request would be saved under this
    // name.
    call();
    const Request request = gRecorded;
    save("dispatch_fuzz", name,
         DispatchRecipe{target, request.code, oneWay, true, true, request.binders,
                        request.payload});
    FrameRecipe conversation;
    conversation.root = target;
    // The root query goes first, as it is what exports handle 1, the target of the request.
    conversation.frames = {rootQuery(), requestFrame(target, request, oneWay)};
    save("frame_fuzz", name, conversation);
    return request;
}

// The session calls the peer's callback back while it serves verifyUser: the peer answers that
// call, first calling the session itself from within it.
void callbackSeeds(const Request& verifyUser) {
    FrameRecipe::Frame reply;
    reply.type = fuzz::wire::kReply;
    reply.code = aidl::runtime::kGetInterfaceVersion;
    // Makes the peer hold the reply back, for up to kCallerPatience, until the session's call has
    // come in on the channel.
    reply.toCaller = true;
    ndk::ScopedAParcel version(AParcel_create());
    ndk::ScopedAStatus ok(AStatus_newOk());
    // A reply holds the status first and the result after it, here version 1, in the order a proxy
    // reads them.
    AParcel_writeStatusHeader(version.get(), ok.get());
    AParcel_writeInt32(version.get(), 1);
    reply.payload = fuzz::bytesOf(version.get());

    FrameRecipe::Frame nested;
    nested.code = aidl::runtime::kGetInterfaceHash;
    // Targets the session itself while its thread is still inside verifyUser, waiting on the
    // callback.
    nested.target = 1;
    nested.toCaller = true;
    nested.token = fuzz::kSession;

    FrameRecipe conversation;
    conversation.root = fuzz::kSession;
    const FrameRecipe::Frame call = requestFrame(fuzz::kSession, verifyUser, false);
    conversation.frames = {rootQuery(), call, reply};
    save("frame_fuzz", "session-verifyUser-answered", conversation);
    // The nested call must precede the reply, because the reply ends the wait during which it is
    // meant to arrive.
    conversation.frames = {rootQuery(), call, nested, reply};
    save("frame_fuzz", "session-verifyUser-nested", conversation);
    // A peer that never answers the callback: the session waits until the peer hangs up.
    conversation.stopsAnswering = true;
    // The nested call and the reply are still in the saved recipe, but chunksOf leaves out replies
    // and frames marked toCaller. What is sent is the root query and verifyUser.
    save("frame_fuzz", "session-verifyUser-unanswered", conversation);
    // A peer that reads nothing of the replies to its many calls: the receiver's sends stall.
    FrameRecipe deaf;
    deaf.root = fuzz::kSession;
    deaf.stopsReading = true;
    // Each of these is a two-way call, so 4000 replies are due on a channel from which, with
    // stopsReading set, the peer takes nothing.
    deaf.frames.assign(4000, rootQuery());
    save("frame_fuzz", "session-deaf-peer", deaf);
}

void requestSeeds() {
    using velka::BpFidoAuthenticationCallback;
    using velka::BpFingerprint;
    using velka::BpSession;
    auto fingerprintProxy = recordingProxy<BpFingerprint>(velka::IFingerprint::descriptor);
    auto session = recordingProxy<BpSession>(velka::ISession::descriptor);
    auto callbackProxy = recordingProxy<BpFidoAuthenticationCallback>(
            velka::IFidoAuthenticationCallback::descriptor);
    // The table's own callback is needed here, as record finds the choice by address and would not
    // recognise a new object. binderOf only lends its pointer and SpAIBinder releases a reference
    // when it goes, so without the extra one the table's reference would be used up.
    AIBinder* callbackBinder = fuzz::binderOf(fuzz::kCallback);
    AIBinder_incStrong(callbackBinder);  // for the holder
    const auto callback =
            velka::IFidoAuthenticationCallback::fromBinder(ndk::SpAIBinder(callbackBinder));

    // Places for results, which the proxies' signatures ask for. The recorder refuses each call,
    // so nothing reads them afterwards.
    std::vector<fingerprint::SensorProps> props;
    std::shared_ptr<velka::ISession> newSession;
    std::shared_ptr<common::ICancellationSignal> cancel;
    int32_t number = 0;
    std::vector<int32_t> numbers;
    std::string text;

    // The false marks the operations as two-way. It is given by hand, since record sees the code
    // and the data but not the flags.
    const auto fp = [&](const char* name, auto&& call) {
        return requestSeeds(fuzz::kFingerprint, std::string("fingerprint-") + name, false, call);
    };
    fp("getSensorProps", [&] { fingerprintProxy->getSensorProps(&props); });
    // The session callback is null, so this request covers a binder argument without a binder.
    fp("createSession", [&] { fingerprintProxy->createSession(1, 10, nullptr, &newSession); });
    fp("getInterfaceVersion", [&] { fingerprintProxy->getInterfaceVersion(&number); });
    fp("getInterfaceHash", [&] { fingerprintProxy->getInterfaceHash(&text); });

    const auto s = [&](const char* name, auto&& call) {
        return requestSeeds(fuzz::kSession, std::string("session-") + name, false, call);
    };
    s("generateChallenge", [&] { session->generateChallenge(); });
    s("revokeChallenge", [&] { session->revokeChallenge(0x0102030405060708); });
    s("enroll", [&] { session->enroll(authToken(), &cancel); });
    s("authenticate", [&] { session->authenticate(42, &cancel); });
    s("detectInteraction", [&] { session->detectInteraction(&cancel); });
    s("enumerateEnrollments", [&] { session->enumerateEnrollments(); });
    s("removeEnrollments", [&] { session->removeEnrollments({1, 2, 3}); });
    s("getAuthenticatorId", [&] { session->getAuthenticatorId(); });
    s("invalidateAuthenticatorId", [&] { session->invalidateAuthenticatorId(); });
    s("resetLockout", [&] { session->resetLockout(authToken()); });
    s("close", [&] { session->close(); });
    s("onPointerDown", [&] { session->onPointerDown(1, 540, 1600, 3.5f, 4.5f); });
    s("onPointerUp", [&] { session->onPointerUp(1); });
    s("onUiReady", [&] { session->onUiReady(); });
    s("authenticateWithContext",
      [&] { session->authenticateWithContext(42, operationContext(), &cancel); });
    s("enrollWithContext",
      [&] { session->enrollWithContext(authToken(), operationContext(), &cancel); });
    s("detectInteractionWithContext",
      [&] { session->detectInteractionWithContext(operationContext(), &cancel); });
    s("onPointerDownWithContext", [&] { session->onPointerDownWithContext(pointerContext()); });
    s("onPointerUpWithContext", [&] { session->onPointerUpWithContext(pointerContext()); });
    s("onContextChanged", [&] { session->onContextChanged(operationContext()); });
    s("checkNeedCalibrateFingerPrint", [&] { session->checkNeedCalibrateFingerPrint(&number); });
    s("checkNeedReEnrollFinger", [&] { session->checkNeedReEnrollFinger(&number); });
    s("getFpOldData", [&] { session->getFpOldData(&numbers); });
    s("getTokenLen", [&] { session->getTokenLen(&number); });
    s("removeUserData", [&] { session->removeUserData(10, "owner", &number); });
    s("sendCmdToHal", [&] { session->sendCmdToHal(3, &number); });
    s("sendDataToHal", [&] { session->sendDataToHal(3, {1, 2, 3, 4, 5}, &number); });
    s("setCalibrateMode", [&] { session->setCalibrateMode(1, &number); });
    s("setKidsFingerprint", [&] { session->setKidsFingerprint(1, &number); });
    s("setLivenessSwitch", [&] { session->setLivenessSwitch(0, &number); });
    // Wider than 32 bits: the low word is 0xffffff01 and the high word 0x7f, so both halves of the
    // int64 carry something.
    s("updateSecurityId", [&] { session->updateSecurityId(0x7fffffff01, &number); });
    // Saved like the others, then used again: it is the request that passes a callback, which the
    // conversations in callbackSeeds need.
    callbackSeeds(s("verifyUser", [&] {
        session->verifyUser(callback, 2, "fido", {9, 8, 7}, &number);
    }));

    // The one request sent one-way. Its frame carries FLAG_ONEWAY, so wireOf does not count it as
    // a call: it goes on the main socket and the peer expects no reply.
    requestSeeds(fuzz::kCallback, "callback-onUserVerificationResult", true, [&] {
        callbackProxy->onUserVerificationResult(0, 77, {1, 2, 3}, {4});
    });
    requestSeeds(fuzz::kCallback, "callback-getInterfaceHash", false,
                 [&] { callbackProxy->getInterfaceHash(&text); });
}

// ---- frame_fuzz: what the platform itself answers ----

void frameSeeds() {
    FrameRecipe conversation;
    conversation.root = fuzz::kSession;

    // Ping and dump on the root's export, then give it back.
    FrameRecipe::Frame ping = rootQuery();
    // Only code and target differ from the root query: these calls go to handle 1, the root's
    // export. The dump is copied from the ping and keeps that target.
    ping.code = fuzz::wire::kPingTransaction;
    ping.target = 1;
    FrameRecipe::Frame dump = ping;
    dump.code = fuzz::wire::kDumpTransaction;
    ndk::ScopedAParcel args(AParcel_create());
    // A dump request is a count followed by that many strings, here one. The descriptor to dump to
    // is not in the data: attachedFds makes the peer send it along with the frame.
    AParcel_writeInt32(args.get(), 1);
    AParcel_writeString(args.get(), "help", 4);
    dump.payload = fuzz::bytesOf(args.get());
    dump.attachedFds = 1;
    // The release comes last, since the ping and the dump need handle 1 while it is still held.
    conversation.frames = {rootQuery(), ping, dump, release(1, 1)};
    save("frame_fuzz", "platform-ping-dump-release", conversation);

    // A reply nobody waits for, a release of a handle never exported, a root query with an
    // unknown code.
    FrameRecipe::Frame reply;
    reply.type = fuzz::wire::kReply;
    reply.destThread = 3;
    reply.status = -32;
    FrameRecipe::Frame unknown = rootQuery();
    unknown.code = 1;
    conversation.frames = {reply, release(9, 1), unknown};
    save("frame_fuzz", "platform-strays", conversation);

    // The ping and dump with their data beside the socket, each attaching the memory; the dump
    // rewrites it once sent. Then memory the receiver refuses.
    FrameRecipe shared;
    shared.root = fuzz::kSession;
    shared.sharesMemory = true;
    FrameRecipe::Frame sharedPing = ping;
    // Gives the ping four bytes to place in the memory, as the plain ping carries no data.
    sharedPing.payload = {1, 2, 3, 4};
    sharedPing.dataPlace = fuzz::wire::kSharedDataAttached;
    FrameRecipe::Frame sharedDump = dump;
    sharedDump.dataPlace = fuzz::wire::kSharedDataAttached;
    // Once the frame's last byte is out, sendSome fills the dump's data with 0xa5. The receiver
    // may be reading it then, so it can meet the old bytes, the new ones or a mix.
    sharedDump.rewrites = true;
    shared.frames = {rootQuery(), sharedPing, sharedDump, release(1, 1)};
    save("frame_fuzz", "shared-ping-dump-release", shared);
    FrameRecipe::Frame unsealed = rootQuery();
    unsealed.dataPlace = fuzz::wire::kSharedDataAttached;
    // PeerMemory adds the seals against shrinking and growing only to kSealedMemory. Without them
    // the peer could still cut the memory short after the receiver has mapped it.
    unsealed.memory = FrameRecipe::kUnsealedMemory;
    shared.frames = {unsealed};
    save("frame_fuzz", "shared-unsealed-memory", shared);
    FrameRecipe::Frame pastTheEnd = sharedPing;
    // The ping's four bytes would run from 4094 to 4098, two past the single page wireOf makes for
    // them. PeerMemory::write copies in only the two that fit, while the header still claims four.
    pastTheEnd.dataOffset = 4096 - 2;
    shared.frames = {rootQuery(), pastTheEnd};
    save("frame_fuzz", "shared-data-past-the-memory", shared);

    // The same root query as raw bytes, for mutations below the recipe.
    fuzz::wire::Header header{fuzz::wire::kMagic,
                              fuzz::wire::kTransaction,
                              fuzz::wire::kRootTransaction,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              kPeerThread,
                              0,
                              0,
                              0};
    // With raw set, chunksOf sends these bytes as they are and ignores frames. They go on the main
    // socket, whereas the root query built as a frame goes on the channel.
    FrameRecipe raw;
    raw.root = fuzz::kFingerprint;
    raw.raw = true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
    // Copies the structure's memory as it stands, as appendRaw does for frames, so the header's
    // layout in memory is its layout on the wire.
    raw.bytes.assign(bytes, bytes + sizeof header);
    save("frame_fuzz", "raw-root-query", raw);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
        return 1;
    }
    // Has to precede the seed functions, which share only this path and the process's binders and
    // may otherwise run in any order.
    gRoot = argv[1];
    // The names are those the save calls pass as target. A directory that exists is left as it is,
    // and one that cannot be made throws, which ends the run before any seed is written.
    for (const char* target : {"parcel_fuzz", "dispatch_fuzz", "frame_fuzz"}) {
        fs::create_directories(gRoot / target);
    }
    parcelSeeds();
    requestSeeds();
    frameSeeds();
    return 0;
}
