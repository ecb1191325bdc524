/*
 * Turns plain lists of slots, devices, displays and applications into slot order, camera
 * assignments and screen menus. The camera and screen choices read the wants of all slots first
 * and never alter them, so the outcome for one slot does not depend on another having been handled
 * earlier. State between calls lives only in the two watches, which compare each look with the
 * previous one and treat the first as the starting point.
 */
#include "Korvessa/Controllers/SlotRules.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace korvessa {

namespace SlotOrdinal {

// The whole rest after the prefix must be a number: "cam3" gives 3, while "cam3x" and "cam-2" give
// 1.
int of(std::string_view id, std::string_view prefix) {
    if (!id.starts_with(prefix)) return 1;
    const std::string_view rest = id.substr(prefix.size());
    if (rest.empty()) return 1;
    long long value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end != rest.data() + rest.size()) return 1;
    if (value < 2) return 1;
    // Clamps rather than wraps: "cam3000000000" gives the largest int. A number too long even for
    // long long has already failed to parse and gives 1.
    return value > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(value);
}

// Sorts by number, not by text: "cam10", "cam2", "cam" become "cam", "cam2", "cam10".
void sort(std::vector<std::string>& ids, std::string_view prefix) {
    std::stable_sort(ids.begin(), ids.end(),
                     [prefix](const std::string& a, const std::string& b) { return of(a, prefix) < of(b, prefix); });
}

} // namespace SlotOrdinal

namespace CameraSlotRules {

std::string wanted(const std::optional<std::string>& controllerDevice, const std::string& savedDevice) {
    // An empty controller device counts as unset, so the saved one still applies.
    if (controllerDevice && !controllerDevice->empty()) return *controllerDevice;
    return savedDevice;
}

// With slot A wanting x, slot B wanting y, and x and z present, A keeps x and B falls back to z.
// If z is in hotPlugged, B ends with no device, because a freshly plugged camera is never handed
// out as a fallback.
std::vector<Resolution> resolve(const std::vector<Want>& slots, const std::vector<std::string>& present,
                                const std::set<std::string>& hotPlugged) {
    const std::set<std::string> presentSet(present.begin(), present.end());
    std::vector<Resolution> result;
    result.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Resolution r;
        r.slotID = slots[i].slotID;
        const std::string& own = slots[i].device;
        r.ownLive = !own.empty() && presentSet.count(own) > 0;
        // Only present devices are reserved; an absent camera that another slot wants blocks
        // nothing. The set limits the fallback alone, so two slots asking for the same present
        // device both keep it.
        for (std::size_t j = 0; j < slots.size(); ++j)
            if (j != i && !slots[j].device.empty() && presentSet.count(slots[j].device)) r.takenByOthers.insert(slots[j].device);
        if (r.ownLive) {
            r.device = own;
        } else {
            for (const std::string& device : present) {
                if (device.empty() || r.takenByOthers.count(device) || hotPlugged.count(device)) continue;
                r.device = device;
                break;
            }
        }
        result.push_back(std::move(r));
    }
    return result;
}

void DeviceWatch::look(const std::set<std::string>& present) {
    if (!seeded_) {
        seeded_ = true;
        known_ = present;
        return;
    }
    // Forgetting the unplugged devices comes first. As known_ holds just the last look, a camera
    // that leaves and is seen again in a later look counts as plugged in anew.
    std::erase_if(hotPlugged_, [&](const std::string& id) { return present.count(id) == 0; });
    for (const std::string& id : present)
        if (!known_.count(id)) hotPlugged_.insert(id);
    known_ = present;
}

} // namespace CameraSlotRules

namespace ScreenSlotRules {

Menu plan(std::size_t slot, const std::vector<Want>& wants, const std::vector<std::uint32_t>& connected,
          const std::vector<std::string>& runningApps) {
    Menu menu;
    if (slot >= wants.size()) return menu;
    const Want& own = wants[slot];
    std::set<std::uint32_t> otherDisplays;
    std::set<std::string> otherApps;
    for (std::size_t j = 0; j < wants.size(); ++j) {
        if (j == slot) continue;
        // A slot set to an application does not reserve its display, even if one is still filled
        // in.
        if (wants[j].app) otherApps.insert(*wants[j].app);
        else if (wants[j].display != 0) otherDisplays.insert(wants[j].display);
    }

    // Returns before applications are listed, so running ones are not offered here either.
    if (connected.empty() && !own.app) {
        menu.noDisplay = true;
        return menu;
    }
    // A slot with nothing of its own and nothing free left to take shares a display another slot
    // shows (each slot crops on its own): with one screen, "Add display" gives a second view of
    // it instead of an empty menu that waits for a display.
    const bool freeDisplay = std::any_of(connected.begin(), connected.end(),
                                         [&](std::uint32_t d) { return otherDisplays.count(d) == 0; });
    const bool freeApp = std::any_of(runningApps.begin(), runningApps.end(),
                                     [&](const std::string& a) { return otherApps.count(a) == 0; });
    // A free application also counts as something left to take: with one display in use elsewhere
    // and one free application, the display stays disabled and the application gets selected.
    const bool shares = !own.app && own.display == 0 && !freeDisplay && !freeApp;
    for (std::uint32_t display : connected)
        menu.displays.push_back({Choice::Kind::display, display, {}, shares || otherDisplays.count(display) == 0});

    std::vector<std::string> apps = runningApps;
    if (own.app && std::find(apps.begin(), apps.end(), *own.app) == apps.end()) apps.insert(apps.begin(), *own.app);
    for (const std::string& app : apps) menu.apps.push_back({Choice::Kind::app, 0, app, otherApps.count(app) == 0});

    if (own.app) {
        // The insertion above ensures a match. The slot's own application is selected even when
        // another slot holds it too and its entry is disabled.
        for (const Choice& choice : menu.apps)
            if (choice.app == *own.app) menu.selected = choice;
    } else if (own.display != 0) {
        for (const Choice& choice : menu.displays)
            if (choice.display == own.display) menu.selected = choice;
        if (!menu.selected) {
            // Keeps the missing display's id in a disabled entry, so the slot stays on it instead
            // of moving to another display.
            menu.placeholder = Choice {Choice::Kind::placeholder, own.display, {}, false};
            menu.selected = menu.placeholder;
        }
    } else {
        // Displays come before applications. Something enabled is always found: at least one
        // display is connected here, and when nothing is free, sharing has enabled them all.
        for (const auto* list : {&menu.displays, &menu.apps}) {
            if (menu.selected) break;
            for (const Choice& choice : *list)
                if (choice.enabled) {
                    menu.selected = choice;
                    break;
                }
        }
    }
    return menu;
}

// Takes one and a half times the longer side, so portrait and landscape give the same limit:
// 1920x1080 gives 2880, 640x480 is raised from 960 to 1280, and 3840x2160 is cut from 5760 to
// 3840.
double captureLimit(int outputWidth, int outputHeight) {
    return std::clamp(std::max(outputWidth, outputHeight) * 1.5, 1280.0, 3840.0);
}

std::vector<std::uint32_t> DisplayWatch::look(const std::set<std::uint32_t>& present) {
    if (!seeded_) {
        seeded_ = true;
        known_ = present;
        return {};
    }
    std::vector<std::uint32_t> fresh;
    for (std::uint32_t id : present)
        if (!known_.count(id)) fresh.push_back(id);
    // Replaced as a whole, not added to, so a display that was gone at one look is reported as new
    // when it returns.
    known_ = present;
    return fresh;
}

} // namespace ScreenSlotRules

} // namespace korvessa
