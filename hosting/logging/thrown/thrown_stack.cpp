#include "hosting/logging/thrown/thrown_stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hosting/logging/stack_trace.h"

namespace hosting::logging {
namespace {

constexpr int kMaxFrames = 128;

// The last throws of one thread, newest at `next - 1`. A failure is usually
// caught right after its throw, but destructors and handlers that run while
// it unwinds may throw and catch their own on the way.
struct ThrowRecord {
  const void* object = nullptr;
  int count = 0;
  std::array<void*, kMaxFrames> frames{};
};
struct ThrowRing {
  static constexpr unsigned kSize = 4;
  std::array<ThrowRecord, kSize> records;
  unsigned next = 0;
};
// Constant-initialised, so its use needs no guard.
thread_local ThrowRing throws;

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));
using CxaAllocateException = void* (*)(std::size_t);

CxaThrow next_cxa_throw() {
  static const auto next = reinterpret_cast<CxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  return next;
}

CxaAllocateException next_cxa_allocate_exception() {
  static const auto next =
      reinterpret_cast<CxaAllocateException>(::dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
  return next;
}

}  // namespace

std::optional<std::string> thrown_stack(const std::exception_ptr& failure) {
  if (!failure) return std::nullopt;
  // Under the Itanium C++ ABI (libstdc++ and libc++ alike) an exception_ptr
  // is one pointer to the thrown object: the address __cxa_throw was given.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object = nullptr;
  std::memcpy(&object, static_cast<const void*>(&failure), sizeof object);
  for (unsigned back = 1; back <= ThrowRing::kSize; ++back) {
    const ThrowRecord& record = throws.records[(throws.next - back) % ThrowRing::kSize];
    if (record.object != object || record.count == 0) continue;
    return stack_text(record.frames.data(), record.count,
                      reinterpret_cast<std::uintptr_t>(&abi::__cxa_throw));
  }
  return std::nullopt;
}

}  // namespace hosting::logging

// A sanitizer run-time linked into the executable has its own definition of
// __cxa_throw, which the one below displaces: what it would do first is done
// there.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the sanitizer run-time's own name
extern "C" void __asan_handle_no_return() __attribute__((weak));

// Defined in the run-time library's own namespace, where <cxxabi.h> declares
// them, so that the compiler's built-in declaration does not clash.
namespace __cxxabiv1 {

// Every throw of the process passes here: the executable's definition comes
// before the C++ run-time library's, whose own throws (std::vector::at,
// std::stoi) call it through the dynamic linker as well. Records the
// thrower's frames for thrown_stack(), then hands over to the next
// definition: a sanitizer's, which does its own bookkeeping, or the run-time
// library's.
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using hosting::logging::ThrowRing;
  ThrowRing& ring = hosting::logging::throws;
  auto& record = ring.records[ring.next % ThrowRing::kSize];
  ++ring.next;
  record.object = object;
  record.count = ::backtrace(record.frames.data(), static_cast<int>(record.frames.size()));
  if (__asan_handle_no_return != nullptr) __asan_handle_no_return();
  hosting::logging::next_cxa_throw()(object, type, destroy);
  std::abort();  // the next definition never returns
}

// A new exception object may lie where an old one that this thread threw
// did: the old record must not be taken for the new object's, which may
// never be thrown (std::make_exception_ptr).
extern "C" void* __cxa_allocate_exception(std::size_t size) noexcept {
  void* object = hosting::logging::next_cxa_allocate_exception()(size);
  for (auto& record : hosting::logging::throws.records) {
    if (record.object == object) record.object = nullptr;
  }
  return object;
}

}  // namespace __cxxabiv1
