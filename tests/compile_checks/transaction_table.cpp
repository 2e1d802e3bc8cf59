// Built only with -fsyntax-only by CTest: a proxy compiles exactly when each operation it sends
// stands in its interface's table once. TABLE_CASE picks the table: 0 complete, 1 missing an
// operation, 2 holding one twice, 3 a one-way operation with a result.

#include <aidl/runtime/runtime.h>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>

#include <cstdint>
#include <memory>

struct IThing : ndk::ICInterface {
    virtual ndk::ScopedAStatus first(int32_t value) = 0;
    virtual ndk::ScopedAStatus second(int32_t* result) = 0;
    static const std::shared_ptr<IThing>& getDefaultImpl();
};

namespace aidl::runtime {

#if TABLE_CASE == 0
template <>
struct Transactions<IThing> : Table<IThing, TwoWay<&IThing::first>, TwoWay<&IThing::second>> {};
#elif TABLE_CASE == 1
template <>
struct Transactions<IThing> : Table<IThing, TwoWay<&IThing::first>> {};
#elif TABLE_CASE == 2
template <>
struct Transactions<IThing>
    : Table<IThing, TwoWay<&IThing::first>, TwoWay<&IThing::second>, TwoWay<&IThing::first>> {};
#elif TABLE_CASE == 3
template <>
struct Transactions<IThing> : Table<IThing, TwoWay<&IThing::first>, OneWay<&IThing::second>> {};
#endif

}  // namespace aidl::runtime

ndk::ScopedAStatus sendBoth(ndk::BpCInterface<IThing>& proxy, int32_t* result) {
    ndk::ScopedAStatus status = aidl::runtime::call<&IThing::first>(proxy, 1);
    if (!status.isOk()) return status;
    return aidl::runtime::call<&IThing::second>(proxy, result);
}
