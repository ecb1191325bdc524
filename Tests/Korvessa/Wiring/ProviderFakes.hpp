#pragma once
// Providers whose answers a test sets; an unset answer is the neutral one.

#include "Korvessa/Wiring/ProgramProviders.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::test {

struct TestGraphics final : ProgramGraphicsPlayout {
    std::function<std::optional<ProgramGraphics>(const std::string&, const std::vector<ShowContainer>&, Size, const Rect&, int)> graphicsFn;
    std::function<void(const ProgramGraphics&)> showFn;
    std::function<bool(const std::string&)> hasFn;
    std::function<void(const std::string&, const std::string&)> copyFn;
    std::function<void(const std::string&)> discardFn;
    std::function<void(int)> fpsFn;
    std::optional<ProgramGraphics> graphics(const std::string& setID, const std::vector<ShowContainer>& boxes, Size canvas,
                                            const Rect& content, int channel) override {
        return graphicsFn ? graphicsFn(setID, boxes, canvas, content, channel) : std::nullopt;
    }
    void showOnStage(const ProgramGraphics& g) override {
        if (showFn) showFn(g);
    }
    bool has(const std::string& id) override { return hasFn && hasFn(id); }
    void copy(const std::string& from, const std::string& to) override {
        if (copyFn) copyFn(from, to);
    }
    void discard(const std::string& id) override {
        if (discardFn) discardFn(id);
    }
    void setProgramFPS(int fps) override {
        if (fpsFn) fpsFn(fps);
    }
    // The opening.
    std::function<std::optional<std::string>(const std::vector<std::string>&)> openingFn;
    std::function<void(double)> holdFn;
    std::function<void()> releaseFn;
    std::function<bool()> heldFn;
    std::function<void(const std::string&)> packageFn;
    std::optional<std::string> openingScene(const std::vector<std::string>& ids) override {
        return openingFn ? openingFn(ids) : std::nullopt;
    }
    void holdFiles(double seconds) override {
        if (holdFn) holdFn(seconds);
    }
    void releaseFiles() override {
        if (releaseFn) releaseFn();
    }
    bool filesHeld() override { return heldFn && heldFn(); }
    void playPackage(const std::string& id) override {
        if (packageFn) packageFn(id);
    }
};

struct TestScenes final : ProgramScenes {
    std::vector<std::string> ids;
    std::string active;
    std::optional<std::string> title;
    std::vector<std::string> used;
    int menuRebuilds = 0;
    std::vector<std::string> sceneIDs() override { return ids; }
    std::string activeScene() override { return active; }
    std::optional<std::string> sceneTitle() override { return title; }
    void useScene(const std::string& id) override { used.push_back(active = id); }
    void rebuildLayoutMenu() override { ++menuRebuilds; }
};

struct TestGuests final : ProgramGuests {
    std::function<std::vector<ProgramGuest>()> guestsFn;
    std::function<void(int)> fpsFn;
    bool inRoom = false;
    std::vector<ProgramGuest> guests() override { return guestsFn ? guestsFn() : std::vector<ProgramGuest> {}; }
    bool members() override { return inRoom; }
    void setOutputFPS(int fps) override {
        if (fpsFn) fpsFn(fps);
    }
};

struct TestPhone final : ProgramPhone {
    bool watches = false, isConnected = false, direct = false;
    bool watchesLandscape() override { return watches; }
    bool connected() override { return isConnected; }
    bool directLink() override { return direct; }
};

struct TestCaptions final : ProgramCaptions {
    std::function<std::optional<Line>()> lineFn;
    std::function<std::optional<CaptionPicture>(Size, const Line&, double)> cardFn;
    bool translating = false;
    std::optional<Line> line() override { return lineFn ? lineFn() : std::nullopt; }
    std::optional<CaptionPicture> card(Size size, const Line& l, double scale) override {
        return cardFn ? cardFn(size, l, scale) : std::nullopt;
    }
    bool translationRunning() override { return translating; }
};

struct TestEditor final : ProgramEditor {
    std::vector<std::string> selected;
    std::vector<bool> busy;
    void selectContainer(const std::string& id) override { selected.push_back(id); }
    void outputsBusy(bool on) override { busy.push_back(on); }
};

} // namespace korvessa::test
