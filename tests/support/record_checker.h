#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavelmorn::testing {

// Checks an evidence pair <id>.png + <id>.json in a folder from the files alone, as a reader of
// the evidence would: the record's keys and their order (also inside its objects), schema 2, the
// file names, normalised texts, png_sha256 over the PNG file's bytes, both text hashes, and
// record_sha256 rebuilt from its ten lines. The failure message lists every problem found.
::testing::AssertionResult check_evidence_pair(const std::filesystem::path& folder, std::string_view id);

// Checks a highlight pair, named by its JSON file, beside its parent's evidence record: keys and
// order, the PNG's hash, the chain to the parent's record_sha256 and the highlight's own hash.
::testing::AssertionResult check_highlight_pair(const std::filesystem::path& folder,
                                                std::string_view json_name);

// A record file parsed with its key order kept; a null value when it cannot be read or parsed.
nlohmann::ordered_json read_record_json(const std::filesystem::path& path);

}  // namespace tavelmorn::testing
