// The configuration context: identity, the main window's table, policy, bundle and icon.
#include "config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "page_policy.h"

namespace {

TEST(Config, IdentityAndVersion) {
    // The version is checked as text and as its parsed form, so a version string that fails to
    // parse is caught here too.
    const auto context = glass::build_context();
    EXPECT_EQ(context.identity.product_name, "Corvane Vuvurezidud Pro");
    EXPECT_EQ(context.identity.version_text, "0.1.0");
    EXPECT_EQ(context.identity.version, (glass::SemanticVersion{0, 1, 0, "", ""}));
    EXPECT_EQ(context.identity.identifier, "com.corvane.vuvurezidud");
}

TEST(Config, MainWindowSettings) {
    const auto window = glass::build_context().main_window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.start_page, "splash.html");
    EXPECT_EQ(window.title, "Corvane Vuvurezidud Pro");
    EXPECT_EQ(window.inner_size, (glass::WindowSize{1280, 820}));
    EXPECT_EQ(window.min_inner_size, (glass::WindowSize{960, 640}));
    EXPECT_EQ(window.max_inner_size, std::nullopt);
    EXPECT_FALSE(window.centered);
    // The flags are copied into a list of plain bools, so a failure shows only a value, not which
    // field failed. Any new window flag needs adding to one of the two lists.
    for (bool on : {window.created_at_start, window.visible, window.focus, window.focusable,
                    window.resizable, window.maximizable, window.minimizable, window.closable,
                    window.decorations, window.shadow, window.drops_handled_by_shell,
                    window.link_previews, window.scripts}) {
        EXPECT_TRUE(on);
    }
    for (bool off : {window.maximized, window.fullscreen, window.transparent, window.always_on_top,
                     window.always_on_bottom, window.visible_on_all_workspaces,
                     window.content_protected, window.skip_taskbar, window.accept_first_mouse,
                     window.zoom_hotkeys, window.private_browsing, window.developer_tools}) {
        EXPECT_FALSE(off);
    }
}

TEST(Config, PolicyBundleAndIcon) {
    const auto context = glass::build_context();
    // The context holds the same policy text that the page server tests use.
    EXPECT_EQ(context.page_policy, glass::PAGE_POLICY);
    EXPECT_EQ(context.development_address.host, "127.0.0.1");
    EXPECT_EQ(context.development_address.port, "8840");
    EXPECT_EQ(context.capability.windows, std::vector<std::string>{"main"});
    // Only the count of remote patterns is fixed here, not their text.
    EXPECT_EQ(context.capability.remote_patterns.size(), 2u);
    // ASSERT, since the next line dereferences the bundle.
    ASSERT_NE(context.bundle, nullptr);
    EXPECT_TRUE(context.bundle->lookup("/splash.html").has_value());

    // The icon is the drawn one: transparent corners, the red-brown square, white bars.
    const auto icon = context.window_icon;
    // 4096 bytes is 32 × 32 pixels × 4 channels, the layout the indexing below assumes.
    ASSERT_EQ(icon.size(), 4096u);
    const auto pixel = [&](int x, int y) {
        // Rows are stored one after another, four bytes per pixel with alpha last. For example,
        // pixel (16, 5) starts at byte (5 × 32 + 16) × 4 = 704.
        const auto* p = &icon[static_cast<std::size_t>((y * 32 + x) * 4)];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0)[3], 0);
    EXPECT_EQ(pixel(31, 31)[3], 0);
    EXPECT_EQ(pixel(16, 5), (std::array<int, 4>{0xc4, 0x5c, 0x4a, 255}));
    EXPECT_EQ(pixel(17, 16), (std::array<int, 4>{255, 255, 255, 255}));  // a waveform bar
}

TEST(Config, IconSetInPackagingOrderAndPresent) {
    const auto icons = glass::build_context().icon_set;
    // Copying into string_views gives a vector that compares directly with the expected literals.
    const std::vector<std::string_view> listed(icons.begin(), icons.end());
    EXPECT_EQ(listed, (std::vector<std::string_view>{"icons/32x32.png", "icons/128x128.png",
                                                     "icons/icon.icns", "icons/icon.png"}));
    // The list is relative to the glass's source folder, two levels above this file.
    const auto source_dir = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    // Three parent_path calls drop the file name, "unit" and "tests", so this relies on __FILE__
    // holding the full source path.
    for (std::string_view icon : listed) {
        EXPECT_TRUE(std::filesystem::is_regular_file(source_dir / icon)) << icon;
    }
}

TEST(Config, SemanticVersionTable) {
    // Accepted forms include hyphens inside pre-release identifiers and leading zeros in build
    // metadata. Rejected are leading zeros in numbers or numeric pre-release identifiers, empty
    // identifiers or suffixes, a prefix or leading space, negative parts, a wrong part count and a
    // major too large to fit.
    const std::vector<std::pair<const char*, std::optional<glass::SemanticVersion>>> cases{
        {"0.1.0", glass::SemanticVersion{0, 1, 0, "", ""}},
        {"10.20.30", glass::SemanticVersion{10, 20, 30, "", ""}},
        {"1.0.0-alpha.1+build.5", glass::SemanticVersion{1, 0, 0, "alpha.1", "build.5"}},
        {"1.0.0-x-y.0", glass::SemanticVersion{1, 0, 0, "x-y.0", ""}},
        {"1.0.0+001", glass::SemanticVersion{1, 0, 0, "", "001"}},
        {"1.0", std::nullopt},
        {"1.0.0.0", std::nullopt},
        {"01.0.0", std::nullopt},
        {"1.0.0-01", std::nullopt},
        {"1.0.0-", std::nullopt},
        {"1.0.0-a..b", std::nullopt},
        {"1.0.0+", std::nullopt},
        {"v1.0.0", std::nullopt},
        {" 1.0.0", std::nullopt},
        {"1.-1.0", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999.0.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(glass::parse_semantic_version(text), expected);
    }
}

}  // namespace
