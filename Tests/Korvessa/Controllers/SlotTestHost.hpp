#pragma once
// The studio as the slot tests play it: what is seen and the format are the test's to set; what
// the slots ask is recorded.

#include "Korvessa/Controllers/SlotHost.hpp"

#include <optional>
#include <vector>

namespace korvessa::test {

struct SlotTestHost final : SlotHost {
    SourceViews seen;
    OutputFormat format;
    std::vector<StageFill> dropped;
    int overlayRefreshes = 0;
    std::optional<KorvessaAudioBus> overlayBus;  // the sound the last refresh followed
    OutputFormat output() override { return format; }
    SourceViews views() override { return seen; }
    void dropFillFromScenes(const StageFill& fill) override { dropped.push_back(fill); }
    void refreshMuteOverlays(KorvessaAudioBus bus) override {
        ++overlayRefreshes;
        overlayBus = bus;
    }
};

} // namespace korvessa::test
