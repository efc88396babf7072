#pragma once

#include <cstddef>
#include <new>

namespace hosting::pipeline {

// An allocator for per-request state that is made and dropped many times a
// second on one serving thread (the objects that stages share through
// shared_ptr with a task that may outlive them): freed blocks of one type
// are kept on a list of the freeing thread, up to kKeep of them, and handed
// out again before asking malloc. Under load malloc serves such blocks
// from its slower bins, since many requests hold one at a time.
//
// Use with std::allocate_shared. Blocks may be freed on any thread; they
// join that thread's list. A thread's list is given back to the heap when
// the thread ends; blocks freed after that go straight to the heap.
template <class T>
class RecyclingAllocator {
 public:
  using value_type = T;

  static constexpr std::size_t kKeep = 64;

  RecyclingAllocator() noexcept = default;
  template <class U>
  RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    static_assert(sizeof(T) >= sizeof(void*));
    List& list = mine();
    if (n == 1 && list.head != nullptr) {
      void* block = list.head;
      list.head = *static_cast<void**>(block);
      --list.count;
      return static_cast<T*>(block);
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }

  void deallocate(T* p, std::size_t n) noexcept {
    List& list = mine();
    if (n != 1 || list.ended || list.count >= kKeep) {
      ::operator delete(p);
      return;
    }
    *reinterpret_cast<void**>(p) = list.head;
    list.head = p;
    ++list.count;
  }

  template <class U>
  bool operator==(const RecyclingAllocator<U>&) const noexcept {
    return true;
  }

 private:
  // Trivially destructible, so it can still be asked after the thread's
  // destructors ran (a block freed by another thread-local's destructor).
  struct List {
    void* head = nullptr;
    std::size_t count = 0;
    bool ended = false;
  };
  struct Release {
    List* list;
    ~Release() {
      while (list->head != nullptr) {
        void* next = *static_cast<void**>(list->head);
        ::operator delete(list->head);
        list->head = next;
      }
      list->count = 0;
      list->ended = true;
    }
  };

  static List& mine() noexcept {
    thread_local List list;
    thread_local Release release{&list};
    (void)release;
    return list;
  }
};

}  // namespace hosting::pipeline
