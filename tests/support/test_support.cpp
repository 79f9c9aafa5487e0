/*
 * Gives tests a scratch folder that lives as long as its TempDir object, and helpers to read,
 * write and list files. Setup and file errors are thrown as exceptions, so a test stops there,
 * while cleanup ignores its errors.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tavelmorn::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavelmorn-test-XXXXXX").string();
    // mkdtemp creates the folder and replaces the XXXXXX in place, so the pattern must be writable
    // and afterwards holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads keep file system errors from throwing out of the destructor.
    std::error_code ec;
    // A test may have taken write permission away; give it back so the folder can go.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Done before increment() steps into the entry, so a locked subfolder can be opened by the
        // time the walk enters it.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    // Goes through read_file, so an unreadable file throws here too, and an empty file gives an
    // empty vector.
    const std::string text = read_file(path);
    return {text.begin(), text.end()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> list_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Appended rather than written as ":" + path: g++ 12 at -O3 takes that operator's copy for an
// overlapping memcpy (-Werror=restrict).
std::string tz_naming_file(const std::filesystem::path& file) {
    std::string tz = ":";
    tz += file.native();
    return tz;
}

}  // namespace tavelmorn::testing
