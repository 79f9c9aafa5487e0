#pragma once

#include <mutex>
#include <utility>

namespace tavelmorn {

// A value behind its own plain, non-reentrant lock. C++ locks carry no poison mark, so a lock whose
// holder failed is taken again like any other and the value is used as found.
template <typename T>
class Guarded {
  public:
    class Lock {
      public:
        explicit Lock(Guarded& owner) : m_lock(owner.m_mutex), m_value(&owner.m_value) {}
        T& operator*() const { return *m_value; }
        T* operator->() const { return m_value; }

      private:
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
    };

    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Lock lock() { return Lock(*this); }
    // A copy of the value, taken under the lock and released right after.
    T copy() {
        std::lock_guard guard(m_mutex);
        return m_value;
    }

  private:
    std::mutex m_mutex;
    T m_value{};
};

}  // namespace tavelmorn
