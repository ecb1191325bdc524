#pragma once
// Series for the viewer's tests, written with dump2dcm and changed with dcmodify as a user's
// files would be, and the pictures dcmj2pnm makes of them.

#include "DicomReader/DicomFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvessa::test::dicom {

struct SeriesSpec {
    int columns = 64;
    int rows = 48;
    int frames = 1;          // one file per frame
    int bitsStored = 12;
    bool signedSamples = false;
    std::string uid = "1.2.826.0.1.3680043.2.1143.500";
    // dcmodify insertions "(gggg,eeee)=value", applied to every file.
    std::vector<std::string> modify;
    // Stored words of frame n (row-major); empty: a ramp differing per frame.
    std::vector<std::uint16_t> (*pixels)(int frame, int count) = nullptr;
};

// Writes the files into `folder` (made when missing); false after a tool failure.
bool makeSeries(const std::filesystem::path& folder, const SeriesSpec& spec);

struct Pgm {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey;
};
// dcmj2pnm's 8-bit picture of `file` with the window centre and width given (+Ww).
Pgm dcmj2pnm(const std::filesystem::path& file, double center, double width);

} // namespace korvessa::test::dicom

#include "Korvessa/Dicom/DicomPlayer.hpp"

#include <functional>
#include <memory>

namespace korvessa::test::dicom {

// A folder holding the named series, made once per test process: "stack41" (41 slices of 32 x 32,
// no rate), "cine" (5 frames at 25 per second), "single", "ct" (3 CT slices of 0.5 mm pixels,
// rescaled by -1024, no saved window), "ctcine" (40 CT slices of 64 x 64 at 6 per second, a ramp
// that moves on each frame), "saved0" (a saved window of width 0), "broken" (3 files,
// the middle one cut short).
const std::filesystem::path& namedSeries(const std::string& name);

// The cine clock driven by the test.
struct DrivenTicker final : DicomTicker {
    double interval = -1;
    int starts = 0;
    std::function<void()> handler;
    void start(double seconds, std::function<void()> tick) override {
        interval = seconds;
        handler = std::move(tick);
        ++starts;
    }
    void cancel() override {
        interval = -1;
        handler = nullptr;
    }
    void fire() {
        if (auto h = handler) h();
    }
};

struct OpenedPlayer {
    std::shared_ptr<DicomPlayer> player;
    DrivenTicker* ticker = nullptr;
};
// `scale` fixes the output's upscale (0: the player's own choice).
OpenedPlayer openPlayer(const std::string& name, const std::optional<std::string>& uid = std::nullopt, int scale = 0);
// Waits until the render queue is idle and the main queue has delivered what it produced.
void settle(DicomPlayer& player);

} // namespace korvessa::test::dicom
