#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavelmorn::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at scope exit.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

std::string read_file(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The names of the folder's entries, sorted.
std::vector<std::string> list_names(const std::filesystem::path& folder);
// The TZ text that gives the C library a zone file by its path, in its ":path" form.
std::string tz_naming_file(const std::filesystem::path& file);

}  // namespace tavelmorn::testing
