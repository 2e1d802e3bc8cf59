#include <fingerprint_testkit/fuzz_service.h>

#include <fingerprint_testkit/bases.h>
#include <fingerprint_testkit/recording_callback.h>

#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/Transactions.h>

#include <aidl/runtime/operation.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <binder_host/binder_host.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fuzz_values.h"
#include "fuzz_watchdog.h"

namespace fingerprint_testkit {

namespace runtime = ::aidl::runtime;
using common::ICancellationSignal;
using fuzzing::FuzzInput;
using vendor_fp::IFidoAuthenticationCallback;
using vendor_fp::IFingerprint;
using vendor_fp::ISession;

namespace {

// Bounds that keep one input's work small whatever it says.
constexpr size_t kMaxSteps = 64;
constexpr size_t kMaxSessions = 4;
constexpr size_t kMaxSignals = 8;
constexpr size_t kMaxBinders = 8;
constexpr uint8_t kMaxShellWords = 4;
// How long the end of an input waits for the service to let go of the callbacks it was given.
constexpr auto kSettleLimit = std::chrono::seconds(1);

class NullFidoCallback : public vendor_fp::BnFidoAuthenticationCallback {
  public:
    ndk::ScopedAStatus onUserVerificationResult(int32_t, int64_t, const std::vector<uint8_t>&,
                                                const std::vector<uint8_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
};

// The operation's name from its member pointer, e.g. "ISession::enroll": the compilers spell
// the template argument out in __PRETTY_FUNCTION__ ("... Op = &...::ISession::enroll]"), so the
// tables need no column of names.
template <auto Op>
const char* operationName() {
    static const std::string name = [](const std::string& text) {
        const size_t at = text.find("Op = &");
        if (at == std::string::npos) return std::string("an operation");
        std::string spelled = text.substr(at + 6);
        spelled = spelled.substr(0, spelled.find_first_of(";]"));
        const size_t member = spelled.rfind("::");
        const size_t owner = member == std::string::npos || member == 0
                                     ? std::string::npos
                                     : spelled.rfind("::", member - 1);
        return owner == std::string::npos ? spelled : spelled.substr(owner + 2);
    }(__PRETTY_FUNCTION__);
    return name.c_str();
}

// The objects an input works with; all are released before fuzzService returns.
class Objects {
  public:
    template <class I>
    std::shared_ptr<I> objectFor(uint8_t choice) {
        if constexpr (std::is_same_v<I, platform_fp::ISessionCallback>) {
            switch (choice % 4) {
                case 0:
                    return nullptr;
                case 1:
                    return keep(ndk::SharedRefBase::make<NullSessionCallback>());
                default:
                    return keep(ndk::SharedRefBase::make<RecordingSessionCallback>());
            }
        } else {
            static_assert(std::is_same_v<I, IFidoAuthenticationCallback>,
                          "an interface parameter the fuzzer has no object for");
            return choice % 2 == 0 ? nullptr : keep(ndk::SharedRefBase::make<NullFidoCallback>());
        }
    }

    // What a reply hands back is kept for later steps, up to a few of each.
    void keep(std::shared_ptr<ISession> session) {
        if (session == nullptr) return;
        if (sessions.size() == kMaxSessions) sessions.erase(sessions.begin());
        sessions.push_back(std::move(session));
    }
    void keep(std::shared_ptr<ICancellationSignal> signal) {
        if (signal == nullptr) return;
        if (signals.size() == kMaxSignals) signals.erase(signals.begin());
        signals.push_back(std::move(signal));
    }
    template <class R>
    void keep(const R&) {}

    // The binder a raw request may carry: a callback of the input's own.
    AIBinder* carriedCallback() {
        if (carried_.get() == nullptr) {
            carried_ = objectFor<platform_fp::ISessionCallback>(2)->asBinder();
        }
        return carried_.get();
    }

    void clear() {
        Watch watch("releasing the input's sessions and signals");
        signals.clear();
        sessions.clear();
        carried_ = ndk::SpAIBinder();
        callbacks_.clear();
    }

    // Work the service still does for the input (a callback under way on a thread of its own)
    // ends before the next input starts, and before libFuzzer counts what the input left
    // allocated: the service is done once every callback it was given has been released. One
    // that keeps a callback past its session costs each input this wait, and no finding.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
        for (const std::weak_ptr<ndk::ICInterface>& given : given_) {
            while (!given.expired() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        given_.clear();
    }

    std::vector<std::shared_ptr<ISession>> sessions;
    std::vector<std::shared_ptr<ICancellationSignal>> signals;

  private:
    template <class T>
    std::shared_ptr<T> keep(std::shared_ptr<T> callback) {
        callbacks_.push_back(callback);
        given_.push_back(callback);
        return callback;
    }
    std::vector<std::shared_ptr<ndk::ICInterface>> callbacks_;
    std::vector<std::weak_ptr<ndk::ICInterface>> given_;
    ndk::SpAIBinder carried_;
};

// ---- typed calls, one per row of an interface's table ----

template <class Member>
struct Signature;

template <class I, class... P>
struct Signature<ndk::ScopedAStatus (I::*)(P...)> {
    // Writes each argument as drawn, sends the request with the row's code and flags, and keeps
    // the session or signal an OK reply hands back.
    static void call(AIBinder* target, transaction_code_t code, binder_flags_t flags,
                     const char* name, FuzzInput& in, Objects& objects) {
        ndk::ScopedAParcel request;
        if (AIBinder_prepareTransaction(target, request.getR()) != STATUS_OK) return;
        binder_status_t status = STATUS_OK;
        (..., [&] {
            if constexpr (!runtime::Param<P>::isResult) {
                using T = typename runtime::Param<P>::Local;
                const T value = fuzzing::draw<T>(in, objects);
                if (status == STATUS_OK) {
                    status = fuzzing::writeArgument(request.get(), value, in);
                }
            }
        }());
        // The harness's own write refused (a string that is not UTF-8): no call to make.
        if (status != STATUS_OK) return;
        ndk::ScopedAParcel reply;
        {
            Watch watch(name);
            status = AIBinder_transact(target, code, request.getR(), reply.getR(), flags);
        }
        if (status != STATUS_OK || (flags & FLAG_ONEWAY) != 0) return;
        ndk::ScopedAStatus remote;
        if (AParcel_readStatusHeader(reply.get(), remote.getR()) != STATUS_OK || !remote.isOk()) {
            return;
        }
        if constexpr (runtime::hasResult<P...>()) {
            using R = typename runtime::Param<
                    std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>>::Local;
            R result{};
            if (runtime::readValue(reply.get(), &result) == STATUS_OK)
                objects.keep(std::move(result));
        }
    }
};

template <class I, class... Entries>
std::tuple<Entries...> entriesOf(const runtime::Table<I, Entries...>&);
template <class I>
using EntriesOf = decltype(entriesOf(std::declval<const runtime::Transactions<I>&>()));

template <class Key>
struct OperationOf;
template <auto Op>
struct OperationOf<runtime::OperationKey<Op>> {
    static constexpr auto value = Op;
};

using TypedCall = void (*)(AIBinder* target, FuzzInput& in, Objects& objects);

template <class Entry, size_t Index>
void callRow(AIBinder* target, FuzzInput& in, Objects& objects) {
    constexpr auto op = OperationOf<typename Entry::Key>::value;
    Signature<std::remove_const_t<decltype(op)>>::call(
            target, FIRST_CALL_TRANSACTION + Index, Entry::flags, operationName<op>(), in, objects);
}

template <class I, size_t... Index>
constexpr auto typedCalls(std::index_sequence<Index...>) {
    return std::array<TypedCall, sizeof...(Index)>{
            &callRow<std::tuple_element_t<Index, EntriesOf<I>>, Index>...};
}

// Every operation of I, in code order.
template <class I>
constexpr auto kCalls = typedCalls<I>(std::make_index_sequence<std::tuple_size_v<EntriesOf<I>>>());

// ---- what both harnesses send ----

// Mostly the interface's own codes and a few past them; then the codes the runtime and the
// platform answer themselves and the edges of the range; else any code.
transaction_code_t drawCode(FuzzInput& in) {
    static constexpr transaction_code_t kSpecial[] = {
            0, FIRST_CALL_TRANSACTION - 1, runtime::kGetInterfaceVersion,
            runtime::kGetInterfaceHash, LAST_CALL_TRANSACTION, LAST_CALL_TRANSACTION + 1,
            FIRST_CALL_TRANSACTION + 0xFFFFFD,
            // the platform's own: ping, dump, shell command, interface
            ('_' << 24) | ('P' << 16) | ('N' << 8) | 'G',
            ('_' << 24) | ('D' << 16) | ('M' << 8) | 'P',
            ('_' << 24) | ('C' << 16) | ('M' << 8) | 'D',
            ('_' << 24) | ('N' << 16) | ('T' << 8) | 'F'};
    const uint8_t choice = in.byte();
    if (choice < 192) return FIRST_CALL_TRANSACTION + choice % 40;
    if (choice < 240) return kSpecial[choice % std::size(kSpecial)];
    return in.raw<uint32_t>();
}

// A raw request, with the reply when the transaction went through: shape bit 0 one-way, bit 1
// without the interface token (a bare parcel), bit 2 one of carried (the input's own binders)
// ahead of the payload's words.
ndk::ScopedAParcel rawTransaction(AIBinder* target, FuzzInput& in,
                                  const std::vector<AIBinder*>& carried) {
    const transaction_code_t code = drawCode(in);
    const uint8_t shape = in.byte();
    const size_t words = in.byte();
    ndk::ScopedAParcel request;
    if ((shape & 2) != 0 || AIBinder_prepareTransaction(target, request.getR()) != STATUS_OK) {
        request = ndk::ScopedAParcel(AParcel_create());
    }
    if ((shape & 4) != 0 && !carried.empty()) {
        AParcel_writeStrongBinder(request.get(), carried[in.byte() % carried.size()]);
    }
    for (size_t i = 0; i < words; ++i) AParcel_writeInt32(request.get(), in.raw<int32_t>());
    ndk::ScopedAParcel reply;
    Watch watch("a raw transaction", code);
    if (AIBinder_transact(target, code, request.getR(), reply.getR(),
                          (shape & 1) != 0 ? FLAG_ONEWAY : 0) != STATUS_OK) {
        return ndk::ScopedAParcel();
    }
    return reply;
}

std::vector<std::string> drawWords(FuzzInput& in) {
    std::vector<std::string> words;
    for (uint8_t count = in.byte() % (kMaxShellWords + 1); count > 0; --count) {
        const std::vector<uint8_t> bytes = in.bytes(in.byte() % 16);
        words.emplace_back(bytes.begin(), bytes.end());
    }
    return words;
}

void dumpAndShell(AIBinder* target, bool shell, FuzzInput& in) {
    const std::vector<std::string> words = shell ? drawWords(in) : std::vector<std::string>{};
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    const int sink = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (sink < 0) return;
    {
        Watch watch(shell ? "the shell command" : "dump");
        if (shell) {
            binder_host::shellCommand(target, sink, sink, sink, argv.data(),
                                      static_cast<uint32_t>(argv.size()));
        } else {
            AIBinder_dump(target, sink, argv.data(), 0);
        }
    }
    close(sink);
}

void pause(FuzzInput& in) {
    std::this_thread::sleep_for(std::chrono::milliseconds(in.byte() % 16));
}

// The service as the input reaches it: its own binder, or a remote binder for it through a
// context pair (as a client in another process holds it).
class Reach {
  public:
    Reach(const ndk::SpAIBinder& local, bool acrossSocket) {
        if (acrossSocket) {
            pair_ = std::make_unique<binder_host::ContextPair>();
            binder_ = ndk::SpAIBinder(pair_->remoteOf(local.get()));
        } else {
            binder_ = local;
        }
    }
    ~Reach() {
        Watch watch("closing the connection to the service");
        binder_ = ndk::SpAIBinder();
        pair_.reset();
    }
    const ndk::SpAIBinder& binder() const { return binder_; }

  private:
    std::unique_ptr<binder_host::ContextPair> pair_;
    ndk::SpAIBinder binder_;
};

void runTyped(const ndk::SpAIBinder& root, FuzzInput& in, Objects& objects) {
    constexpr auto& fingerprintCalls = kCalls<IFingerprint>;
    constexpr auto& sessionCalls = kCalls<ISession>;
    for (size_t step = 0; step < kMaxSteps && !in.done(); ++step) {
        switch (in.byte() % 8) {
            case 0:
                fingerprintCalls[in.byte() % fingerprintCalls.size()](root.get(), in, objects);
                break;
            case 1: {
                const uint8_t which = in.byte();
                const uint8_t op = in.byte();
                if (objects.sessions.empty()) break;
                const std::shared_ptr<ISession> session =
                        objects.sessions[which % objects.sessions.size()];
                sessionCalls[op % sessionCalls.size()](session->asBinder().get(), in, objects);
                break;
            }
            case 2: {
                const uint8_t which = in.byte();
                if (objects.signals.empty()) break;
                Watch watch("ICancellationSignal::cancel");
                objects.signals[which % objects.signals.size()]->cancel();
                break;
            }
            case 3: {
                const uint8_t which = in.byte();
                if (objects.sessions.empty()) break;
                Watch watch("releasing a session");
                objects.sessions.erase(objects.sessions.begin() + which % objects.sessions.size());
                break;
            }
            case 4: {
                const uint8_t which = in.byte();
                std::vector<ndk::SpAIBinder> targets = {root};
                for (const auto& session : objects.sessions) targets.push_back(session->asBinder());
                for (const auto& signal : objects.signals) targets.push_back(signal->asBinder());
                rawTransaction(targets[which % targets.size()].get(), in,
                               {objects.carriedCallback()});
                break;
            }
            case 5:
                pause(in);
                break;
            case 6:
                dumpAndShell(root.get(), false, in);
                break;
            default:
                dumpAndShell(root.get(), true, in);
                break;
        }
    }
}

}  // namespace

void fuzzService(const std::shared_ptr<IFingerprint>& service, const uint8_t* data, size_t size) {
    const ndk::SpAIBinder local = service != nullptr ? service->asBinder() : ndk::SpAIBinder();
    if (local.get() == nullptr) return;
    FuzzInput in(data, size);
    const bool acrossSocket = (in.byte() & 1) != 0;
    Objects objects;
    {
        Reach reach(local, acrossSocket);
        // A remote binder learns its interface here, as a client's fromBinder teaches it.
        if (IFingerprint::fromBinder(reach.binder()) != nullptr) {
            runTyped(reach.binder(), in, objects);
        }
        objects.clear();
    }
    objects.settle();
}

void fuzzService(AIBinder* binder, const uint8_t* data, size_t size) {
    if (binder == nullptr) return;
    AIBinder_incStrong(binder);
    const ndk::SpAIBinder held(binder);
    FuzzInput in(data, size);
    const bool acrossSocket = (in.byte() & 1) != 0 && !AIBinder_isRemote(binder);
    Reach reach(held, acrossSocket);
    std::vector<ndk::SpAIBinder> targets = {reach.binder()};
    for (size_t step = 0; step < kMaxSteps && !in.done(); ++step) {
        const ndk::SpAIBinder target = targets[in.byte() % targets.size()];
        const ndk::ScopedAParcel reply = rawTransaction(target.get(), in, {});
        // Any binder a reply holds is fuzzed too, wherever it lies.
        const int32_t size = reply.get() != nullptr ? AParcel_getDataSize(reply.get()) : 0;
        for (int32_t at = 0; at + 4 <= size && targets.size() < kMaxBinders; at += 4) {
            ndk::SpAIBinder found;
            if (AParcel_setDataPosition(reply.get(), at) == STATUS_OK &&
                AParcel_readStrongBinder(reply.get(), found.getR()) == STATUS_OK &&
                found.get() != nullptr) {
                targets.push_back(std::move(found));
            }
        }
    }
    Watch watch("releasing the binders replies handed back");
    targets.clear();
}

}  // namespace fingerprint_testkit
