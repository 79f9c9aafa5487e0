// The built-in configuration: package data, updater settings, permission manifest, access table,
// page scripts and the embedded pages.
#include "config/app_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/updater/update_item.h"
#include "config/page_scripts.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

// Builds the configuration from the embedded pages, this build's own updater settings and the
// 32-pixel icon. What it says about updates therefore depends on how the build was configured.
AppConfig release_config() {
    auto config = build_app_context(embedded_page_table(), release_updater_settings(),
                                    window_icon_from_png(embedded_icon_png_32()));
    EXPECT_TRUE(config) << config.error();
    return std::move(*config);
}

TEST(AppConfigTest, PackageAndFixedFields) {
    AppConfig config = release_config();
    EXPECT_EQ(config.product_name, "Tavelmorn Screenshot");
    EXPECT_EQ(config.package.name, "Tavelmorn Screenshot");
    EXPECT_EQ(config.package.version.to_string(), "0.2.0");
    EXPECT_EQ(config.package.description, "Tavelmorn desktop evidence screenshot");
    EXPECT_EQ(config.package.package_name, "tavelmorn-screenshot");
    EXPECT_EQ(config.package.authors, "");
    EXPECT_TRUE(config.windows.empty());
    EXPECT_FALSE(config.content_security_policy);
    EXPECT_TRUE(config.global_page_api);
    EXPECT_EQ(config.frontend_dist, "../ui");
    EXPECT_THAT(config.bundle_icons,
                ::testing::ElementsAre("icons/icon-128.png", "icons/icon-32.png", "icons/icon.ico"));
    // Fatal, because the next lines look inside the optional.
    ASSERT_TRUE(config.default_window_icon);
    EXPECT_EQ(config.default_window_icon->width, 32u);
    EXPECT_EQ(config.default_window_icon->height, 32u);
}

TEST(AppConfigTest, UpdaterSettingsKeepTheirKeysInOrder) {
    const UpdaterBuildSettings updater{{"https://updates.example.org/api/plinthcast/update",
                                        "https://dl.example.org/plinthcast/latest.json"},
                                       "a2V5"};
    auto config = build_app_context(embedded_page_table(), updater, std::nullopt);
    ASSERT_TRUE(config) << config.error();
    // Comparing the dumped text also checks the order of the keys and of the endpoints, which
    // comparing JSON objects would not do. The windows part was not passed in: build_app_context()
    // adds it.
    EXPECT_EQ(
        config->plugin_settings.dump(),
        R"({"updater":{"endpoints":["https://updates.example.org/api/plinthcast/update",)"
        R"("https://dl.example.org/plinthcast/latest.json"],"pubkey":"a2V5","windows":{"installMode":"passive"}}})");
    EXPECT_TRUE(updates_enabled(*config));
}

// A build without configured endpoints (the plain source build) has no updater; one with endpoints
// has a key beside them and names their host on the settings page.
TEST(AppConfigTest, TheBuildsUpdaterSettings) {
    const UpdaterBuildSettings build = release_updater_settings();
    AppConfig config = release_config();
    auto page = load_embedded_page(embedded_page_table(), "/settings.html");
    ASSERT_TRUE(page);
    const std::string settings_page(page->begin(), page->end());
    // Only one branch runs in a given build. Both tie the settings and the page together, so a
    // page that names a host in a build without endpoints fails.
    if (build.endpoints.empty()) {
        EXPECT_FALSE(updates_enabled(config));
        EXPECT_EQ(build.pubkey, "");
        EXPECT_NE(settings_page.find(R"(<span id="update-host">the update service</span>)"),
                  std::string::npos);
    } else {
        EXPECT_TRUE(updates_enabled(config));
        EXPECT_FALSE(build.pubkey.empty());
        EXPECT_NE(
            settings_page.find(std::string(R"(<span id="update-host">)") + TAVELMORN_UPDATE_HOST + "</span>"),
            std::string::npos);
    }
}

// Only an array with at least one element turns updates on. The elements are not looked at, so
// [17] counts, while a text or a filled object does not.
TEST(AppConfigTest, UpdatesEnabledNeedsANonEmptyEndpointArray) {
    struct Case {
        const char* json;
        bool enabled;
    };
    for (const Case& c :
         {Case{R"({})", false}, Case{R"({"updater":{}})", false},
          Case{R"({"updater":{"endpoints":[]}})", false},
          Case{R"({"updater":{"endpoints":"https://x"}})", false},
          Case{R"({"updater":{"endpoints":{"a":1}}})", false}, Case{R"({"updater":5})", false},
          Case{R"({"updater":{"endpoints":["anything"]}})", true},
          Case{R"({"updater":{"endpoints":[17]}})", true}}) {
        // Names the JSON at hand in a failure message, as all cases share one check.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(updates_enabled(nlohmann::json::parse(c.json)), c.enabled);
    }
}

TEST(AppConfigTest, PermissionManifestHasAllowAndDenyPerCommand) {
    AppConfig config = release_config();
    // 14 commands with two entries each: allow at the even index, deny at the odd one after it.
    // Index 27 is therefore the deny entry of the last command. A new command changes these
    // numbers.
    ASSERT_EQ(config.command_permissions.size(), 28u);
    EXPECT_EQ(config.command_permissions[0].identifier, "allow-finish-permission-setup");
    EXPECT_EQ(config.command_permissions[1].identifier, "deny-finish-permission-setup");
    EXPECT_EQ(config.command_permissions[2].identifier, "allow-get-settings");
    EXPECT_EQ(config.command_permissions[27].identifier, "deny-start-guide");
    EXPECT_FALSE(config.command_permissions[27].allow);
    std::vector<std::string> commands;
    // Steps over the deny entries, so each command is taken once.
    for (std::size_t i = 0; i < 28; i += 2) commands.push_back(config.command_permissions[i].command);
    // The manifest must hold the same commands in the same order as program_commands(), so the two
    // lists have to change together.
    EXPECT_EQ(commands, program_commands());
    EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end()));
}

TEST(AppConfigTest, AccessTableHasFifteenSortedRowsAndSixteenPatterns) {
    AppConfig config = release_config();
    ASSERT_EQ(config.command_access.size(), 15u);
    std::size_t patterns = 0;
    std::vector<std::string> names;
    for (const auto& row : config.command_access) {
        names.push_back(row.command);
        patterns += row.windows.size();
    }
    // With 16 patterns in 15 rows, at least one command is open to more than one window pattern.
    EXPECT_EQ(patterns, 16u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(WindowPatternTest, StarMatchesAnyRunAndTheWholeLabelMustMatch) {
    auto overlay = *WindowPattern::compile("overlay-*");
    EXPECT_TRUE(overlay.matches("overlay-0"));
    EXPECT_TRUE(overlay.matches("overlay-12"));
    // The star may stand for nothing, but the dash before it is still required, so "overlay" alone
    // fails.
    EXPECT_TRUE(overlay.matches("overlay-"));
    EXPECT_FALSE(overlay.matches("overlay"));
    // The match is tied to the start of the label here, and to its end with "settings2" below.
    // Case counts too.
    EXPECT_FALSE(overlay.matches("xoverlay-0"));
    auto settings = *WindowPattern::compile("settings");
    EXPECT_TRUE(settings.matches("settings"));
    EXPECT_FALSE(settings.matches("settings2"));
    EXPECT_FALSE(settings.matches("Settings"));
    auto inner = *WindowPattern::compile("a*b*c");
    EXPECT_TRUE(inner.matches("abc"));
    // The stars take "XX" and "YY". In "aXXcYYb" the label ends in b where the pattern needs its
    // final c.
    EXPECT_TRUE(inner.matches("aXXbYYc"));
    EXPECT_FALSE(inner.matches("aXXcYYb"));
    // An empty pattern is refused when it is compiled, instead of becoming one that matches
    // nothing.
    EXPECT_FALSE(WindowPattern::compile(""));
}

// Checks the table against the ui folder in both directions, then each page's bytes. The folder is
// reached by dropping the file name, "unit" and "tests" from this file's path.
TEST(EmbeddedPagesTest, EveryUiFileIsEmbeddedByPathAndDecompressesToItsBytes) {
    // The build compiles this file by its absolute path, so the checkout is found from it.
    const std::filesystem::path ui =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "ui";
    ASSERT_TRUE(std::filesystem::is_directory(ui)) << ui;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
        if (entry.is_regular_file())
            files.push_back("/" + entry.path().lexically_relative(ui).generic_string());
    }
    // The folder is read in no fixed order. Only this list is sorted, so the comparison below also
    // requires the embedded table to be in path order, besides having no entry too many or too
    // few.
    std::sort(files.begin(), files.end());
    auto table = embedded_page_table();
    std::vector<std::string> embedded;
    for (const auto& page : table) embedded.emplace_back(page.path);
    EXPECT_EQ(embedded, files);
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        auto bytes = load_embedded_page(table, path);
        ASSERT_TRUE(bytes);
        std::string text(bytes->begin(), bytes->end());
        // The leading slash has to go: joined to ui, "/settings.html" would count as an absolute
        // path and replace the folder.
        std::string expected = testing::read_file(ui / path.substr(1));
        // The build writes the host of its update endpoints into the settings page's Updates note.
        const std::string marker = R"(<span id="update-host">the update service</span>)";
        // Makes the same replacement in the expected text, so the rest of the page is still
        // compared byte for byte. The marker is looked for first because replace() throws when
        // given a position that was not found.
        if (path == "/settings.html" && std::string(TAVELMORN_UPDATE_HOST) != "" &&
            expected.find(marker) != std::string::npos)
            expected.replace(expected.find(marker), marker.size(),
                             std::string(R"(<span id="update-host">)") + TAVELMORN_UPDATE_HOST + "</span>");
        EXPECT_EQ(text, expected);
    }
}

TEST(EmbeddedPagesTest, TheFifteenPagesOfTheProgramAreThereAndNothingElseIsServed) {
    auto table = embedded_page_table();
    for (const char* path :
         {"/settings.html", "/settings.js", "/preview.html", "/preview.js", "/highlight.js", "/overlay.html",
          "/overlay.js", "/countdown.html", "/countdown.js", "/renderer.html", "/renderer.js", "/footer.js",
          "/permission-setup.html", "/permission-setup.js", "/test.mjs"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(load_embedded_page(table, path));
    }
    // Paths are looked up exactly as given. A missing slash, an attached query or a path with dots
    // finds no page, even where the rest of it names one.
    EXPECT_FALSE(load_embedded_page(table, "/index.html"));
    EXPECT_FALSE(load_embedded_page(table, "settings.html"));
    EXPECT_FALSE(load_embedded_page(table, "/settings.html?x"));
    EXPECT_FALSE(load_embedded_page(table, "/../ui/settings.html"));
}

TEST(EmbeddedPagesTest, PageRequestsAreAnsweredByPath) {
    auto table = embedded_page_table();
    SchemeRequest request;
    request.path = "/overlay.html";
    // The query travels in its own field, so it does not disturb the lookup as "?x" inside the
    // path does above.
    request.query = "m=1";
    SchemeResponse page = serve_embedded_page(table, request);
    EXPECT_EQ(page.status, 200);
    // The whole list is compared, so a further header would fail the test.
    EXPECT_EQ(
        page.headers,
        (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/html; charset=utf-8"}}));
    EXPECT_EQ(page.body, *load_embedded_page(table, "/overlay.html"));
    request.path = "/index.html";
    EXPECT_EQ(serve_embedded_page(table, request), SchemeResponse::not_found());
    // The root path has no default page; it is answered like an unknown one.
    request.path = "/";
    EXPECT_EQ(serve_embedded_page(table, request), SchemeResponse::not_found());
}

TEST(EmbeddedPagesTest, ADamagedEntryIsNoPage) {
    // The path is in the table but its bytes do not decompress. The entry has to give no page, not
    // an empty or partial one.
    const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
    const EmbeddedPage table[] = {{"/x.js", garbage}};
    EXPECT_FALSE(load_embedded_page(table, "/x.js"));
}

TEST(EmbeddedPagesTest, ContentTypesByExtension) {
    EXPECT_EQ(page_content_type("/settings.html"), "text/html; charset=utf-8");
    EXPECT_EQ(page_content_type("/footer.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(page_content_type("/test.mjs"), "text/javascript; charset=utf-8");
    // An extension that is not known falls back to plain bytes.
    EXPECT_EQ(page_content_type("/x.bin"), "application/octet-stream");
}

TEST(WindowIconTest, SizeComesFromThePngHeader) {
    auto icon = window_icon_from_png(embedded_icon_png_128());
    ASSERT_TRUE(icon);
    // A size other than the 32 pixels used for the window icon shows that the number is read from
    // the file.
    EXPECT_EQ(icon->width, 128u);
    // 24 bytes are just enough for the PNG signature and the header up to width and height, so
    // this input fails for its contents and not its length. The empty input covers the other case.
    const std::uint8_t not_png[24] = {};
    EXPECT_FALSE(window_icon_from_png(not_png));
    EXPECT_FALSE(window_icon_from_png({}));
}

TEST(PageScriptsTest, FourScriptsInOrderWithTheTransportPluggedIn) {
    AppConfig config = release_config();
    ASSERT_EQ(config.page_api_scripts.size(), 4u);
    const std::string& api = config.page_api_scripts[0];
    EXPECT_NE(api.find("'__TAVELMORN__'"), std::string::npos);
    EXPECT_NE(api.find("Object.freeze(api)"), std::string::npos);
    EXPECT_NE(api.find("tavelmorn-ipc://localhost/"), std::string::npos);
    // The script is a template: no placeholder may be left once transport and base address have
    // been filled in.
    EXPECT_EQ(api.find("@TRANSPORT@"), std::string::npos);
    EXPECT_EQ(api.find("@BASE@"), std::string::npos);
    // Bodies travel as ArrayBuffers, never as Blobs.
    EXPECT_EQ(api.find("Blob"), std::string::npos);
    // The position in the list is checked along with the content, so swapping two plugin scripts
    // fails here.
    EXPECT_NE(config.page_api_scripts[1].find("plugin:clipboard-manager|"), std::string::npos);
    EXPECT_NE(config.page_api_scripts[2].find("plugin:global-shortcut|"), std::string::npos);
    EXPECT_NE(config.page_api_scripts[3].find("plugin:updater|"), std::string::npos);
}

TEST(PageScriptsTest, EventScriptQuotesTheName) {
    // The name is put in as a quoted string, but the payload goes in as it stands: "true" becomes
    // the bare value true. Callers have to pass a payload that is already valid script, such as
    // JSON text.
    EXPECT_EQ(
        page_event_script("delay", "true"),
        "window.dispatchEvent(new CustomEvent('tavelmorn:event', { detail: { event: \"delay\", payload: true "
        "} }));");
    // A quote inside the name is escaped, otherwise it would end the string early and break the
    // script.
    EXPECT_NE(page_event_script("a\"b", "null").find(R"("a\"b")"), std::string::npos);
}

}  // namespace
}  // namespace tavelmorn
