/*
 * Reads the system's time and blocks the calling thread for its sleeps.
 */
#include "platform/wall_clock.h"

#include <thread>

namespace tavelmorn {
namespace {

class SystemWallClock final : public WallClock {
  public:
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
    bool sleep_for(std::chrono::nanoseconds duration) override {
        std::this_thread::sleep_for(duration);
        // This clock never stops, so a waiting loop gets no end signal from it.
        return true;
    }
};

}  // namespace

WallClock& system_wall_clock() {
    static SystemWallClock clock;
    return clock;
}

}  // namespace tavelmorn
