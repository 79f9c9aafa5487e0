#pragma once

#include <cstddef>
#include <semaphore>

namespace tavelmorn::linux_backend {

// The number of recognitions that may run at once in the whole backend, shared by the engines of
// every language: the languages of one pass, and passes of readings that overlap, together use the
// cores instead of each starting a thread per core. Thread-safe.
class RecognitionSlots {
  public:
    explicit RecognitionSlots(std::size_t count) : m_free(static_cast<std::ptrdiff_t>(count)) {}

    // Holds one slot from construction to destruction, waiting for one to be free.
    class Slot {
      public:
        explicit Slot(RecognitionSlots& slots) : m_slots(slots) { m_slots.m_free.acquire(); }
        ~Slot() { m_slots.m_free.release(); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

      private:
        RecognitionSlots& m_slots;
    };

  private:
    std::counting_semaphore<> m_free;
};

}  // namespace tavelmorn::linux_backend
