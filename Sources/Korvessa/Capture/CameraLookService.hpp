#pragma once
// What the capture sources need of the per-camera looks: the per-frame processing, the quick
// settings of the slot's look menu, the portrait catalogue and the full look panel. The camera
// looks install their implementation at launch; without one every camera is delivered as it
// is and the menu shows the default look.

#include "Platform/PixelBuffer.hpp"

#include <QImage>
#include <QRect>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

// The parts of a slot's look that the look menu shows and changes.
struct SlotLook {
    double smooth = 0, teeth = 0, eyes = 0;  // strengths; on above 0.01
    bool autoLight = false, autoFrame = false;
    std::string backdrop = "keep";  // "keep", "blur", "remove", "chroma"
    bool portraitEnabled = false;
    std::string portraitPath;
    std::string portraitProfile = "speed";
    bool hasActiveFilter = false;
    bool isNeutral = true;
    bool operator==(const SlotLook&) const = default;
};

struct PortraitEntry {
    std::string identifier;
    std::string title;  // shown as it is
    std::string path;
    bool operator==(const PortraitEntry&) const = default;
};

class CameraLookService {
public:
    // Posted when a slot's look changed; userInfo {"id": slot id}.
    static constexpr const char* didChangeNotification = "CameraLooks.didChange";

    virtual ~CameraLookService() = default;

    // Any thread: the picture to deliver for one captured frame (the same one when the look
    // changes nothing).
    virtual PixelBuffer process(const std::string& slotID, const PixelBuffer& frame) = 0;

    // Main thread.
    virtual SlotLook look(const std::string& slotID) = 0;
    virtual void toggle(const std::string& effect, const std::string& slotID) = 0;
    virtual void setBackdrop(const std::string& backdrop, const std::string& slotID) = 0;
    virtual void setPortrait(bool enabled, const std::string& path, const std::string& profile,
                             const std::string& slotID) = 0;
    // Stores the default look for the slot (which also turns its portrait off).
    virtual void reset(const std::string& slotID) = 0;
    // Moves looks from old to new slot ids after camera slots were renumbered.
    virtual void renameSlots(const std::map<std::string, std::string>& renamed) = 0;

    virtual std::vector<PortraitEntry> presetPortraits() = 0;
    virtual std::vector<PortraitEntry> userPortraits() = 0;
    virtual std::optional<QImage> thumbnail(const std::string& path, int side) = 0;
    virtual bool portraitModelsReady() = 0;
    virtual std::string portraitProfile() = 0;
    // Copies a chosen picture into the portrait folder; none when the copy fails.
    virtual std::optional<std::string> importUserPortrait(const std::string& path) = 0;
    // Opens the full look panel for a camera slot beside a rectangle in screen coordinates (an
    // empty one when the pane is in no window), without the panel's cell-frame controls and
    // starting from a frame of border 0, colour "FFFFFF" and shadow 0.
    virtual void showLookPanel(const std::string& slotID, const std::string& title, const QRect& near) = 0;

    // The installed service, or none.
    static CameraLookService* installed();
    static void install(std::shared_ptr<CameraLookService> service);
};

} // namespace korvessa
