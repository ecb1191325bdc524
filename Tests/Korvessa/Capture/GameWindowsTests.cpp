#include "Korvessa/Capture/GameWindows.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace korvessa;
using namespace korvessa::GameWindows;

namespace {

Entry window(pid_t pid, std::uint32_t id, double w, double h, bool onScreen, std::string className = {}) {
    return {pid, {id, {0, 0, w, h}}, onScreen, std::move(className)};
}

} // namespace

TEST(GameWindows, CapturePixels) {
    const std::vector<ScreenScale> retina {{{0, 0, 1440, 900}, 2}, {{1440, 0, 1920, 1080}, 1}};
    struct Case {
        Rect bounds;
        double limit;
        std::vector<ScreenScale> screens;
        std::optional<std::size_t> main;
        Size pixels;
    };
    const Case cases[] = {
        {{100, 100, 1280, 720}, 3840, retina, 0, {2560, 1440}},
        {{100, 100, 1280, 720}, 1920, retina, 0, {1920, 1080}},
        {{1500, 100, 1001.5, 500}, 3840, retina, 0, {1000, 500}},  // on the scale-1 screen
        {{5000, 100, 400, 300}, 3840, retina, 1, {400, 300}},      // on no screen: the main one's
        {{5000, 100, 400, 300}, 3840, retina, std::nullopt, {800, 600}},
        {{0, 0, 0.5, 0.5}, 3840, {}, std::nullopt, {2, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capturePixels(c.bounds, c.limit, c.screens, c.main), c.pixels) << c.bounds.x << " " << c.limit;

    // X screens sit at scale 1; the first one's top is the reference for the others.
    const auto scales = screenScales({{1, "a", {0, 0, 1920, 1080}, true}, {2, "b", {1920, 200, 1280, 1024}, false}});
    ASSERT_EQ(scales.size(), 2u);
    EXPECT_EQ(scales[1].frame, (Rect {1920, 1080 - 1224, 1280, 1024}));
    EXPECT_EQ(capturePixels({2000, 300, 640, 480}, 3840, scales, 0), (Size {640, 480}));
}

TEST(GameWindows, ApplicationsAndTheirBestWindow) {
    Snapshot snap;
    snap.self = 10;
    snap.processes = {{5, "zsh"},   {10, "korvessa-studio"}, {20, "firefox-esr"}, {21, "firefox-esr"},
                      {30, "Xwayland"}, {40, ""},              {50, "blender"},     {60, "supertux2"}};
    snap.windows = {
        window(10, 1, 1920, 1080, true, "Korvessa"),  // the studio itself
        window(21, 2, 1920, 1080, false, "Firefox"),  // off screen, larger
        window(20, 3, 400, 300, true, "Firefox"),     // on screen wins
        window(40, 4, 800, 600, true, "Mystery"),     // no key
        window(50, 5, 800, 600, true, "Blender"),
        window(50, 6, 1000, 480, true, "Blender"),    // same area as 5: the front-most stays
        window(60, 7, 640, 480, false, ""),
    };
    const auto offered = apps(snap);
    std::vector<std::string> keys;
    for (const auto& a : offered) keys.push_back(a.key);
    // Sorted by shown name without regard to case; one entry per key; the studio left out.
    EXPECT_EQ(keys, (std::vector<std::string> {"blender", "firefox-esr", "supertux2"}));
    EXPECT_EQ(offered[1].name, "Firefox");
    EXPECT_EQ(offered[2].name, "supertux2");  // no class: the key

    EXPECT_EQ(best(snap, "firefox-esr")->windowID, 3u);
    EXPECT_EQ(best(snap, "blender")->windowID, 5u);
    EXPECT_EQ(best(snap, "zsh"), std::nullopt);  // running, but without windows
    EXPECT_EQ(best(snap, "absent"), std::nullopt);
    EXPECT_EQ(pids(snap, {}), std::vector<pid_t> {});
    EXPECT_EQ(pids(snap, {"firefox-esr", "zsh"}), (std::vector<pid_t> {5, 20, 21}));
    EXPECT_EQ(name(snap, "blender"), "Blender");
}

TEST(GameWindows, CapturableWindowsAndInstalledNames) {
    std::vector<XWindowInfo> list(6);
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].window = std::uint32_t(i + 1);
        list[i].pid = 7;
        list[i].bounds = {0, 0, 320, 200};
    }
    list[1].bounds.width = 319;
    list[2].kind = XWindowKind::dock;
    list[3].kind = XWindowKind::popup;
    list[4].pid = 0;
    list[5].kind = XWindowKind::dialog;
    const auto kept = capturable(list);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].window.windowID, 1u);  // exactly 320 x 200 counts
    EXPECT_EQ(kept[1].window.windowID, 6u);

    const auto data = test::makeTempDir("xdg-data");
    std::filesystem::create_directories(data / "applications");
    std::ofstream(data / "applications/org.example.Quake.desktop")
        << "[Desktop Entry]\nName=Quake Arena\nExec=/opt/quake/quake3 +set fs_game\nIcon=quake\n";
    ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
    EXPECT_EQ(name(Snapshot {}, "quake3"), "Quake Arena");
    EXPECT_EQ(name(Snapshot {}, "org.example.Quake"), "Quake Arena");
    EXPECT_EQ(name(Snapshot {}, "not-installed"), "not-installed");
    EXPECT_EQ(key(::getpid()), "capture_core_tests");
}
