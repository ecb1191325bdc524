#pragma once
// The machine as the screen slot tests play it: each answer is the test's to set; unset, no
// displays or applications, a saved application keeps its key as its name, and feeds are plain.

#include "Korvessa/Controllers/ScreenSlotWiring.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvessa::test {

struct TestScreenSystem final : ScreenSlots::System {
    std::function<std::vector<XDisplay>()> listDisplays = [] { return std::vector<XDisplay> {}; };
    std::function<std::vector<GameWindows::App>()> listApps = [] { return std::vector<GameWindows::App> {}; };
    std::function<std::string(const std::string&)> nameOf = [](const std::string& key) { return key; };
    std::function<std::unique_ptr<ScreenFeed>()> feed = [] { return std::make_unique<ScreenFeed>(); };
    std::vector<XDisplay> displays() override { return listDisplays(); }
    std::vector<GameWindows::App> apps() override { return listApps(); }
    std::string appName(const std::string& key) override { return nameOf(key); }
    QIcon appIcon(const std::string&) override { return QIcon(); }
    std::unique_ptr<ScreenFeed> makeFeed() override { return feed(); }
};

} // namespace korvessa::test
