#include "app/state.h"

#include <memory>

namespace tavelmorn {

void manage_state(AppHandle& app) {
    auto state = std::make_shared<State>();
    // The capture part shares the state's ownership: neither registration outlives the other's object.
    std::shared_ptr<CaptureShared> capture = state;
    app.manage(std::move(state), "State");
    app.manage(std::move(capture), "CaptureShared");
}

}  // namespace tavelmorn
