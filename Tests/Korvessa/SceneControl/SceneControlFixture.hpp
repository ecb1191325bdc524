#pragma once
// A studio's scene control over the stored settings of the test process and a real graphics
// store in a private folder; `restart()` builds it again from what is stored, as a relaunch does.

#include "CommandFakes.hpp"

#include "Korvessa/SceneControl/SceneControl.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/SceneControl/StudioCommands.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/StatusLog.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvessa::test {

inline ShowContainer sceneBox(const std::string& id, std::vector<StageFill> fills, std::vector<StageFill> waiting = {}) {
    ShowContainer b;
    b.id = id;
    b.x = 0.1;
    b.y = 0.1;
    b.w = 0.4;
    b.h = 0.4;
    b.fills = std::move(fills);
    b.waiting = std::move(waiting);
    return b;
}

// A shell without a window, a menu or a mixer; the layout library is the test's.
struct BareShell final : SceneControlWiring::Shell {
    explicit BareShell(LayoutLibrary* library = nullptr) : library(library) {}
    QMenuBar* menuBar() override { return nullptr; }
    QWidget* window() override { return nullptr; }
    StatusLine* status() override { return nullptr; }
    void refreshAudioMixerUI() override {}
    std::vector<KorvessaAudioBus> sourceBuses() override { return {}; }
    LayoutLibrary* layoutLibrary() override { return library; }
    LayoutLibrary* library;
};

class SceneControlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DispatchQueue::bindMainThread();
        ensureApplication();
    }
    void SetUp() override {
        auto& defaults = UserDefaults::standard();
        for (const char* key : {ContainerSets::setsKey, ContainerSets::activeKey, ContainerSets::verticalKey,
                                ShowContainers::legacyKey, "korvessa.pointer"})
            defaults.remove(key);
        folder = makeTempDir("scenes");
        graphicsDefaults = std::make_shared<UserDefaults>(folder / "graphics.json", "");
        restart();
    }
    // Everything made again from what is stored.
    void restart() {
        commands.reset();
        scenes.reset();
        program.reset();
        store.reset();
        ShowGraphicsStore::Options options;
        options.defaults = graphicsDefaults.get();
        options.folder = folder / "Graphics";
        options.asideFolder = folder / "aside";
        options.now = [] { return 100.0; };
        options.after = [](double, std::function<void()>) {};
        options.mediaDuration = [](const std::filesystem::path&) { return std::optional<double>(); };
        options.observeImports = false;
        store = std::make_unique<ShowGraphicsStore>(options);
        state = std::make_unique<ProgramState>();
        program = std::make_unique<ProgramWiring>(*state);
        program->providers().shell = std::make_shared<StatusShell>(statuses);
        scenes = std::make_unique<SceneControl>(*state, *program, store.get());
        scenes->hooks.status = &statusLog;
        offerLink = scenes->hooks.offerContainer.connect([this](const StageFill& fill, const std::vector<SceneControl::Holder>& holders) {
            offered.push_back({fill, holders});
        });
        commands = std::make_unique<StudioCommands>(*state, *program, *scenes, store.get());
    }
    // Stores a scene list as a previous run left it.
    void stored(const std::vector<ContainerSet>& sets, const std::string& active) {
        ContainerSets::save(sets, ContainerSets::setsKey);
        UserDefaults::standard().set(ContainerSets::activeKey, active);
        restart();
        scenes->ensureSets();
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& set : state->containerSets) out.push_back(set.id);
        return out;
    }
    const ContainerSet& stored(const std::string& id) const {
        for (const auto& set : state->containerSets)
            if (set.id == id) return set;
        throw std::runtime_error("no scene " + id);
    }
    void addLayer(const std::string& setID, const std::string& layerID) {
        store->update(setID, true, false, [&](ShowSetGraphics& set) {
            ShowGraphic layer;
            layer.id = layerID;
            set.overlays.push_back(layer);
        });
    }

    std::filesystem::path folder;
    std::shared_ptr<UserDefaults> graphicsDefaults;
    std::unique_ptr<ShowGraphicsStore> store;
    std::unique_ptr<ProgramState> state;
    std::unique_ptr<ProgramWiring> program;
    std::unique_ptr<SceneControl> scenes;
    std::unique_ptr<StudioCommands> commands;
    test::StatusLog statusLog;
    std::vector<std::string>& statuses = statusLog.lines;
    struct Offer {
        StageFill fill;
        std::vector<SceneControl::Holder> holders;
    };
    std::vector<Offer> offered;
    Connection offerLink;
};

} // namespace korvessa::test
