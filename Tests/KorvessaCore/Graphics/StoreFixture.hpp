/*
 * Runs a real ShowGraphicsStore against replaced time, players and media lengths, so that tests
 * decide when each thing happens. The store's delayed work lands in a list that advance works
 * through, while asset prepares files and end reports that a player has finished. Both advance and
 * end drain the main queue, so posted work is done before a test looks at the results. The player
 * factory is shared by the whole program and points to the current fixture, so only one fixture
 * may be alive at a time.
 */
#pragma once
// A graphics store on a driven clock: scheduled work runs when the test moves time on, players
// are fakes that record what they were asked and end when told, media lengths come from a table.

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

namespace korvessa::test {

struct FakeEngine : ShowPlayerEngine {
    ShowPlayerEngine::Request request;
    ShowPlayerEngine::Sink sink;
    bool paused = false;
    float volume = 1;
    std::vector<FakeEngine*>* registry = nullptr;
    // The players own the engines and may drop them at any time. Leaving the registry here keeps
    // its plain pointers valid.
    ~FakeEngine() override {
        if (registry) registry->erase(std::remove(registry->begin(), registry->end(), this), registry->end());
    }
    void pause() override { paused = true; }
    void setVolume(float v) override { volume = v; }
};

class DrivenStore {
public:
    DrivenStore(std::shared_ptr<UserDefaults> sharedDefaults = nullptr) {
        DispatchQueue::bindMainThread();
        dir = makeTempDir("gfx");
        defaults = sharedDefaults ? sharedDefaults : std::make_shared<UserDefaults>(dir / "defaults.json", "");
        ShowLoopPlayer::setEngineFactory([this](const ShowPlayerEngine::Request& request, ShowPlayerEngine::Sink sink) {
            auto engine = std::make_unique<FakeEngine>();
            engine->request = request;
            engine->sink = std::move(sink);
            engine->registry = &engines;
            engines.push_back(engine.get());
            plays.push_back(request.file.filename().string());
            return engine;
        });
        ShowGraphicsStore::Options options;
        options.defaults = defaults.get();
        options.folder = dir / "Graphics";
        options.asideFolder = dir / "aside";
        options.now = [this] { return clock; };
        // Due times are stored as absolute clock values, and there is no way to withdraw a task.
        options.after = [this](double seconds, std::function<void()> task) { timers.push_back({clock + seconds, std::move(task)}); };
        options.mediaDuration = [this](const std::filesystem::path& file) -> std::optional<double> {
            auto it = lengths.find(file.filename().string());
            if (it == lengths.end()) return std::nullopt;
            return it->second;
        };
        store = std::make_unique<ShowGraphicsStore>(options);
        store->listeners.push_back([this] { ++notified; });
    }
    // Removes the factory before the members go, because it captures this fixture.
    ~DrivenStore() { ShowLoopPlayer::setEngineFactory({}); }

    // Moves the clock on, running what comes due in time order.
    void advance(double seconds) {
        double end = clock + seconds;
        for (;;) {
            auto next = std::min_element(timers.begin(), timers.end(), [](auto& a, auto& b) { return a.first < b.first; });
            if (next == timers.end() || next->first > end) break;
            clock = std::max(clock, next->first);
            // The task is taken out and erased before it runs, since it may schedule more work and
            // so invalidate the iterator. New work due before the end still runs in this call.
            auto task = std::move(next->second);
            timers.erase(next);
            task();
        }
        clock = end;
        DispatchQueue::main().drain();
    }
    // Puts an asset file into the graphics folder.
    std::string asset(const std::string& name, double seconds = 0) {
        std::filesystem::create_directories(dir / "Graphics");
        std::ofstream(dir / "Graphics" / name) << "x";
        // Without a length the file exists but its duration is unknown.
        if (seconds > 0) lengths[name] = seconds;
        return name;
    }
    // The newest engine made for a file, and its end of file.
    FakeEngine* engineFor(const std::string& name) {
        for (auto it = engines.rbegin(); it != engines.rend(); ++it)
            if ((*it)->request.file.filename() == name) return *it;
        return nullptr;
    }
    void end(const std::string& name) {
        // An engine for this file must still exist, as engineFor gives null otherwise.
        engineFor(name)->sink.ended();
        DispatchQueue::main().drain();
    }

    std::filesystem::path dir;
    std::shared_ptr<UserDefaults> defaults;
    double clock = 1000;
    std::vector<std::pair<double, std::function<void()>>> timers;
    std::map<std::string, double> lengths;
    std::vector<FakeEngine*> engines;  // owned by the players
    std::vector<std::string> plays;
    // Declared after the engine list so that it is destroyed first: engines that die with it still
    // write to that list.
    std::unique_ptr<ShowGraphicsStore> store;
    int notified = 0;
};

} // namespace korvessa::test
