/*
 * Stands in for the self-update component where there is none: each request that can fail returns
 * the same error text, through one shared object.
 */
#include "platform/updater.h"

namespace tavelmorn {
namespace {

class UnavailableUpdater final : public Updater {
  public:
    std::vector<std::string> platform_keys() const override { return {}; }
    std::expected<HttpResponse, UpdaterError> get(const HttpRequest&) override { return unavailable(); }
    std::expected<void, UpdaterError> verify_signature(std::span<const std::uint8_t>, const std::string&,
                                                       const std::string&) override {
        return unavailable();
    }
    std::expected<void, UpdaterError> start_installer(std::span<const std::uint8_t>) override {
        return unavailable();
    }
    // Returns to the caller, so code after the call still runs.
    void end_process(int) override {}

  private:
    // The std::unexpected converts to either result type, HttpResponse or void, so one helper
    // serves all three methods.
    static std::unexpected<UpdaterError> unavailable() {
        return std::unexpected(UpdaterError{"this platform has no self-update component"});
    }
};

}  // namespace

Updater& unavailable_updater() {
    static UnavailableUpdater updater;
    return updater;
}

}  // namespace tavelmorn
