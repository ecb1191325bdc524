#pragma once
// The decisions behind the camera and screen slots, kept free of views and devices so they can
// be checked on their own: slot numbering and order, which camera each slot takes when cameras
// come and go, what each screen slot captures and offers, and which displays are new.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

namespace SlotOrdinal {
// The number after `prefix` when it is at least 2; 1 for everything else ("cam", "cam1",
// "cam0", "camX", an id without the prefix).
int of(std::string_view id, std::string_view prefix);
// Ascending by ordinal; equal ordinals keep their order.
void sort(std::vector<std::string>& ids, std::string_view prefix);
} // namespace SlotOrdinal

namespace CameraSlotRules {

// What one slot asks for at the start of a menu refresh.
struct Want {
    std::string slotID;
    std::string device;  // the controller's device, else the saved one; empty for none
};

struct Resolution {
    std::string slotID;
    bool ownLive = false;                 // its own device is present: it keeps it
    std::set<std::string> takenByOthers;  // present devices other slots ask for
    std::optional<std::string> device;    // what the slot ends with; none: unplugged
    bool operator==(const Resolution&) const = default;
};

// The device a slot wants: the controller's when set, else the saved record's.
std::string wanted(const std::optional<std::string>& controllerDevice, const std::string& savedDevice);

// Every slot's device for one refresh. All wants are read before any choice is made, so two
// slots whose cameras are both gone may fall back to the same free camera.
std::vector<Resolution> resolve(const std::vector<Want>& slots, const std::vector<std::string>& present,
                                const std::set<std::string>& hotPlugged);

// Which cameras were plugged in while the studio runs.
class DeviceWatch {
public:
    // One look at the present devices: the first only remembers them.
    void look(const std::set<std::string>& present);
    // A slot picked the device: it no longer counts as plugged in lately.
    void selected(const std::string& device) { hotPlugged_.erase(device); }
    bool seeded() const { return seeded_; }
    const std::set<std::string>& known() const { return known_; }
    const std::set<std::string>& hotPlugged() const { return hotPlugged_; }

private:
    bool seeded_ = false;
    std::set<std::string> known_;
    std::set<std::string> hotPlugged_;
};

} // namespace CameraSlotRules

namespace ScreenSlotRules {

// What one slot points at at the start of a menu refresh: an application, else a display.
struct Want {
    std::string slotID;
    std::optional<std::string> app;
    std::uint32_t display = 0;  // 0 for none; unused while `app` is set
};

struct Choice {
    enum class Kind { display, app, placeholder };
    Kind kind = Kind::display;
    std::uint32_t display = 0;
    std::string app;
    bool enabled = true;
    bool operator==(const Choice&) const = default;
};

// The screen menu of one slot: displays, then applications, and the item to select.
struct Menu {
    bool noDisplay = false;            // nothing connected and no application: "No display"
    std::optional<Choice> placeholder;  // the slot's display is not connected
    std::vector<Choice> displays;
    std::vector<Choice> apps;  // the slot's own application first when it is not running
    std::optional<Choice> selected;
    bool operator==(const Menu&) const = default;
};

Menu plan(std::size_t slot, const std::vector<Want>& wants, const std::vector<std::uint32_t>& connected,
          const std::vector<std::string>& runningApps);

// The longest side a window capture may have for the program size.
double captureLimit(int outputWidth, int outputHeight);

// Which displays were connected while the studio runs.
class DisplayWatch {
public:
    // The displays that are new since the last look; the first look only remembers them.
    std::vector<std::uint32_t> look(const std::set<std::uint32_t>& present);
    bool seeded() const { return seeded_; }

private:
    bool seeded_ = false;
    std::set<std::uint32_t> known_;
};

} // namespace ScreenSlotRules

} // namespace korvessa
