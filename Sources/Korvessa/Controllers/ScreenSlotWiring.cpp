#include "Korvessa/Controllers/ScreenSlotWiring.hpp"

#include "KorvessaCore/Picture/PictureSource.hpp"

#include "Korvessa/Capture/SourceSlotStore.hpp"
#include "Korvessa/Controllers/SlotPaneSupport.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"

#include <algorithm>

namespace korvessa {

namespace {

// What a display or application item carries.
struct Carried {
    std::optional<std::string> app;
    std::optional<std::uint32_t> display;
    bool any = false;
};

Carried carried(const QComboBox& menu, int index) {
    Carried result;
    if (index < 0) return result;
    const QVariant data = menu.itemData(index);
    result.any = data.isValid();
    if (data.typeId() == QMetaType::QString) result.app = data.toString().toStdString();
    else if (data.typeId() == QMetaType::UInt) result.display = data.toUInt();
    return result;
}

int indexOfDisplay(const QComboBox& menu, std::uint32_t display) {
    for (int i = 0; i < menu.count(); ++i)
        if (carried(menu, i).display == display) return i;
    return -1;
}

int indexOfApp(const QComboBox& menu, const std::string& app) {
    for (int i = 0; i < menu.count(); ++i)
        if (carried(menu, i).app == app) return i;
    return -1;
}

QString localized(const char* key) { return QString::fromStdString(L10n::t(key)); }

} // namespace

namespace {

class LiveSystem final : public ScreenSlots::System {
public:
    std::vector<XDisplay> displays() override { return GameWindows::displays(); }
    std::vector<GameWindows::App> apps() override { return GameWindows::apps(); }
    std::string appName(const std::string& key) override { return GameWindows::name(key); }
    QIcon appIcon(const std::string& key) override { return GameWindows::icon(key); }
    std::unique_ptr<ScreenFeed> makeFeed() override { return std::make_unique<ScreenFeed>(); }
};

} // namespace

std::unique_ptr<ScreenSlots::System> ScreenSlots::System::live() { return std::make_unique<LiveSystem>(); }

ScreenSlots::ScreenSlots(std::unique_ptr<System> system) : system_(std::move(system)) {}

ScreenSlots::~ScreenSlots() {
    lifetime_.end();
    for (const auto& [id, feed] : desk_) registerPicture(id, false);
    for (auto& [id, pane] : panes_) delete pane.data();
}

ScreenFeed* ScreenSlots::feed(const std::string& slotID) const {
    auto found = desk_.find(slotID);
    return found == desk_.end() ? nullptr : found->second.get();
}

ScreenSlotPane* ScreenSlots::pane(const std::string& slotID) const {
    auto found = panes_.find(slotID);
    return found == panes_.end() ? nullptr : found->second.data();
}

std::vector<std::uint32_t> ScreenSlots::ownWindows() const {
    return ownWindows_ ? ownWindows_->ownWindows() : std::vector<std::uint32_t> {};
}

std::optional<ScreenSlotRecord> ScreenSlots::saved(const std::string& slotID) const {
    for (ScreenSlotRecord& record : SourceSlotStore::loadScreens())
        if (record.id == slotID) return std::move(record);
    return std::nullopt;
}

std::function<void()> ScreenSlots::bound(void (ScreenSlots::*method)(const std::string&), const std::string& slotID) {
    return [this, alive = lifetime_.token(), method, slotID] {
        if (alive) (this->*method)(slotID);
    };
}

ScreenFeed& ScreenSlots::create(const std::string& slotID) {
    auto made = system_->makeFeed();
    ScreenFeed& feed = *made;
    registerPicture(slotID, false);
    desk_[slotID] = std::move(made);
    registerPicture(slotID, true);
    return feed;
}

void ScreenSlots::setHost(std::shared_ptr<SlotHost> host) {
    if (host) host_ = std::move(host);
}

void ScreenSlots::setPictureSources(std::shared_ptr<PictureSources> sources) {
    for (const auto& [id, feed] : desk_) registerPicture(id, false);
    pictures_ = std::move(sources);
    for (const auto& [id, feed] : desk_) registerPicture(id, true);
}

void ScreenSlots::registerPicture(const std::string& slotID, bool add) {
    const auto found = desk_.find(slotID);
    if (!pictures_ || found == desk_.end()) return;
    const std::string token = StageFill::screen(slotID).token();
    const auto source = found->second->pictureSource();
    if (add) pictures_->add(token, source);
    else pictures_->remove(token, source.get());
}

void ScreenSlots::applyCaptureSettings() {
    const OutputFormat format = host_->output();
    for (auto& [id, feed] : desk_) {
        feed->captureFPS = format.fps;
        feed->captureLimit = ScreenSlotRules::captureLimit(format.width, format.height);
    }
}

std::set<std::string> ScreenSlots::capturedApps() const {
    std::set<std::string> keys;
    for (const std::string& id : order_)
        if (const ScreenFeed* f = feed(id); f && f->appKey()) keys.insert(*f->appKey());
    return keys;
}

// ---- Slots -------------------------------------------------------------------------------------

void ScreenSlots::ensureSlots() {
    if (!desk_.empty()) return;
    order_.clear();
    for (const ScreenSlotRecord& record : SourceSlotStore::loadScreens()) {
        if (record.id.empty() || desk_.count(record.id)) continue;
        order_.push_back(record.id);
        create(record.id);
    }
    SlotOrdinal::sort(order_, "scr");
    applyCaptureSettings();
}

ScreenFeed& ScreenSlots::main() {
    ensureSlots();
    const std::string id = order_.empty() ? "scr1" : order_.front();
    if (ScreenFeed* found = feed(id)) return *found;
    if (order_.empty()) order_.push_back(id);
    return create(id);
}

void ScreenSlots::insertSlot(std::optional<std::uint32_t> displayID) {
    const auto id = SourceSlots::nextScreenID(order_);
    if (!id) return;
    ScreenFeed& made = create(*id);
    applyCaptureSettings();
    order_.push_back(*id);
    SlotOrdinal::sort(order_, "scr");
    const bool withDisplay = displayID && *displayID != 0;
    if (withDisplay) made.use(*displayID, ownWindows());
    persist();
    host_->attachStage(StageFill::screen(*id), &made.stage());
    rebuildPanes();
    if (withDisplay) assign(*id, *displayID);
    updateNeed();
    host_->reloadSceneColumns();
}

void ScreenSlots::assign(const std::string& slotID, std::uint32_t displayID) {
    if (ScreenFeed* f = feed(slotID)) f->use(displayID, ownWindows());
    if (ScreenSlotPane* shown = pane(slotID)) {
        const int index = indexOfDisplay(shown->displayMenu(), displayID);
        if (index >= 0) {
            shown->displayMenu().setCurrentIndex(index);
            applySelection(slotID);
            return;
        }
    }
    auto records = SourceSlotStore::loadScreens();
    auto record = std::find_if(records.begin(), records.end(), [&](const ScreenSlotRecord& r) { return r.id == slotID; });
    if (record == records.end()) {
        persist();
        return;
    }
    record->displayID = displayID;
    SourceSlotStore::saveScreens(records);
}

std::optional<std::string> ScreenSlots::emptySlot() const {
    for (const std::string& id : order_)
        if (preferredDisplay(id) == 0 && !preferredApp(id)) return id;
    return std::nullopt;
}

std::uint32_t ScreenSlots::preferredDisplay(const std::string& slotID) const {
    if (const ScreenFeed* f = feed(slotID); f && f->displayID() != 0) return f->displayID();
    if (const ScreenSlotPane* shown = pane(slotID)) {
        const Carried picked = carried(shown->displayMenu(), shown->displayMenu().currentIndex());
        if (picked.display && *picked.display != 0) return *picked.display;
    }
    if (auto record = saved(slotID)) return record->displayID;
    return 0;
}

std::optional<std::string> ScreenSlots::preferredApp(const std::string& slotID) const {
    if (const ScreenFeed* f = feed(slotID)) {
        if (f->appKey()) return f->appKey();
        if (f->displayID() != 0) return std::nullopt;
    }
    if (const ScreenSlotPane* shown = pane(slotID)) {
        const Carried picked = carried(shown->displayMenu(), shown->displayMenu().currentIndex());
        if (picked.app) return picked.app;
    }
    if (auto record = saved(slotID)) return record->appKey;
    return std::nullopt;
}

void ScreenSlots::applySelection(const std::string& slotID) {
    ScreenSlotPane* shown = pane(slotID);
    if (!shown) return;
    const Carried picked = carried(shown->displayMenu(), shown->displayMenu().currentIndex());
    ScreenFeed* f = feed(slotID);
    if (!picked.any || !f) return;
    const bool hadApp = f->appKey().has_value();
    if (picked.app) f->use(*picked.app);
    else if (picked.display && *picked.display != 0) f->use(*picked.display, ownWindows());
    else return;
    persist();
    updateNeed();
    hooks.syncGameAudio();
    if (f->appKey().has_value() != hadApp) host_->refreshMuteOverlays(KorvessaAudioBus::desktop);
}

void ScreenSlots::persist() {
    std::vector<ScreenSlotRecord> records;
    for (const std::string& id : order_) {
        ScreenSlotRecord record;
        record.id = id;
        if (auto app = preferredApp(id)) {
            record.appKey = std::move(app);
        } else {
            const ScreenSlotPane* shown = pane(id);
            const Carried picked =
                shown ? carried(shown->displayMenu(), shown->displayMenu().currentIndex()) : Carried {};
            if (picked.display) record.displayID = *picked.display;
            else if (const ScreenFeed* f = feed(id)) record.displayID = f->displayID();
        }
        records.push_back(std::move(record));
    }
    SourceSlotStore::saveScreens(records);
}

void ScreenSlots::remove(const std::string& slotID) {
    if (order_.size() <= 1 || std::find(order_.begin(), order_.end(), slotID) == order_.end()) return;
    host_->detachStage(StageFill::screen(slotID));
    if (auto found = desk_.find(slotID); found != desk_.end()) {
        found->second->setNeeded(false);
        registerPicture(slotID, false);
        desk_.erase(found);
    }
    std::erase(order_, slotID);
    persist();
    host_->dropFillFromScenes(StageFill::screen(slotID));
    rebuildPanes();
    updateNeed();
    hooks.syncGameAudio();
}

// ---- Displays and need -------------------------------------------------------------------------

void ScreenSlots::adoptNewScreens() {
    if (syncing_) return;
    std::set<std::uint32_t> present;
    for (const XDisplay& display : system_->displays())
        present.insert(display.displayID);
    const auto fresh = watch_.look(present);
    if (fresh.empty()) return;
    syncing_ = true;
    std::set<std::uint32_t> inUse;
    for (const std::string& id : order_)
        if (const std::uint32_t display = preferredDisplay(id)) inUse.insert(display);
    for (std::uint32_t display : fresh) {
        if (inUse.count(display)) continue;
        if (auto empty = emptySlot()) assign(*empty, display);
        else if (order_.size() >= maxSlots) break;
        else insertSlot(display);
        inUse.insert(display);
    }
    syncing_ = false;
}

void ScreenSlots::screensChanged() {
    hooks.keepWindowOnMainDisplay();
    adoptNewScreens();
    refreshMenu();
    hooks.placeOutput();
}

void ScreenSlots::updateNeed() {
    const SourceViews views = host_->views();
    for (const std::string& id : order_)
        if (ScreenFeed* f = feed(id)) {
            f->setPaused(SourceNeed::screenPaused(id, views));
            f->setNeeded(SourceNeed::screen(id, views));
        }
}

// ---- Menu and panes ----------------------------------------------------------------------------

void ScreenSlots::refreshMenu() {
    const auto displays = system_->displays();
    std::vector<std::uint32_t> connected;
    for (const XDisplay& display : displays) connected.push_back(display.displayID);
    const auto running = system_->apps();
    std::vector<std::string> runningKeys;
    for (const GameWindows::App& app : running) runningKeys.push_back(app.key);
    std::map<std::string, ScreenSlotRecord> records;
    for (ScreenSlotRecord& record : SourceSlotStore::loadScreens()) records.emplace(record.id, std::move(record));

    std::vector<ScreenSlotRules::Want> wants;
    for (const std::string& id : order_) {
        ScreenSlotRules::Want want {id, preferredApp(id), 0};
        if (!want.app) {
            if (auto record = records.find(id); record != records.end()) want.display = record->second.displayID;
            if (const ScreenFeed* f = feed(id); f && f->displayID() != 0) want.display = f->displayID();
        }
        wants.push_back(std::move(want));
    }

    const std::vector<std::string> slots = order_;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::string& id = slots[i];
        ScreenSlotPane* shown = pane(id);
        ScreenFeed* f = feed(id);
        if (!shown || !f) continue;
        menuLinks_[id] = shown->onMenuOpen.connect([this, alive = lifetime_.token()] {
            if (alive) refreshMenu();
        });
        QComboBox& menu = shown->displayMenu();
        menu.clear();
        const ScreenSlotRules::Menu plan = ScreenSlotRules::plan(i, wants, connected, runningKeys);
        if (plan.noDisplay) {
            const QString none = localized("display.none");
            menu.addItem(none);
            menu.setEnabled(false);
            f->monitor().showMessage(none, true);
            f->stage().showMessage(none, true);
            continue;
        }
        menu.setEnabled(true);
        for (const ScreenSlotRules::Choice& choice : plan.displays) {
            const auto display = std::find_if(displays.begin(), displays.end(),
                                              [&](const XDisplay& d) { return d.displayID == choice.display; });
            const QString title = QString::fromStdString(display->name) + QString::fromUtf8(" · ") +
                                  QString::number(display->bounds.width) + QString::fromUtf8("×") +
                                  QString::number(display->bounds.height);
            menu.addItem(title, QVariant::fromValue<uint>(choice.display));
            SlotPaneSupport::setItemEnabled(menu, menu.count() - 1, choice.enabled);
        }
        if (!plan.apps.empty()) {
            menu.insertSeparator(menu.count());
            menu.addItem(localized("source.games"));
            SlotPaneSupport::setItemEnabled(menu, menu.count() - 1, false);
            for (const ScreenSlotRules::Choice& choice : plan.apps) {
                const auto app = std::find_if(running.begin(), running.end(),
                                              [&](const GameWindows::App& a) { return a.key == choice.app; });
                const QString name = QString::fromStdString(
                    app != running.end() ? app->name : system_->appName(choice.app));
                const QIcon icon = app != running.end() ? app->icon
                                                        : system_->appIcon(choice.app);
                const QVariant key = QString::fromStdString(choice.app);
                if (icon.isNull()) menu.addItem(name, key);
                else menu.addItem(QIcon(icon.pixmap(16, 16)), name, key);
                SlotPaneSupport::setItemEnabled(menu, menu.count() - 1, choice.enabled);
            }
        }
        if (!plan.selected) {
            menu.setCurrentIndex(-1);  // the first item is not a choice the slot made
            continue;
        }
        switch (plan.selected->kind) {
        case ScreenSlotRules::Choice::Kind::placeholder:
            menu.insertItem(0, localized("source.display"), QVariant::fromValue<uint>(plan.selected->display));
            SlotPaneSupport::setItemEnabled(menu, 0, false);
            menu.setCurrentIndex(0);
            break;
        case ScreenSlotRules::Choice::Kind::display:
            menu.setCurrentIndex(indexOfDisplay(menu, plan.selected->display));
            break;
        case ScreenSlotRules::Choice::Kind::app: menu.setCurrentIndex(indexOfApp(menu, plan.selected->app)); break;
        }
        applySelection(id);
    }
}

std::function<void()> ScreenSlots::zoomBy(const std::string& slotID, double factor) {
    return [this, alive = lifetime_.token(), slotID, factor] {
        if (!alive) return;
        ScreenSlotPane* shown = pane(slotID);
        if (!shown) return;
        const Rect crop = shown->zoom().crop();
        const double w = std::abs(crop.width) * factor, h = std::abs(crop.height) * factor;
        shown->zoom().update(CameraFraming::clamp({crop.midX() - w / 2, crop.midY() - h / 2, w, h}));
    };
}

void ScreenSlots::rebuildPanes() {
    if (!strip_) return;
    panes_.clear();
    paneLinks_.clear();
    SlotPaneSupport::clearStrip(*strip_);
    const bool several = order_.size() > 1;
    const LifetimeGuard::Token alive = lifetime_.token();
    for (const std::string& id : order_) {
        ScreenFeed* f = feed(id);
        if (!f) continue;
        auto* shown = new ScreenSlotPane(id, several, several);
        shown->embed(&f->monitor());
        FrameZoom& zoom = shown->zoom();
        auto crops = [this, alive, id](bool stage) {
            return [this, alive, id, stage](const Rect& rect) {
                if (!alive) return;
                ScreenFeed* target = feed(id);
                if (!target) return;
                ScreenPicture& picture = stage ? target->stage() : target->monitor();
                picture.outputCrop = rect;
                picture.layoutContents();
            };
        };
        paneLinks_ += zoom.onChange.connect(crops(true));
        paneLinks_ += zoom.watchLook(crops(false));
        f->stage().outputCrop = zoom.crop();
        f->stage().layoutContents();
        // The stage measures its own picture; the crop frame learns the aspect from the monitor.
        paneLinks_ += f->monitor().onAspect.connect([this, alive, id](double aspect) {
            if (!alive) return;
            if (ScreenSlotPane* target = pane(id)) {
                target->zoom().overlay().setAspect(aspect);
                target->zoom().overlay().update();
            }
        });
        paneLinks_ += shown->onPick.connect(bound(&ScreenSlots::applySelection, id));
        paneLinks_ += shown->onZoomIn.connect(zoomBy(id, CameraSlots::zoomInFactor));
        paneLinks_ += shown->onZoomOut.connect(zoomBy(id, CameraSlots::zoomOutFactor));
        paneLinks_ += shown->onReset.connect([this, alive, id] {
            if (!alive) return;
            if (ScreenSlotPane* target = pane(id)) target->zoom().update({0, 0, 1, 1});
        });
        paneLinks_ += shown->onRemove.connect(bound(&ScreenSlots::remove, id));
        shown->setParent(strip_);
        shown->show();
        panes_[id] = shown;
    }
    SlotPaneSupport::finishStrip(*strip_, addButton_, order_.size(), maxSlots);
    refreshMenu();
    host_->refreshMuteOverlays(KorvessaAudioBus::desktop);
}

void ScreenSlots::setStrip(QWidget* strip, QPushButton* addButton) {
    strip_ = strip;
    addButton_ = addButton;
}

void ScreenSlots::applyLanguage() {
    for (auto& [id, pane] : panes_)
        if (pane) pane->applyLanguage();
    // The menus' own entries and the slots' messages ("No display" and the like) too.
    refreshMenu();
}

} // namespace korvessa
