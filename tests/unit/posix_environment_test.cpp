// The user's Downloads folder as a Linux session names it: the user-dirs file, then the home folder.
#include "platform/linux/posix_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavelmorn::linux_backend {
namespace {

// A session with the variables and files a test gives it, nothing from the real one.
class ScriptedSession final : public UserSession {
  public:
    using Variables = std::map<std::string, std::string, std::less<>>;
    using Files = std::map<std::filesystem::path, std::string>;
    // Both maps are taken by value and moved in, so the session owns its copies and a test
    // parameter, which is const, stays as it was.
    ScriptedSession(Variables vars, Files texts) : m_variables(std::move(vars)), m_files(std::move(texts)) {}

    // An unset variable gives nullopt while one set to "" gives an empty string, and the
    // empty_home case depends on that difference. The std::less<> comparator lets find() take the
    // string_view without building a std::string first.
    std::optional<std::string> variable(std::string_view name) const override {
        auto it = m_variables.find(name);
        if (it == m_variables.end()) return std::nullopt;
        return it->second;
    }
    // The path is looked up as a map key, with no disk access and no resolving of dots or links. A
    // scripted file is therefore found only if the code under test asks for that very path.
    std::optional<std::string> read_text_file(const std::filesystem::path& path) const override {
        auto it = m_files.find(path);
        if (it == m_files.end()) return std::nullopt;
        return it->second;
    }

  private:
    Variables m_variables;
    Files m_files;
};

struct FolderCase {
    // Used as the test's name suffix, so it has to be unique in the suite and made of letters,
    // digits and underscores.
    const char* label;
    std::map<std::string, std::string, std::less<>> variables;
    std::map<std::filesystem::path, std::string> files;
    // Paths compare element by element, so "/data/x/" and "/data/x" are different. A trailing
    // slash left on the result fails the case.
    std::filesystem::path expected;
};

class DefaultSaveFolder : public ::testing::TestWithParam<FolderCase> {};

// The session is built from the case alone, so the result can't depend on the HOME or files of the
// machine running the test.
TEST_P(DefaultSaveFolder, FollowsTheUserDirsFileThenHomeThenTheRelativeName) {
    const ScriptedSession session{GetParam().variables, GetParam().files};
    EXPECT_EQ(xdg_downloads_folder(session), GetParam().expected);
}

// In config_home_absolute_value the file comes from /cfg, the blanks around the name and the
// equals sign are tolerated, \" becomes a plain quote and the end slash goes, giving
// /data/in"coming. In last_assignment_wins the value a is replaced by b, the commented c is
// skipped and the last line needs no line break. Lines that can't be used fall back to
// $HOME/Downloads, or to the bare relative name when HOME is missing too. The \x63 is a plain c:
// written directly after \xA9 it would be read as another hex digit of that escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultSaveFolder,
    ::testing::Values(
        FolderCase{"nothing_set", {}, {}, "Downloads"},
        FolderCase{"empty_home", {{"HOME", ""}}, {}, "Downloads"},
        FolderCase{"home_without_file", {{"HOME", "/home/ana"}}, {}, "/home/ana/Downloads"},
        FolderCase{"user_dirs_in_home_config",
                   {{"HOME", "/home/ana"}},
                   {{"/home/ana/.config/user-dirs.dirs",
                     "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9\x63hargements\"\n"}},
                   "/home/ana/T\xC3\xA9l\xC3\xA9\x63hargements"},
        FolderCase{"config_home_absolute_value",
                   {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}},
                   {{"/cfg/user-dirs.dirs", "  XDG_DOWNLOAD_DIR = \"/data/in\\\"coming/\"\n"}},
                   "/data/in\"coming"},
        FolderCase{"relative_config_home_ignored",
                   {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "cfg"}},
                   {{"cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/wrong\"\n"},
                    {"/home/ana/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n"}},
                   "/home/ana/dl"},
        FolderCase{
            "last_assignment_wins",
            {{"HOME", "/home/ana"}},
            {{"/home/ana/.config/user-dirs.dirs",
              "XDG_DOWNLOAD_DIR=\"$HOME/a\"\n#XDG_DOWNLOAD_DIR=\"$HOME/c\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\""}},
            "/home/ana/b"},
        FolderCase{"relative_value_ignored",
                   {{"HOME", "/home/ana"}},
                   {{"/home/ana/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"Downloads2\"\n"}},
                   "/home/ana/Downloads"},
        FolderCase{"unclosed_quote_ignored",
                   {{"HOME", "/home/ana"}},
                   {{"/home/ana/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/dl\n"}},
                   "/home/ana/Downloads"},
        FolderCase{"other_variable_with_same_prefix_ignored",
                   {{"HOME", "/home/ana"}},
                   {{"/home/ana/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIRS=\"/dl\"\n"}},
                   "/home/ana/Downloads"},
        FolderCase{"home_relative_value_without_home",
                   {{"XDG_CONFIG_HOME", "/cfg"}},
                   {{"/cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n"}},
                   "Downloads"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tavelmorn::linux_backend
