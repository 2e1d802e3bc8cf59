#pragma once

// Bases of every binder interface object: shared ownership made in one place, the binder user
// data that lets a binder own its local object, and the stub and proxy halves. A device build
// takes the platform's own header of this name; this one is the host's, with the same names and
// behaviour.

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_shell.h>
#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace ndk {

// Root of every interface object. Objects are made only by make() and live in exactly one
// shared-pointer control block, which ref() hands out again from inside the object (binders
// take owners of their objects from a raw pointer).
class SharedRefBase {
  public:
    SharedRefBase() {}
    virtual ~SharedRefBase() {
        std::call_once(mFlagThis,
                       []() { NDK_HELPER_ABORT("SharedRefBase: no ref created during lifetime"); });
        if (mThis.lock() != nullptr) {
            NDK_HELPER_ABORT(
                    "SharedRefBase: destructed but still able to lock weak_ptr. Is this object "
                    "double-owned?");
        }
    }

    template <class C, class... Args>
    static std::shared_ptr<C> make(Args&&... args) {
        static_assert(alignof(C) <= alignof(std::max_align_t), "malloc cannot align C");
        void* memory = std::malloc(sizeof(C));
        if (memory == nullptr) throw std::bad_alloc();
        C* object;
        try {
            object = new (memory) C(std::forward<Args>(args)...);
        } catch (...) {
            std::free(memory);
            throw;
        }
        return object->template ref<C>();
    }

    // An owner sharing the object's control block, which the first call creates; empty once the
    // last owner is gone.
    template <class C>
    std::shared_ptr<C> ref() {
        std::shared_ptr<SharedRefBase> self = mThis.lock();
        std::call_once(mFlagThis, [&]() {
            self = std::shared_ptr<SharedRefBase>(this, destroy);
            mThis = self;
        });
        return std::static_pointer_cast<C>(self);
    }

    template <class C>
    std::shared_ptr<const C> ref() const {
        return const_cast<SharedRefBase*>(this)->ref<C>();
    }

  protected:
    // Memory comes from malloc in make(); deleting an object (the last owner's deleter, through
    // the virtual destructor) hands the complete object back to free.
    static void operator delete(void* memory) { std::free(memory); }

  private:
    static void* operator new(size_t) = delete;
    static void* operator new[](size_t) = delete;
    static void operator delete[](void*) = delete;
    static void* operator new(size_t, void* where) noexcept { return where; }

    static void destroy(SharedRefBase* object) { delete object; }

    std::once_flag mFlagThis;
    std::weak_ptr<SharedRefBase> mThis;
};

// What every interface object, local or remote, answers besides its interface's operations.
class ICInterface : public SharedRefBase {
  public:
    ICInterface() {}
    virtual ~ICInterface() {}

    // The binder that stands for this object: a stub's own (made on demand), a proxy's remote
    // binder, or empty for an object without one.
    virtual SpAIBinder asBinder() = 0;
    virtual bool isRemote() = 0;

    virtual binder_status_t dump(int /*fd*/, const char** /*args*/, uint32_t /*numArgs*/) {
        return STATUS_OK;
    }
    virtual binder_status_t handleShellCommand(int /*in*/, int /*out*/, int /*err*/,
                                               const char** /*argv*/, uint32_t /*argc*/) {
        return STATUS_OK;
    }

    // The object that a local binder of one of these classes carries, else empty.
    static std::shared_ptr<ICInterface> asInterface(AIBinder* binder);

    // Defines a binder class whose binders own their object through ICInterfaceData; null if
    // the platform refuses the class.
    static AIBinder_Class* defineClass(const char* interfaceDescriptor,
                                       AIBinder_Class_onTransact onTransact);

    // The user data of every binder a stub creates: one owner of the stub.
    struct ICInterfaceData {
        std::shared_ptr<ICInterface> interface;

        static std::shared_ptr<ICInterface> getInterface(AIBinder* binder);

        static void* onCreate(void* args);
        static void onDestroy(void* userData);
        static binder_status_t onDump(AIBinder* binder, int fd, const char** args,
                                      uint32_t numArgs);
        static binder_status_t handleShellCommand(AIBinder* binder, int in, int out, int err,
                                                  const char** argv, uint32_t argc);
    };
};

// The service half: owns no binder, only a weak reference to the one it last created, so a
// binder nobody references goes away while the object may live on.
template <class INTERFACE>
class BnCInterface : public INTERFACE {
  public:
    BnCInterface() {}
    virtual ~BnCInterface() { AIBinder_Weak_delete(mWeakBinder); }

    SpAIBinder asBinder() override final;
    bool isRemote() override final { return false; }

  protected:
    // A new binder of the interface's class, carrying this object as its user data.
    virtual SpAIBinder createBinder() = 0;

  private:
    std::mutex mMutex;  // held across binder creation: one object never gets two live binders
    AIBinder_Weak* mWeakBinder = nullptr;
};

// The client half: one strong reference to the remote binder for the proxy's whole life.
template <class INTERFACE>
class BpCInterface : public INTERFACE {
  public:
    explicit BpCInterface(const SpAIBinder& binder) : mBinder(binder) {}
    virtual ~BpCInterface() {}

    SpAIBinder asBinder() override final { return mBinder; }
    bool isRemote() override final { return AIBinder_isRemote(mBinder.get()); }
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        return AIBinder_dump(mBinder.get(), fd, args, numArgs);
    }

  private:
    SpAIBinder mBinder;
};

inline std::shared_ptr<ICInterface> ICInterface::asInterface(AIBinder* binder) {
    return ICInterfaceData::getInterface(binder);
}

inline AIBinder_Class* ICInterface::defineClass(const char* interfaceDescriptor,
                                                AIBinder_Class_onTransact onTransact) {
    AIBinder_Class* clazz = AIBinder_Class_define(interfaceDescriptor, ICInterfaceData::onCreate,
                                                  ICInterfaceData::onDestroy, onTransact);
    if (clazz == nullptr) return nullptr;
    AIBinder_Class_setOnDump(clazz, ICInterfaceData::onDump);
    AIBinder_Class_setHandleShellCommand(clazz, ICInterfaceData::handleShellCommand);
    return clazz;
}

inline std::shared_ptr<ICInterface> ICInterface::ICInterfaceData::getInterface(AIBinder* binder) {
    if (binder == nullptr) return nullptr;
    void* userData = AIBinder_getUserData(binder);
    if (userData == nullptr) return nullptr;
    return static_cast<ICInterfaceData*>(userData)->interface;
}

// args is the stub passed to AIBinder_new; the record becomes one more owner of it.
inline void* ICInterface::ICInterfaceData::onCreate(void* args) {
    std::shared_ptr<ICInterface> interface = static_cast<ICInterface*>(args)->ref<ICInterface>();
    return new ICInterfaceData{std::move(interface)};
}

inline void ICInterface::ICInterfaceData::onDestroy(void* userData) {
    delete static_cast<ICInterfaceData*>(userData);
}

// A binder without an object answers like a dead one.
inline binder_status_t ICInterface::ICInterfaceData::onDump(AIBinder* binder, int fd,
                                                            const char** args, uint32_t numArgs) {
    std::shared_ptr<ICInterface> interface = getInterface(binder);
    if (interface == nullptr) return STATUS_DEAD_OBJECT;
    return interface->dump(fd, args, numArgs);
}

inline binder_status_t ICInterface::ICInterfaceData::handleShellCommand(AIBinder* binder, int in,
                                                                        int out, int err,
                                                                        const char** argv,
                                                                        uint32_t argc) {
    std::shared_ptr<ICInterface> interface = getInterface(binder);
    if (interface == nullptr) return STATUS_DEAD_OBJECT;
    return interface->handleShellCommand(in, out, err, argv, argc);
}

template <class INTERFACE>
SpAIBinder BnCInterface<INTERFACE>::asBinder() {
    std::lock_guard<std::mutex> lock(mMutex);
    SpAIBinder binder;
    if (mWeakBinder != nullptr) binder.set(AIBinder_Weak_promote(mWeakBinder));
    if (binder.get() == nullptr) {
        binder = createBinder();
        AIBinder_Weak* weak = AIBinder_Weak_new(binder.get());
        if (mWeakBinder != nullptr) AIBinder_Weak_delete(mWeakBinder);
        mWeakBinder = weak;
    }
    return binder;
}

}  // namespace ndk
