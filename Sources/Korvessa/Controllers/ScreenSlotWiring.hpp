#pragma once
// The screen slots of the studio (scr1 to scr4): one screen feed each, capturing a whole
// display or the windows of one application. Made from the saved slots at launch, given to
// displays connected while the studio runs, added and removed by the operator, saved after
// every change, and told when they must capture. Also the screen strip's panes and their
// display and application menu. Main thread only.

#include "Korvessa/Capture/GameWindows.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/Capture/ScreenSlotPane.hpp"
#include "Korvessa/Capture/SourceSlotStore.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/SlotRules.hpp"
#include "Korvessa/Controllers/SourceNeed.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPushButton;

namespace korvessa {

class PictureSources;

// The studio's own windows, which display capture leaves out.
class OwnWindows {
public:
    virtual ~OwnWindows() = default;
    virtual std::vector<std::uint32_t> ownWindows() = 0;
};

class ScreenSlots {
public:
    static constexpr std::size_t maxSlots = 4;

    // What the machine shows: its displays and running applications, and how feeds are made.
    class System {
    public:
        virtual ~System() = default;
        virtual std::vector<XDisplay> displays() = 0;
        virtual std::vector<GameWindows::App> apps() = 0;
        // A saved application's name and icon while it does not run.
        virtual std::string appName(const std::string& key) = 0;
        virtual QIcon appIcon(const std::string& key) = 0;
        virtual std::unique_ptr<ScreenFeed> makeFeed() = 0;
        // The X server of $DISPLAY and /proc.
        static std::unique_ptr<System> live();
    };

    // What only the screen slots ask of the studio besides their host (none: no windows).
    void setOwnWindows(std::shared_ptr<OwnWindows> windows) { ownWindows_ = std::move(windows); }

    // What the screen slots tell the studio.
    struct Hooks {
        Signal<> syncGameAudio;
        Signal<> keepWindowOnMainDisplay;
        Signal<> placeOutput;
    };

    explicit ScreenSlots(std::unique_ptr<System> system = System::live());
    ~ScreenSlots();
    // Every feed's picture registers here under its screen's source token.
    void setPictureSources(std::shared_ptr<PictureSources> sources);
    ScreenSlots(const ScreenSlots&) = delete;
    ScreenSlots& operator=(const ScreenSlots&) = delete;

    Hooks hooks;
    // The studio the slots live in (a stand-in until one is set).
    void setHost(std::shared_ptr<SlotHost> host);

    void ensureSlots();
    // The main screen feed: the first slot's.
    ScreenFeed& main();
    const std::vector<std::string>& order() const { return order_; }
    ScreenFeed* feed(const std::string& slotID) const;
    ScreenSlotPane* pane(const std::string& slotID) const;

    void setStrip(QWidget* strip, QPushButton* addButton);
    // Relabels the panes shown after a language change.
    void applyLanguage();

    void addSlot() { insertSlot(std::nullopt); }
    void insertSlot(std::optional<std::uint32_t> displayID);
    void assign(const std::string& slotID, std::uint32_t displayID);
    // The first slot that captures nothing.
    std::optional<std::string> emptySlot() const;
    std::uint32_t preferredDisplay(const std::string& slotID) const;
    std::optional<std::string> preferredApp(const std::string& slotID) const;
    void applySelection(const std::string& slotID);
    void persist();
    void remove(const std::string& slotID);
    void adoptNewScreens();
    // The displays changed: keep the window placed, adopt new displays, refresh, place the output.
    void screensChanged();
    void updateNeed();
    // Every feed follows the program's rate and size.
    void applyCaptureSettings();
    // The application keys the slots capture now.
    std::set<std::string> capturedApps() const;

    void refreshMenu();
    void rebuildPanes();

private:
    ScreenFeed& create(const std::string& slotID);
    std::vector<std::uint32_t> ownWindows() const;
    std::optional<ScreenSlotRecord> saved(const std::string& slotID) const;
    std::function<void()> bound(void (ScreenSlots::*method)(const std::string&), const std::string& slotID);
    std::function<void()> zoomBy(const std::string& slotID, double factor);

    const std::unique_ptr<System> system_;
    std::shared_ptr<OwnWindows> ownWindows_;
    std::vector<std::string> order_;
    std::map<std::string, std::unique_ptr<ScreenFeed>> desk_;
    std::shared_ptr<SlotHost> host_ = std::make_shared<SlotHost>();
    std::shared_ptr<PictureSources> pictures_;
    void registerPicture(const std::string& slotID, bool add);
    std::map<std::string, QPointer<ScreenSlotPane>> panes_;
    // The panes' buttons, crop and look reports and their feeds' aspect reports, made again
    // with the panes; each pane's menu opening, made again with the menus.
    Connections paneLinks_;
    std::map<std::string, Connection> menuLinks_;
    ScreenSlotRules::DisplayWatch watch_;
    bool syncing_ = false;
    QPointer<QWidget> strip_;
    QPointer<QPushButton> addButton_;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
