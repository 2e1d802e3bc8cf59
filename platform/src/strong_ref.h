#pragma once

// One strong reference to a binder, given back when the holder goes.

#include <android/binder_ibinder.h>

#include <utility>

namespace binder_host {

class StrongRef {
  public:
    StrongRef() = default;
    // Takes a new reference to binder (null allowed).
    static StrongRef acquire(AIBinder* binder) {
        AIBinder_incStrong(binder);
        return StrongRef(binder);
    }
    // Takes over a reference the caller already holds.
    static StrongRef adopt(AIBinder* binder) { return StrongRef(binder); }

    StrongRef(StrongRef&& other) noexcept : binder_(std::exchange(other.binder_, nullptr)) {}
    StrongRef& operator=(StrongRef&& other) noexcept {
        reset(std::exchange(other.binder_, nullptr));
        return *this;
    }
    StrongRef(const StrongRef&) = delete;
    StrongRef& operator=(const StrongRef&) = delete;
    ~StrongRef() { reset(); }

    AIBinder* get() const { return binder_; }
    explicit operator bool() const { return binder_ != nullptr; }
    // Gives up the reference without releasing it.
    AIBinder* release() { return std::exchange(binder_, nullptr); }
    void reset(AIBinder* adopted = nullptr) {
        AIBinder* old = std::exchange(binder_, adopted);
        AIBinder_decStrong(old);
    }

  private:
    explicit StrongRef(AIBinder* binder) : binder_(binder) {}
    AIBinder* binder_ = nullptr;
};

}  // namespace binder_host
