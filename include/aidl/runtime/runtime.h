#pragma once

// Everything an interface's source needs. An interface I with proxy Bp and stub Bn is written
// with it like this (one source; see the headers for each piece):
//
//   namespace aidl::runtime {
//   template <>
//   struct Transactions<I>  // indexed by transaction code
//       : Table<I,
//               /* 1 */ TwoWay<&I::twoWayOperation>,
//               /* 2 */ OneWay<&I::oneWayOperation>> {};
//   }
//   const char* I::descriptor = "...";
//   const std::string I::hash = "...";
//   namespace {
//   binder_status_t onTransact(AIBinder* b, transaction_code_t c, const AParcel* in,
//                              AParcel* out) {
//       return runtime::dispatch<I>(b, c, in, out);
//   }
//   const runtime::BinderClass kClass{I::descriptor, onTransact};
//   }  // namespace
//   std::shared_ptr<I> I::default_impl;
//
//   I::fromBinder(b)             runtime::fromBinder<I, Bp>(kClass, b)
//   I::writeToParcel(p, i)       runtime::writeInterface(p, i)
//   I::readFromParcel(p, i)      runtime::readInterface(p, i)
//   I::setDefaultImpl(impl)      runtime::setDefaultImpl(default_impl, impl)
//   Bp::twoWayOperation(a, r)    runtime::call<&I::twoWayOperation>(*this, a, r)
//   Bp::oneWayOperation(a)       runtime::call<&I::oneWayOperation>(*this, a)
//   Bp::getInterfaceVersion(v)   runtime::cachedVersion<I>(*this, cached_version, v)
//   Bp::getInterfaceHash(h)      runtime::cachedHash<I>(*this, cached_hash, cached_hash_mutex, h)
//   Bn::getInterfaceVersion(v)   runtime::metaVersion<I>(v)           (final)
//   Bn::getInterfaceHash(h)      runtime::metaHash<I>(h)              (final)
//   Bn::createBinder()           runtime::createBinder(kClass, this)
//   IDefault::operation(...)     runtime::unknownTransaction()
//   IDefault::getInterface...    runtime::defaultVersion(v), runtime::defaultHash(h)
//
// Bp holds std::atomic<int32_t> cached_version{runtime::kUnknownVersion},
// std::string cached_hash{runtime::kUnknownHash} and std::mutex cached_hash_mutex.

#include <aidl/runtime/codec.h>
#include <aidl/runtime/export.h>
#include <aidl/runtime/interface.h>
#include <aidl/runtime/operation.h>
#include <aidl/runtime/proxy.h>
#include <aidl/runtime/stub.h>
#include <aidl/runtime/transactions.h>
#include <aidl/runtime/wire.h>
