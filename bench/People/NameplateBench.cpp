// Main-thread milliseconds of the graphics store's frame for a 1080p scene of four boxes, each
// a camera with a person assigned (nameplate with a QR code): every frame a cache hit, and every
// frame rebuilt after a change of the people; against the same scene without people.
//
// usage: korvessa-nameplate-bench [frames per phase, default 120]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <vector>

#include <QGuiApplication>

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

using namespace korvessa;

namespace {

// Times store.snapshot for one scene with and without people, in a hidden Qt session with its own
// temporary folder. main builds the stores, hooks the nameplates into the graphics store and makes
// two copies of the scene that differ only in their people. It then runs the phases in order: a
// warm-up, no people, cached nameplates, and nameplates after a change. The changing phase comes
// last because it alters the shared people store. Each phase collects one duration a frame, which
// stats turns into a mean and a 95th percentile.
struct Stats {
    double mean = 0, p95 = 0;
};
// Needs at least one value, which the minimum of ten frames guarantees. The percentile is an index
// into the sorted times: 120 * 95 / 100 = 114, and with ten frames it is index 9, the slowest.
Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size()), ms[ms.size() * 95 / 100]};
}

} // namespace

int main(int argc, char** argv) {
    // Fewer than ten frames are raised to ten, and so is an argument that is not a number, as atoi
    // gives 0 for it.
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
    // Qt picks its platform while the application object is built, so this has to be set first;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    DispatchQueue::bindMainThread();
    const auto dir = std::filesystem::temp_directory_path() / ("korvessa-nameplate-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    UserDefaults defaults(dir / "defaults.json", "");
    ShowGraphicsStore::Options options;
    options.defaults = &defaults;
    options.folder = dir / "Graphics";
    options.asideFolder = dir;
    options.observeImports = false;
    ShowGraphicsStore store(options);
    ShowGraphicRaster::attach(store);
    PeopleStore people(PeopleStore::Options {&defaults, dir});
    SceneNameplates plates(store, people);
    plates.install();

    std::vector<ShowContainer> boxes;
    for (int i = 0; i < 4; ++i) {
        ShowContainer box;
        box.id = "b" + std::to_string(i);
        // Places the boxes in the quarters of the canvas: i = 1 is top right, i = 2 is bottom
        // left.
        box.x = (i % 2) * 0.5, box.y = (i / 2) * 0.5, box.w = 0.5, box.h = 0.5;
        box.fills = {StageFill::camera("cam" + std::to_string(i + 1))};
        Person p("p" + std::to_string(i));
        p.name = "Guest Number " + std::to_string(i + 1);
        p.title = "Engineer";
        p.company = "Korvessa";
        p.website = "example.org/" + std::to_string(i);
        p.showQR = true;
        people.add(p);
        // The person is assigned to the camera fill's token and not to the box itself.
        box.people[box.fills[0].token()] = p.id;
        boxes.push_back(box);
    }
    std::vector<ShowContainer> empty = boxes;
    for (auto& box : empty) box.people.clear();
    const Size canvas {1920, 1080};
    const Rect content {0, 0, 1920, 1080};

    auto run = [&](const std::vector<ShowContainer>& scene, bool change) {
        std::vector<double> ms;
        for (int f = 0; f < frames; ++f) {
            if (change) {
                auto p = *people.person("p0");
                // The first frame changes Engineer to Host and later frames alternate, so every
                // update really alters the person. Only the first of the four people changes.
                p.title = f % 2 ? "Engineer" : "Host";
                people.update(p);
            }
            // The clock starts after the update, so the figure holds the rebuilding of the frame
            // but not the change to the people store.
            const auto start = std::chrono::steady_clock::now();
            store.snapshot("set", scene, canvas, content, false);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            // Work queued during the frame runs here, after the duration is taken, so it neither
            // counts nor piles up.
            DispatchQueue::main().drain();
        }
        return stats(ms);
    };
    run(boxes, false);  // warm: QR pictures and fonts
    const auto without = run(empty, false);
    const auto hit = run(boxes, false);
    const auto rebuild = run(boxes, true);
    std::printf("1080p graphics frame, %d frames each (ms mean / p95)\n", frames);
    std::printf("  without people        %7.3f / %7.3f\n", without.mean, without.p95);
    std::printf("  4 nameplates, cached  %7.3f / %7.3f\n", hit.mean, hit.p95);
    std::printf("  4 nameplates, rebuilt %7.3f / %7.3f\n", rebuild.mean, rebuild.p95);
    std::filesystem::remove_all(dir);
    return 0;
}
