#pragma once

#include <filesystem>
#include <utility>

#include "platform/environment.h"

namespace tavelmorn::fakes {

// A user session whose Downloads folder is what the test says, nothing from the real one.
class FakeEnvironment final : public Environment {
  public:
    FakeEnvironment() = default;
    explicit FakeEnvironment(std::filesystem::path downloads_folder)
        : downloads(std::move(downloads_folder)) {}

    std::filesystem::path downloads;

    std::filesystem::path downloads_folder() const override { return downloads; }
};

}  // namespace tavelmorn::fakes
