#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "settings/environment.h"

namespace tavelmorn::fakes {

// A user session with the variables and files a test gives it, nothing from the real one.
class FakeEnvironment final : public Environment {
  public:
    using Variables = std::map<std::string, std::string, std::less<>>;
    FakeEnvironment() = default;
    explicit FakeEnvironment(Variables vars) : variables(std::move(vars)) {}

    Variables variables;
    std::map<std::filesystem::path, std::string> files;

    std::optional<std::string> variable(std::string_view name) const override {
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> read_text_file(const std::filesystem::path& path) const override {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace tavelmorn::fakes
