/*
 * Keeps a set of camera slots in step across four places: the capture controllers in desk_, the
 * slot order in order_, the strip's panes, and the saved records. An operator's pick goes from a
 * pane's menus through applySelection to the controller and then, by persist, to the records. A
 * change of cameras goes through refreshMenus, which decides each slot's camera, refills the menus
 * and ends in the same applySelection. Frames take a separate path, from a controller straight to
 * its slot's shelf, without touching the slots object. Panes are optional: they exist after
 * setStrip and then rebuildPanes, so the methods look them up by id and many work without one.
 */
#include "Korvessa/Controllers/CameraSlotWiring.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/Capture/ScreenSlotPane.hpp"
#include "Korvessa/Capture/SourceSlotStore.hpp"
#include "Korvessa/Controllers/CameraFeedHookup.hpp"
#include "Korvessa/Controllers/SlotPaneSupport.hpp"
#include "KorvessaCore/Compositor/CameraBufferShelf.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/NumberText.hpp"
#include "KorvessaCore/Scene/TextSplit.hpp"
#include "KorvessaCore/Scene/SourceShape.hpp"
#include "Platform/DispatchQueue.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

// Written by persist for a slot that has neither a size in its menu nor a controller with a camera
// and size. ensureSlots ignores the size of a record without a device.
constexpr const char* defaultSize = "1920x1080";

// The text an item carries; none for an item that carries nothing or no text.
std::optional<std::string> carriedText(const QComboBox& menu, int index) {
    const QVariant data = menu.itemData(index);
    // Placeholder entries such as the dash or "unplugged" are added without data, so they read as
    // no choice and can never be saved as a camera or size.
    if (data.typeId() != QMetaType::QString) return std::nullopt;
    return data.toString().toStdString();
}

std::optional<std::string> selectedText(const QComboBox& menu) {
    if (menu.currentIndex() < 0) return std::nullopt;
    return carriedText(menu, menu.currentIndex());
}

// The first item whose data equals the text, or -1. Entries without data never match, because an
// empty optional is unequal to any string.
int indexOfText(const QComboBox& menu, const std::string& text) {
    for (int i = 0; i < menu.count(); ++i)
        if (carriedText(menu, i) == text) return i;
    return -1;
}

// The monitor's picture aspect, 16:9 while it is not known.
double nativeAspect(const CameraController& controller) {
    const double aspect = controller.monitor().videoAspect();
    // A zero, tiny or NaN aspect fails this comparison and gives 16:9, so the crop arithmetic
    // never starts from an unusable number.
    return aspect > 0.05 ? aspect : 16.0 / 9.0;
}

// The crop is in fractions of the picture. A 16:9 picture cropped to width 0.5625 and full height
// gives 1.7778 * 0.5625 = 1.0, a square. The floor on the height avoids a division by zero, and
// the outer floor keeps the result positive.
double croppedAspect(double native, const Rect& crop) {
    return std::max(native * crop.width / std::max(crop.height, 0.0001), 0.05);
}

} // namespace

// Uses a plain "x", since this text is both the resolution items' data and the saved size. The
// menu's visible label uses "×" and would not parse back.
std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

std::optional<std::pair<int, int>> parseSizeText(const std::string& text) {
    const auto pieces = TextSplit::split(text, 'x', false);
    // "1920x1080" splits in two and gives 1920 and 1080; "1920" gives one piece and "1x2x3" three,
    // so both give none.
    if (pieces.size() != 2) return std::nullopt;
    const auto width = NumberText::parseInt(pieces[0]), height = NumberText::parseInt(pieces[1]);
    if (!width || !height) return std::nullopt;
    return std::pair<int, int>(*width, *height);
}

CameraSlots::CameraSlots(std::shared_ptr<CameraBackend> backend) : backend_(std::move(backend)) {}

namespace {
// A static inside the function is built on first use, so a caller during static initialisation
// still finds it. The reference lets setLaunchBackend replace the shared value.
std::shared_ptr<CameraBackend>& chosenBackend() {
    static std::shared_ptr<CameraBackend> backend;
    return backend;
}
} // namespace

std::shared_ptr<CameraBackend> CameraSlots::launchBackend() { return chosenBackend() ? chosenBackend() : CameraBackend::v4l2(); }

void CameraSlots::setLaunchBackend(std::shared_ptr<CameraBackend> backend) { chosenBackend() = std::move(backend); }

CameraSlots::~CameraSlots() {
    // Ends the tokens first, so a callback that arrives during or after the teardown returns
    // before it touches a member.
    lifetime_.end();
    for (auto& [id, pane] : panes_)
        if (pane) {
            // The monitor belongs to the controller, so the pane lets go of it before the pane is
            // deleted. A pane that Qt already deleted along with the strip reads as null here and
            // is skipped.
            pane->embed(nullptr);
            delete pane.data();
        }
}

OutputFormat CameraSlots::output() const { return host_->output(); }

std::vector<CaptureDeviceInfo> CameraSlots::devices() const { return CameraController::usableDevices(backend_->devices()); }

// Asks the backend afresh on each call, so the answer says whether the camera is usable now. An
// empty id gives none without asking.
std::optional<CaptureDeviceInfo> CameraSlots::device(const std::string& uniqueID) const {
    if (uniqueID.empty()) return std::nullopt;
    for (CaptureDeviceInfo& device : devices())
        if (device.uniqueID == uniqueID) return std::move(device);
    return std::nullopt;
}

// The pointer is borrowed from desk_ and dangles once remove erases the slot; look it up again by
// id rather than keeping it.
CameraController* CameraSlots::controller(const std::string& slotID) const {
    auto found = desk_.find(slotID);
    return found == desk_.end() ? nullptr : found->second.get();
}

// Null when the slot never had a pane and also when Qt has deleted the pane, because the map holds
// QPointers.
CameraSlotPane* CameraSlots::pane(const std::string& slotID) const {
    auto found = panes_.find(slotID);
    return found == panes_.end() ? nullptr : found->second.data();
}

// The handler keeps the slot's id rather than its pane or controller, so the method finds
// whichever ones are current when it runs. The token is tested before `this` is used.
std::function<void()> CameraSlots::bound(void (CameraSlots::*method)(const std::string&), const std::string& slotID) {
    return [this, alive = lifetime_.token(), method, slotID] {
        if (alive) (this->*method)(slotID);
    };
}

// Adds nothing to order_; callers do that. An id used before gets its old links entry back, and
// its connections are assigned anew.
CameraController& CameraSlots::create(const std::string& slotID) {
    auto controller = std::make_unique<CameraController>(slotID, backend_);
    const LifetimeGuard::Token alive = lifetime_.token();
    ControllerLinks& links = controllerLinks_[slotID];
    // The new cameras are noted before the menus are refilled. refreshMenus can return early while
    // camera access is undecided, and this call still records them then.
    links.devices = controller->onDevicesChanged.connect([this, alive] {
        if (!alive) return;
        adoptNewCameras();
        refreshMenus();
        hooks.refreshAudioSources();
    });
    links.live = controller->onLiveInfo.connect([this, alive, slotID](const CameraLiveInfo& info) {
        if (!alive) return;
        if (CameraSlotPane* shown = pane(slotID)) shown->showLive(info);
    });
    // The controller is not in desk_ yet, so it is passed by reference instead of being looked up
    // by id.
    routeFrames(slotID, *controller);
    // Taken before the move. Moving the unique_ptr leaves the controller itself where it is, so
    // the reference stays valid.
    CameraController& made = *controller;
    desk_[slotID] = std::move(controller);
    return made;
}

// ---- Slots -------------------------------------------------------------------------------------

void CameraSlots::ensureSlots() {
    // Tests the controllers and not the order, so an empty saved list is read again on the next
    // call until some slot exists.
    if (!desk_.empty()) return;
    SourceSlotStore::compactCameraIDs();
    const auto records = SourceSlotStore::loadCameras();
    order_.clear();
    for (const CameraSlotRecord& record : records) {
        // A stored list that repeats an id keeps its first record.
        if (record.id.empty() || desk_.count(record.id)) continue;
        order_.push_back(record.id);
        CameraController& controller = create(record.id);
        if (record.deviceID.empty()) continue;
        // Only sets the camera and size; arming is a separate step through arm or armAll. A size
        // that does not parse leaves the slot without its camera.
        if (auto size = parseSizeText(record.size)) controller.use(record.deviceID, size->first, size->second);
    }
    SlotOrdinal::sort(order_, "cam");
}

// Always gives a controller. With nothing saved it makes "cam1" and puts it in the order, so
// persist and the panes see it as a normal slot.
CameraController& CameraSlots::main() {
    ensureSlots();
    const std::string id = order_.empty() ? "cam1" : order_.front();
    if (CameraController* found = controller(id)) return *found;
    if (order_.empty()) order_.push_back(id);
    return create(id);
}

void CameraSlots::arm(const std::string& slotID) {
    if (CameraController* c = controller(slotID)) c->arm();
}

void CameraSlots::armAll() {
    for (const std::string& id : order_) arm(id);
}

void CameraSlots::setHost(std::shared_ptr<SlotHost> host) {
    // A null host is ignored, which keeps host_ non-null; the other methods use it without a test.
    if (host) host_ = std::move(host);
}

// Controllers made before the sources were known are routed here, later ones by create. Passing
// null disconnects every slot's frames and leaves no shelves.
void CameraSlots::setPictureSources(std::shared_ptr<PictureSources> sources) {
    pictures_ = std::move(sources);
    shelves_.clear();
    for (const auto& [id, controller] : desk_) routeFrames(id, *controller);
}

std::shared_ptr<CameraBufferShelf> CameraSlots::shelf(const std::string& slotID) const {
    const auto found = shelves_.find(slotID);
    return found == shelves_.end() ? nullptr : found->second;
}

void CameraSlots::routeFrames(const std::string& slotID, CameraController& controller) {
    Connection& frames = controllerLinks_[slotID].frames;
    if (!pictures_) {
        frames.disconnect();
        return;
    }
    // A shelf already there (the slot came back) keeps serving; both programs draw from it.
    auto shelf = std::dynamic_pointer_cast<CameraBufferShelf>(
        pictures_->addIfAbsent(StageFill::camera(slotID).token(), std::make_shared<CameraBufferShelf>()));
    // The token may already belong to a source of another type. The cast then gives null and the
    // slot's frames go nowhere, rather than into a foreign source.
    if (!shelf) {
        frames.disconnect();
        return;
    }
    shelves_[slotID] = shelf;
    // The handler runs on the camera's frame queue, so it captures its own sink and counter name
    // and never `this`. The name is built once per connection: slot "cam1" counts under
    // "cam.cam1".
    frames = controller.onBuffer.connect([store = CameraFeedHookup::shelfSink(shelf), counter = "cam." + slotID](const PixelBuffer& buffer,
                                                                                                             double time) {
        ShowTrace::count(counter);
        store(buffer, time);
    });
}

void CameraSlots::insertSlot(const std::optional<std::string>& deviceID) {
    const auto id = SourceSlots::nextCameraID(order_);
    // No free id means no slot is added and nothing is changed.
    if (!id) return;
    CameraController& controller = create(*id);
    order_.push_back(*id);
    SlotOrdinal::sort(order_, "cam");
    const bool withDevice = deviceID && !deviceID->empty();
    if (withDevice)
        if (auto device = this->device(*deviceID))
            if (auto size = CameraController::preferredSize(*device)) controller.use(*deviceID, size->width, size->height);
    // The new slot has no pane yet, so its record comes from the controller's device and size. It
    // must be saved before rebuildPanes, whose refreshMenus reads the records back.
    persist();
    host_->attachStage(StageFill::camera(*id), &controller.stageView());
    controller.arm();
    rebuildPanes();
    // Comes after rebuildPanes so that the new pane's menu already lists the camera and assign can
    // select it there.
    if (withDevice) assign(*id, *deviceID);
    hooks.feedCamera();
    updateNeed();
    host_->reloadSceneColumns();
}

// Works through the pane when it lists the camera, so that menus, controller and records agree.
// Otherwise it edits the saved record directly. An unknown camera, or one without a preferred
// size, changes nothing.
void CameraSlots::assign(const std::string& slotID, const std::string& deviceID) {
    const auto device = this->device(deviceID);
    if (!device) return;
    const auto size = CameraController::preferredSize(*device);
    CameraController* controller = this->controller(slotID);
    if (!size || !controller) return;
    controller->use(deviceID, size->width, size->height);
    controller->arm();
    if (CameraSlotPane* shown = pane(slotID)) {
        const int index = indexOfText(shown->deviceMenu(), deviceID);
        if (index >= 0) {
            // The device must be selected first, because refillResolutions reads the device menu
            // to know whose sizes to list, and applySelection then reads both menus.
            shown->deviceMenu().setCurrentIndex(index);
            refillResolutions(*shown, sizeText(size->width, size->height));
            applySelection(slotID);
            return;
        }
    }
    auto records = SourceSlotStore::loadCameras();
    auto record = std::find_if(records.begin(), records.end(), [&](const CameraSlotRecord& r) { return r.id == slotID; });
    if (record == records.end()) {
        persist();
        return;
    }
    // Changes just these two fields, so the record's shape survives; persist would build the
    // record afresh, without a pane to take the shape from.
    record->deviceID = deviceID;
    record->size = sizeText(size->width, size->height);
    SourceSlotStore::saveCameras(records);
}

std::optional<std::string> CameraSlots::selectedDevice(const std::string& slotID) const {
    CameraSlotPane* shown = pane(slotID);
    if (!shown) return std::nullopt;
    return selectedText(shown->deviceMenu());
}

// Turns the two menus' state into the running camera. A placeholder entry, a camera that has gone
// or a missing size stops it before anything is changed, so the controller keeps its last setting.
void CameraSlots::applySelection(const std::string& slotID) {
    CameraSlotPane* shown = pane(slotID);
    CameraController* controller = this->controller(slotID);
    if (!shown || !controller) return;
    const auto deviceID = selectedText(shown->deviceMenu());
    if (!deviceID || !device(*deviceID)) return;
    const auto sizeChoice = selectedText(shown->resolutionMenu());
    const auto size = sizeChoice ? parseSizeText(*sizeChoice) : std::nullopt;
    if (!size) return;
    // The watch is told only after the camera and size have both been found valid.
    watch_.selected(*deviceID);
    controller->use(*deviceID, size->first, size->second);
    const OutputFormat format = output();
    controller->setProgram(format.width, format.height, format.fps);
    persist();
    reflectShape(slotID);
    updateNeed();
    hooks.refreshAudioSources();
}

// Rewrites the whole list from order_, so a slot taken out of the order loses its record. For each
// field the pane's choice wins over the controller's.
void CameraSlots::persist() {
    std::vector<CameraSlotRecord> records;
    for (const std::string& id : order_) {
        CameraSlotRecord record;
        record.id = id;
        record.size = defaultSize;
        CameraSlotPane* shown = pane(id);
        const CameraController* controller = this->controller(id);
        // While a camera is unplugged its menu shows an entry without data, so the id comes from
        // the controller and the slot still remembers its camera.
        if (auto picked = shown ? selectedText(shown->deviceMenu()) : std::nullopt) record.deviceID = *picked;
        else if (controller && controller->deviceID()) record.deviceID = *controller->deviceID();
        if (auto size = shown ? selectedText(shown->resolutionMenu()) : std::nullopt) record.size = *size;
        // An unplugged camera offers no sizes: keep the size it was set to for its return.
        else if (controller && controller->deviceID() && controller->width() > 0 && controller->height() > 0)
            record.size = sizeText(controller->width(), controller->height());
        if (shown) record.shape = shown->shapeControl().selectedSegment();
        records.push_back(std::move(record));
    }
    SourceSlotStore::saveCameras(records);
}

void CameraSlots::remove(const std::string& slotID) {
    // The last slot stays, and an unknown id is ignored.
    if (order_.size() <= 1 || std::find(order_.begin(), order_.end(), slotID) == order_.end()) return;
    // The host was given a pointer to the controller's stage view, so it must let go before the
    // controller is destroyed below.
    host_->detachStage(StageFill::camera(slotID));
    if (auto found = desk_.find(slotID); found != desk_.end()) {
        found->second->stop();
        // The links and shelf entries stay in their maps; a slot added later under the same id
        // takes them up again.
        desk_.erase(found);
    }
    std::erase(order_, slotID);
    // The slot's number picks its audio bus: "cam3" gives "camera3". A number without a bus skips
    // the save.
    const auto bus = KorvessaAudioBus::fromRawValue("camera" + std::to_string(SlotOrdinal::of(slotID, "cam")));
    if (bus) AudioInputHub::save("", *bus);
    persist();
    host_->dropFillFromScenes(StageFill::camera(slotID));
    // Do not read slotID after this call. When the removal came from a pane's button, it refers to
    // the string held inside the link that rebuildPanes clears.
    rebuildPanes();
    hooks.feedCamera();
    updateNeed();
}

// ---- Crop and shape ----------------------------------------------------------------------------

void CameraSlots::pinAspect(const std::string& slotID, const Rect& crop) {
    CameraSlotPane* shown = pane(slotID);
    CameraController* controller = this->controller(slotID);
    if (shown && controller) shown->pinAspect(croppedAspect(nativeAspect(*controller), crop));
}

void CameraSlots::applyShape(const std::string& slotID) {
    CameraSlotPane* shown = pane(slotID);
    CameraController* controller = this->controller(slotID);
    if (!shown || !controller) return;
    const int segment = shown->shapeControl().selectedSegment();
    // Segments 0 to 2 index SourceShapes::allCases; anything else, such as no selection, must not
    // reach the array.
    if (segment < 0 || segment > 2) return;
    const double native = nativeAspect(*controller);
    const Rect crop = CameraFraming::crop(native, SourceShapes::aspect(SourceShapes::allCases[segment]));
    controller->setCropRect(crop);
    persist();
    pinAspect(slotID, crop);
}

// Goes back to the framing of the selected shape, or to the whole picture when none is selected.
// Nothing is saved, because records hold the shape's segment and not the crop.
void CameraSlots::resetCrop(const std::string& slotID) {
    CameraSlotPane* shown = pane(slotID);
    CameraController* controller = this->controller(slotID);
    if (!shown || !controller) return;
    const int segment = shown->shapeControl().selectedSegment();
    Rect crop {0, 0, 1, 1};
    if (segment >= 0 && segment <= 2)
        crop = CameraFraming::crop(nativeAspect(*controller), SourceShapes::aspect(SourceShapes::allCases[segment]));
    // The whole picture also hides the crop frame and reports it hidden.
    controller->setCropRect(crop);
    pinAspect(slotID, crop);
}

void CameraSlots::reflectShape(const std::string& slotID) {
    CameraSlotPane* shown = pane(slotID);
    CameraController* controller = this->controller(slotID);
    if (!shown || !controller) return;
    const double aspect = croppedAspect(nativeAspect(*controller), controller->crop());
    const SourceShape shape = SourceShapes::nearest(aspect);
    for (int i = 0; i < 3; ++i)
        if (SourceShapes::allCases[i] == shape) shown->shapeControl().setSelectedSegment(i);
    // Pins the real cropped aspect and not the nearest shape's, so a hand-drawn crop is shown
    // undistorted while the switch shows its closest match.
    shown->pinAspect(aspect);
}

// ---- Devices and need --------------------------------------------------------------------------

void CameraSlots::adoptNewCameras() {
    std::set<std::string> present;
    for (const CaptureDeviceInfo& device : devices()) present.insert(device.uniqueID);
    watch_.look(present);
}

void CameraSlots::updateNeed() {
    // Read once, so all slots are judged against the same state of the views.
    const SourceViews views = host_->views();
    for (const std::string& id : order_)
        if (CameraController* c = controller(id)) c->setNeeded(SourceNeed::camera(id, views));
}

// ---- Menus and panes ---------------------------------------------------------------------------

void CameraSlots::showStatus(CameraController& controller, const QString& monitorText, const QString& stageText) {
    controller.monitor().showMessage(monitorText);
    controller.stageView().showMessage(stageText);
}

void CameraSlots::refillResolutions(CameraSlotPane& shown, const std::optional<std::string>& prefer) const {
    QComboBox& menu = shown.resolutionMenu();
    menu.clear();
    // The sizes follow the device menu's selection, so callers set that before calling.
    const auto picked = selectedText(shown.deviceMenu());
    const auto chosen = picked ? device(*picked) : std::nullopt;
    const auto sizes = chosen ? CameraController::sizes(*chosen) : std::vector<CaptureSize> {};
    if (sizes.empty()) {
        // The dash carries no data, so selectedText gives none and applySelection stops instead of
        // using a made-up size.
        menu.addItem(QString::fromUtf8("—"));
        menu.setEnabled(false);
        return;
    }
    menu.setEnabled(true);
    for (const CaptureSize& size : sizes)
        menu.addItem(QString::fromStdString(L10n::leftToRight(std::to_string(size.width) + "×" + std::to_string(size.height))),
                     QString::fromStdString(sizeText(size.width, size.height)));
    // Tries the wanted size, then the camera's preferred one, then the first entry, where -1
    // becomes 0. A saved "1280x720" that the camera no longer offers falls through this way.
    // `chosen` is set here, since without it the list of sizes would be empty.
    int index = prefer ? indexOfText(menu, *prefer) : -1;
    if (index < 0)
        if (auto preferred = CameraController::preferredSize(*chosen))
            index = indexOfText(menu, sizeText(preferred->width, preferred->height));
    menu.setCurrentIndex(std::max(index, 0));
}

void CameraSlots::refreshMenus() {
    const CameraAccess access = backend_->access();
    if (access == CameraAccess::notDetermined) {
        // Access is requested once per object; further calls return while the answer is pending.
        if (askedAccess_) return;
        askedAccess_ = true;
        backend_->requestAccess([this, alive = lifetime_.token()](bool) {
            // The answer may come on another thread, so the token and `this` are first used on the
            // main queue.
            DispatchQueue::main().async([this, alive] {
                if (alive) refreshMenus();
            });
        });
        return;
    }
    // Runs before resolve, which needs the up-to-date hot-plugged set. The flag keeps a refresh
    // started from inside this step from looking again.
    if (!syncing_) {
        syncing_ = true;
        adoptNewCameras();
        syncing_ = false;
    }
    const auto present = devices();
    std::vector<std::string> presentIDs;
    for (const CaptureDeviceInfo& d : present) presentIDs.push_back(d.uniqueID);
    // Read before the loop because applySelection saves the whole list for every slot it handles;
    // later slots must still see the records as they were at the start.
    std::map<std::string, CameraSlotRecord> saved;
    for (CameraSlotRecord& record : SourceSlotStore::loadCameras()) saved.emplace(record.id, std::move(record));

    std::vector<CameraSlotRules::Want> wants;
    for (const std::string& id : order_) {
        const CameraController* c = controller(id);
        const auto record = saved.find(id);
        // One entry per slot in the order, even for a slot without a controller, so that
        // resolutions[i] below belongs to slots[i].
        wants.push_back({id, CameraSlotRules::wanted(c ? c->deviceID() : std::nullopt,
                                                     record == saved.end() ? std::string() : record->second.deviceID)});
    }
    const auto resolutions = CameraSlotRules::resolve(wants, presentIDs, watch_.hotPlugged());
    const bool denied = access == CameraAccess::denied || access == CameraAccess::restricted;
    const std::vector<std::string> slots = order_;  // applying a choice may not change the order

    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::string& id = slots[i];
        CameraSlotPane* shown = pane(id);
        CameraController* c = controller(id);
        if (!shown || !c) continue;
        QComboBox& menu = shown->deviceMenu();
        menu.clear();
        if (present.empty()) {
            menu.addItem(QString::fromStdString(L10n::t(denied ? "camera.denied" : "camera.none")));
            menu.setEnabled(false);
            shown->resolutionMenu().clear();
            shown->resolutionMenu().addItem(QString::fromUtf8("—"));
            shown->resolutionMenu().setEnabled(false);
            const QString text = QString::fromStdString(L10n::t(denied ? "camera.denied.tip" : "camera.noDevice"));
            showStatus(*c, text, text);
            continue;
        }
        const CameraSlotRules::Resolution& r = resolutions[i];
        menu.setEnabled(true);
        for (const CaptureDeviceInfo& d : present) {
            menu.addItem(QString::fromStdString(d.name), QString::fromStdString(d.uniqueID));
            // Cameras used by other slots are greyed out only while this slot has its own. A slot
            // without one may still take any of them.
            if (r.takenByOthers.count(d.uniqueID)) SlotPaneSupport::setItemEnabled(menu, menu.count() - 1, !r.ownLive);
        }
        std::optional<std::string> prefer;
        if (r.device) {
            menu.setCurrentIndex(indexOfText(menu, *r.device));
            // The saved size is carried over only with ownLive; otherwise no size is preferred and
            // refillResolutions falls back to the camera's preferred one.
            if (r.ownLive)
                if (auto record = saved.find(id); record != saved.end()) prefer = record->second.size;
        } else {
            // A disabled entry at the top says why nothing is selected. It has no data, so persist
            // keeps the remembered camera and the resolution menu shows the dash.
            menu.insertItem(0, QString::fromStdString(L10n::t("camera.unplugged")));
            SlotPaneSupport::setItemEnabled(menu, 0, false);
            menu.setCurrentIndex(0);
        }
        refillResolutions(*shown, prefer);
        // Asks again because the camera may have gone since `present` was read.
        if (r.device && device(*r.device)) {
            applySelection(id);
        } else {
            const QString gone = QString::fromStdString(L10n::t("camera.disconnected"));
            showStatus(*c, gone, gone);
        }
    }
}

void CameraSlots::rebuildPanes() {
    if (!strip_) return;
    // Monitors outlive the panes, so each is taken out before the strip and its panes are cleared.
    for (auto& [id, old] : panes_)
        if (old) old->embed(nullptr);
    panes_.clear();
    paneLinks_.clear();
    SlotPaneSupport::clearStrip(*strip_);
    const bool several = order_.size() > 1;
    for (const std::string& id : order_) {
        CameraController* c = controller(id);
        if (!c) continue;
        auto* shown = new CameraSlotPane(id, several, several);
        shown->embed(&c->monitor());
        paneLinks_ += shown->onPick.connect([this, alive = lifetime_.token(), id] {
            if (!alive) return;
            // A new camera has other sizes, so its list is refilled without a preference before
            // applySelection reads it.
            if (CameraSlotPane* p = pane(id)) refillResolutions(*p, std::nullopt);
            applySelection(id);
        });
        paneLinks_ += shown->onPickResolution.connect(bound(&CameraSlots::applySelection, id));
        paneLinks_ += shown->onShape.connect(bound(&CameraSlots::applyShape, id));
        paneLinks_ += shown->onReset.connect(bound(&CameraSlots::resetCrop, id));
        paneLinks_ += shown->onRemove.connect(bound(&CameraSlots::remove, id));
        // Makes a handler for one factor. The two factors undo each other: 0.8 * 1.25 = 1.
        auto zoom = [this, alive = lifetime_.token(), id](double factor) {
            return [this, alive, id, factor] {
                if (!alive) return;
                if (CameraController* target = controller(id)) target->zoomCrop(factor);
            };
        };
        paneLinks_ += shown->onZoomIn.connect(zoom(zoomInFactor));
        paneLinks_ += shown->onZoomOut.connect(zoom(zoomOutFactor));
        shown->setParent(strip_);
        // Qt hides a widget when its parent changes, so it has to be shown again.
        shown->show();
        panes_[id] = shown;
    }
    SlotPaneSupport::finishStrip(*strip_, addButton_, order_.size(), maxSlots);
    // Must follow the loop: it fills the new, empty menus by finding the panes through panes_, and
    // applies each slot's camera.
    refreshMenus();
    host_->refreshMuteOverlays(KorvessaAudioBus::mic);
    hooks.refreshAudioSources();
}

// Only stores the widgets; the panes appear with the next rebuildPanes.
void CameraSlots::setStrip(QWidget* strip, QPushButton* addButton) {
    strip_ = strip;
    addButton_ = addButton;
}

void CameraSlots::applyLanguage() {
    for (auto& [id, pane] : panes_)
        if (pane) pane->applyLanguage();
    // The menus' own entries and the slots' messages ("No display" and the like) too.
    refreshMenus();
}

// The controllers stay in desk_, so pointers to them remain valid after the cameras are closed.
void CameraSlots::stopAll() {
    for (auto& [id, controller] : desk_)
        if (controller) controller->stop();
}

} // namespace korvessa
