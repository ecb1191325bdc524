#pragma once
// The process-wide store of camera looks, one per camera slot id: persisted in the settings,
// announced on change, and the per-frame entry of the look pipeline. Any thread.

#include "KorvessaCore/Looks/CameraLook.hpp"
#include "KorvessaCore/Looks/LookVision.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvessa {

class CameraLookProcessor;
class NotificationCenter;
class UserDefaults;

class CameraLooks {
public:
    static constexpr const char* didChangeNotification = "CameraLooks.didChange";
    static constexpr const char* looksKey = "korvessa.camera.looks";
    static constexpr const char* savedLooksKey = "korvessa.camera.savedLooks";

    struct Options {
        UserDefaults* defaults = nullptr;          // the standard domain when none
        NotificationCenter* center = nullptr;      // the default centre when none
        std::filesystem::path asideFolder;         // where unreadable stored looks are kept
        LookProcessorOptions processing;
    };

    explicit CameraLooks(Options options);
    ~CameraLooks();
    // The studio's store (made on first use with the standard settings).
    static CameraLooks& shared();
    // Sets what the shared store is made with; only before its first use.
    static void configureShared(Options options);

    CameraLook look(const std::string& cameraID) const;
    void set(const CameraLook& look, const std::string& cameraID);
    void toggle(CameraEffect effect, const std::string& cameraID);
    void renameSlots(const std::map<std::string, std::string>& map);
    bool anyPortrait() const;

    // Frame thread: the buffer to hand on (the very input for a neutral look or on failure).
    PixelBuffer process(const PixelBuffer& buffer, const std::string& cameraID);
    // The processor of a camera, when one was made (tests).
    std::shared_ptr<CameraLookProcessor> processor(const std::string& cameraID) const;

    std::vector<SavedCameraLook> savedLooks() const;
    void setSavedLooks(const std::vector<SavedCameraLook>& looks);

    // Where the stored text that did not read was kept, if it did not (tests, diagnostics).
    std::filesystem::path keptAside() const { return keptAside_; }

private:
    void load();
    void write(const std::string& text);
    void syncPortrait(const CameraLook& previous, const CameraLook& next);

    Options options_;
    UserDefaults& defaults_;
    NotificationCenter& center_;
    mutable std::mutex lock_;
    std::map<std::string, CameraLook> looks_;
    std::map<std::string, std::shared_ptr<CameraLookProcessor>> processors_;
    std::map<std::string, double> remembered_;
    std::filesystem::path keptAside_;
};

} // namespace korvessa
