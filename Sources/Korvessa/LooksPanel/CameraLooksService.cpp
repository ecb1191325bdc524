#include "Korvessa/LooksPanel/CameraLooksService.hpp"

#include "Korvessa/Capture/CameraLookService.hpp"
#include "Korvessa/LooksPanel/CellLookPanel.hpp"
#include "KorvessaCore/Looks/CameraLooks.hpp"
#include "KorvessaCore/Looks/StudioVision.hpp"
#include "KorvessaCore/Portrait/LivePortraitBridge.hpp"
#include "KorvessaCore/Portrait/LivePortraitPrefs.hpp"
#include "KorvessaCore/Portrait/LivePortraitWeights.hpp"
#include "KorvessaCore/Portrait/PortraitCatalog.hpp"

#include <future>
#include <thread>

namespace korvessa {
namespace {

class CameraLooksService final : public CameraLookService {
public:
    PixelBuffer process(const std::string& slotID, const PixelBuffer& frame) override {
        return CameraLooks::shared().process(frame, slotID);
    }

    SlotLook look(const std::string& slotID) override {
        const CameraLook look = CameraLooks::shared().look(slotID);
        SlotLook slot;
        slot.smooth = look.smooth;
        slot.teeth = look.teeth;
        slot.eyes = look.eyes;
        slot.autoLight = look.autoLight;
        slot.autoFrame = look.autoFrame;
        slot.backdrop = std::string(rawValue(look.backdrop));
        slot.portraitEnabled = look.portraitEnabled;
        slot.portraitPath = look.portraitPath;
        slot.portraitProfile = look.portraitProfile;
        slot.hasActiveFilter = look.hasActiveFilter();
        slot.isNeutral = look.isNeutral();
        return slot;
    }

    void toggle(const std::string& effect, const std::string& slotID) override {
        if (auto value = fromRawValue<CameraEffect>(effect)) CameraLooks::shared().toggle(*value, slotID);
    }

    void setBackdrop(const std::string& backdrop, const std::string& slotID) override {
        auto value = fromRawValue<CameraBackdrop>(backdrop);
        if (!value) return;
        CameraLook look = CameraLooks::shared().look(slotID);
        look.backdrop = *value;
        CameraLooks::shared().set(look, slotID);
    }

    void setPortrait(bool enabled, const std::string& path, const std::string& profile, const std::string& slotID) override {
        CameraLook look = CameraLooks::shared().look(slotID);
        look.portraitEnabled = enabled;
        look.portraitPath = path;
        look.portraitProfile = profile;
        CameraLooks::shared().set(look, slotID);
    }

    void reset(const std::string& slotID) override { CameraLooks::shared().set(CameraLook {}, slotID); }

    void renameSlots(const std::map<std::string, std::string>& renamed) override { CameraLooks::shared().renameSlots(renamed); }

    std::vector<PortraitEntry> presetPortraits() override { return entries(PortraitCatalog::presets()); }
    std::vector<PortraitEntry> userPortraits() override { return entries(PortraitCatalog::userPortraits()); }
    bool portraitModelsReady() override {
        return LivePortraitWeights::shared().status().kind == LivePortraitWeights::Status::Kind::ready;
    }
    std::optional<std::string> importUserPortrait(const std::string& path) override {
        if (auto stored = PortraitCatalog::importUserPortrait(path)) return stored->string();
        return std::nullopt;
    }

    std::optional<QImage> thumbnail(const std::string& path, int side) override { return PortraitCatalog::thumbnail(path, side); }

    std::string portraitProfile() override {
        return LivePortraitPrefs::profile();
    }

    // From the slot pane: the look section only, the frame starting at its plain default.
    void showLookPanel(const std::string& slotID, const std::string& title, const QRect& near) override {
        CellLookPanel::shared().show(slotID, QString::fromStdString(title), CellFrame {0, "FFFFFF", 0}, near);
    }

private:
    static std::vector<PortraitEntry> entries(const std::vector<PortraitCatalog::Preset>& presets) {
        std::vector<PortraitEntry> out;
        for (const auto& p : presets) out.push_back({p.id, p.name, p.path});
        return out;
    }
};

} // namespace

void installCameraLooks() {
    CameraLooks::Options options;
    options.processing.makeVision = [] { return StudioVision::make(); };
    options.processing.portrait = LivePortraitBridge::shared();
    CameraLooks::configureShared(options);
    CameraLookService::install(std::make_shared<CameraLooksService>());
}

void endCameraLooks() {
    // A settings test first, then the camera's portrait; the helper stops on the bridge's queue.
    auto bridge = LivePortraitBridge::shared();
    bridge->endTest();
    bridge->deactivate();
    // A helper still starting holds the bridge's queue for up to two minutes: quitting waits
    // a few seconds for the stop, not for that.
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future();
    std::thread([bridge, stopped] {
        bridge->waitForWork();
        stopped->set_value();
    }).detach();
    done.wait_for(std::chrono::seconds(3));
}

} // namespace korvessa
