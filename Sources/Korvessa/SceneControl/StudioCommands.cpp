#include "Korvessa/SceneControl/StudioCommands.hpp"

#include "Korvessa/SceneControl/SceneControl.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/StudioKit/QtText.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Scene/DualOutput.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <memory>

namespace korvessa {

namespace {

constexpr double kVerticalThumbAspect = 0.5625;

RemoteReply okReply(const std::string& id) { return {id, true, std::nullopt, {}}; }
RemoteReply failure(const std::string& id, const char* key) { return {id, false, L10n::t(key), {}}; }

// The remote's reply to a shared command.
RemoteReply remoteReply(const std::string& id, const CommandResult& result) {
    switch (result.kind) {
    case CommandResult::Kind::done: return okReply(id);
    case CommandResult::Kind::notRecording: return failure(id, "remote.notRecording");
    case CommandResult::Kind::unavailable: return {id, false, result.message, {result.missing}};
    }
    return okReply(id);
}

StreamDeckReply deckReply(const CommandResult& result) {
    switch (result.kind) {
    case CommandResult::Kind::done: return {};
    case CommandResult::Kind::notRecording: return {false, "Not recording", {}};
    case CommandResult::Kind::unavailable: return {false, result.message, {result.missing}};
    }
    return {};
}

// One source picture per source for a whole thumbnail batch, none included; sources that are
// neither cameras, guests nor on air are not taken unless every preview is live.
class BatchPictures final : public SceneThumbBatch::Pictures {
public:
    BatchPictures(std::shared_ptr<CommandPreviews> previews, std::vector<LayoutPiece> air, bool livePreviewOthers)
        : previews_(std::move(previews)), air_(std::move(air)), livePreviewOthers_(livePreviewOthers) {}
    std::optional<SourcePicture> lookup(const StageFill& source) override {
        if (const auto found = cache_.find(source); found != cache_.end()) return found->second;
        const bool onAir = std::any_of(air_.begin(), air_.end(), [&](const LayoutPiece& piece) { return piece.fill == source; });
        const bool taken = livePreviewOthers_ || PictureKind::of(source)->alwaysPreviewed() || onAir;
        std::optional<SourcePicture> shown = taken ? previews_->picture(source) : std::nullopt;
        cache_.emplace(source, shown);
        return shown;
    }

private:
    std::shared_ptr<CommandPreviews> previews_;
    std::vector<LayoutPiece> air_;
    bool livePreviewOthers_;
    std::unordered_map<StageFill, std::optional<SourcePicture>> cache_;
};

// The guest number a live slot uses: 1 unless "guest" is followed by a whole number of 2 or
// more (one too large for a 64-bit integer is no number).
long long guestNumber(const std::string& slot) {
    if (slot.rfind("guest", 0) != 0) return 1;
    const std::string rest = slot.substr(5);
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return 1;
    long long number = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (error != std::errc() || end != rest.data() + rest.size()) return 1;
    return number < 2 ? 1 : number;
}

} // namespace

StudioCommands::StudioCommands(ProgramState& state, ProgramWiring& program, SceneControl& scenes, ShowGraphicsStore* graphics)
    : state_(state), program_(program), scenes_(scenes), graphics_(graphics) {}

std::optional<KorvessaAudioBus> StudioCommands::guestBus(const std::string& slot) {
    return KorvessaAudioBus::fromRawValue("guest" + std::to_string(guestNumber(slot)));
}

float StudioCommands::guestVolume(const std::string& slot) const {
    const auto bus = guestBus(slot);
    return bus ? providers_.mixer->control(*bus).volume : 1.0f;
}

void StudioCommands::setGuestVolume(const std::string& slot, float volume) {
    const auto bus = guestBus(slot);
    if (!bus) return;
    providers_.mixer->set(*bus, std::nullopt, volume);
    providers_.mixer->refresh();
}

float StudioCommands::guestPeak(const std::string& slot) const {
    const auto bus = guestBus(slot);
    return bus ? providers_.mixer->control(*bus).peak : 0.0f;
}

void StudioCommands::swapGuestSlots(const std::string& a, const std::string& b) {
    const auto busA = guestBus(a), busB = guestBus(b);
    if (!busA || !busB) return;
    const float volumeA = guestVolume(a), volumeB = guestVolume(b);
    providers_.mixer->set(*busA, std::nullopt, volumeB);
    providers_.mixer->set(*busB, std::nullopt, volumeA);
    providers_.mixer->refresh();
}

RemoteReply StudioCommands::notReady(const std::string& id) { return failure(id, "remote.notReady"); }

void StudioCommands::status(const QString& text) const { program_.providers().shell->showStatus(text); }

CommandResult StudioCommands::unavailable(const char* concern, const char* featureKey) const {
    const std::string text = L10n::t("status.notAvailable", L10n::t(featureKey));
    status(qs(text));
    return {CommandResult::Kind::unavailable, concern, text};
}

ProgramOutputs& StudioCommands::outputs() const { return *program_.providers().outputs; }
RecordPhase StudioCommands::phase() const { return outputs().recordPhase(); }
bool StudioCommands::isStreaming() const { return outputs().streaming(); }

bool StudioCommands::takeSceneAt(int position) {
    if (position < 0 || static_cast<std::size_t>(position) >= state_.containerSets.size()) return false;
    scenes_.useContainerSet(state_.containerSets[static_cast<std::size_t>(position)].id);
    return true;
}

CommandResult StudioCommands::toggleRecord() {
    ProgramOutputs& out = outputs();
    if (!out.available()) return unavailable("outputs", "feature.outputs");
    if (out.recordPhase() == RecordPhase::idle) out.beginRecording();
    else out.stopRecording();
    return {};
}

CommandResult StudioCommands::togglePause() {
    ProgramOutputs& out = outputs();
    if (!out.available()) return unavailable("outputs", "feature.outputs");
    switch (out.recordPhase()) {
    case RecordPhase::idle: return {CommandResult::Kind::notRecording, {}, {}};
    case RecordPhase::recording: out.beginPause(); break;
    case RecordPhase::paused: out.beginResume(); break;
    }
    return {};
}

CommandResult StudioCommands::toggleStream() {
    ProgramOutputs& out = outputs();
    if (!out.available()) return unavailable("outputs", "feature.outputs");
    if (out.streaming()) out.stopStream();
    else out.beginStream();
    return {};
}

CommandResult StudioCommands::moveSlide(int delta) {
    if (!providers_.slides->available()) return unavailable("slides", "feature.presentations");
    providers_.slides->move(delta);
    return {};
}

bool StudioCommands::toggleOverlays(std::optional<bool> hidden) {
    if (!graphics_) return false;
    const bool now = hidden.value_or(!graphics_->overlaysHidden());
    graphics_->setOverlaysHidden(now);
    return now;
}

void StudioCommands::stinger() {
    if (graphics_) graphics_->replayStinger(state_.activeSetID, scenes_.live());
}

CommandResult StudioCommands::saveReplay() {
    if (!outputs().available()) return unavailable("outputs", "feature.outputs");
    outputs().saveReplay();
    return {};
}

CommandResult StudioCommands::addRecordMark() {
    if (!outputs().available()) return unavailable("outputs", "feature.outputs");
    outputs().addRecordMark();
    return {};
}

CommandResult StudioCommands::toggleAway() {
    if (!outputs().available()) return unavailable("outputs", "feature.outputs");
    outputs().toggleAway();
    program_.providers().scenes->rebuildLayoutMenu();  // the menu's check mark
    return {};
}

CommandResult StudioCommands::toggleTeleprompter() {
    if (!outputs().available()) return unavailable("outputs", "feature.outputs");
    outputs().toggleTeleprompter();
    return {};
}

CommandResult StudioCommands::teleprompterPlayPause() {
    if (!outputs().available()) return unavailable("outputs", "feature.outputs");
    if (outputs().teleprompterVisible()) outputs().teleprompterPlayPause();
    return {};
}

CommandResult StudioCommands::toggleCaptions() {
    ProgramCaptions& captions = *program_.providers().captions;
    if (!captions.available()) return unavailable("captions", "feature.captions");
    captions.toggle();
    return {};
}

int StudioCommands::currentSlide() const { return providers_.slides->index() + 1; }

std::optional<ProgramGuests::Member> StudioCommands::member(const std::optional<std::string>& slot) const {
    if (!slot) return std::nullopt;
    for (const ProgramGuests::Member& m : program_.providers().guests->roster())
        if (m.slot == *slot) return m;
    return std::nullopt;
}

RemoteReply StudioCommands::handleRemote(const RemoteCommand& command) {
    scenes_.ensureSets();
    const std::string& id = command.id;
    const ContainerSet* target = command.scene ? scenes_.scene(*command.scene) : nullptr;
    const std::string sceneID = target ? target->id : std::string();

    switch (command.op) {
    case RemoteOp::sceneGo: {
        if (!target) return failure(id, "remote.noScene");
        scenes_.useContainerSet(sceneID);
        status(qs(scenes_.displayTitle(scenes_.activePosition())));
        return okReply(id);
    }
    case RemoteOp::sceneAdd:
        scenes_.createScene(command.name.value_or(""));
        return okReply(id);
    case RemoteOp::sceneRename:
        if (!target) return failure(id, "remote.noScene");
        scenes_.renameScene(sceneID, command.name.value_or(""));
        return okReply(id);
    case RemoteOp::sceneDuplicate:
        if (!target) return failure(id, "remote.noScene");
        if (sceneID != state_.activeSetID) scenes_.useContainerSet(sceneID);
        scenes_.duplicateContainerSet();
        return okReply(id);
    case RemoteOp::sceneDelete:
        if (!target) return failure(id, "remote.noScene");
        if (!scenes_.removeScene(sceneID)) return failure(id, "scenes.delete.keep");
        return okReply(id);
    case RemoteOp::sceneMove:
        if (!target || !command.index) return failure(id, "remote.noScene");
        // Beyond either end it goes to that end.
        scenes_.moveScene(sceneID, static_cast<int>(std::clamp<std::int64_t>(*command.index, INT32_MIN, INT32_MAX)));
        return okReply(id);
    case RemoteOp::record: return remoteReply(id, toggleRecord());
    case RemoteOp::pause: return remoteReply(id, togglePause());
    case RemoteOp::stream: return remoteReply(id, toggleStream());
    case RemoteOp::slideNext:
    case RemoteOp::slidePrev: return remoteReply(id, moveSlide(command.op == RemoteOp::slideNext ? 1 : -1));
    case RemoteOp::overlays:
        toggleOverlays(command.on ? std::optional<bool>(!*command.on) : std::nullopt);
        return okReply(id);
    case RemoteOp::stinger:
        stinger();
        return okReply(id);
    case RemoteOp::layer: {
        if (!command.layer || !graphics_) return failure(id, "remote.noLayer");
        const auto layers = graphics_->graphics(state_.activeSetID).overlays;
        const auto found = std::find_if(layers.begin(), layers.end(), [&](const ShowGraphic& g) { return g.id == *command.layer; });
        if (found == layers.end()) return failure(id, "remote.noLayer");
        const bool visible = command.on.value_or(!found->visible);
        graphics_->update(state_.activeSetID, true, true, [&](ShowSetGraphics& set) {
            for (ShowGraphic& g : set.overlays)
                if (g.id == *command.layer) {
                    g.visible = visible;
                    break;
                }
        });
        if (visible) graphics_->resetCycle(*command.layer);
        return okReply(id);
    }
    case RemoteOp::mute:
    case RemoteOp::volume: {
        CommandMixer& mixer = *providers_.mixer;
        if (!mixer.available()) return remoteReply(id, unavailable("mixer", "feature.mixer"));
        const auto bus = command.bus ? KorvessaAudioBus::fromRawValue(*command.bus) : std::nullopt;
        if (!bus) return failure(id, "remote.noBus");
        const AudioBusControl current = mixer.control(*bus);
        bool muted = current.muted;
        double volume = current.volume;
        if (command.op == RemoteOp::mute) muted = command.on.value_or(!current.muted);
        else volume = std::clamp(std::isfinite(command.value.value_or(volume)) ? command.value.value_or(volume) : volume, 0.0, 2.0);
        mixer.set(*bus, muted, static_cast<float>(volume));
        mixer.refresh();
        return okReply(id);
    }
    case RemoteOp::preview:
    case RemoteOp::watch:
    case RemoteOp::thumbs:
        return okReply(id);
    case RemoteOp::appFront:
    case RemoteOp::appMinimize: {
        CommandWindow& window = *providers_.window;
        if (!window.available()) return remoteReply(id, unavailable("window", "feature.window"));
        if (command.op == RemoteOp::appFront) window.bringToFront();
        else window.minimize();
        return okReply(id);
    }
    case RemoteOp::guestRoom: {
        ProgramGuests& guests = *program_.providers().guests;
        if (!guests.available()) return remoteReply(id, unavailable("guests", "feature.guests"));
        guests.setRoomOpen(command.on.value_or(!guests.roomOpen()));
        return okReply(id);
    }
    case RemoteOp::guestStage:
    case RemoteOp::guestMute:
    case RemoteOp::guestMic:
    case RemoteOp::guestSpeakers: {
        ProgramGuests& guests = *program_.providers().guests;
        if (!guests.available()) return remoteReply(id, unavailable("guests", "feature.guests"));
        const auto guest = member(command.guest);
        if (!guest) return failure(id, "remote.noGuest");
        const bool session = guests.roomOpen();
        if (command.op == RemoteOp::guestStage) {
            scenes_.setGuestOnStage(guest->slot, command.on);
        } else if (command.op == RemoteOp::guestMute) {
            if (session) guests.setMuted(guest->slot, command.on.value_or(!guest->muted));
        } else if (session) {
            // Without `on` the switch toggles what the guest last reported (on when nothing).
            const bool mic = command.op == RemoteOp::guestMic;
            const bool reported = (mic ? guest->micOn : guest->speakersOn).value_or(true);
            const bool off = !command.on.value_or(!reported);
            if (mic) guests.setMicOff(guest->slot, off);
            else guests.setSpeakersOff(guest->slot, off);
        }
        return okReply(id);
    }
    case RemoteOp::sfxPlay:
    case RemoteOp::sfxStop: {
        CommandPads& pads = *providers_.pads;
        if (!pads.available()) return remoteReply(id, unavailable("pads", "feature.soundboard"));
        if (command.op == RemoteOp::sfxStop && !command.pad) {
            pads.stopAll();
            return okReply(id);
        }
        std::optional<CommandPads::Pad> pad;
        if (command.pad)
            for (const CommandPads::Pad& p : pads.pads())
                if (p.id == *command.pad) pad = p;
        if (!pad) return failure(id, "remote.noPad");
        if (command.op == RemoteOp::sfxStop) pads.stop(pad->id);
        else if (command.on.value_or(true)) pads.trigger(pad->id, 1.0);
        else if (pad->mode == "hold") pads.stop(pad->id);
        return okReply(id);
    }
    case RemoteOp::pointer: {
        // The window's switch and the pointer itself follow the presenter notice.
        const bool on = command.on.value_or(!state_.pointerOn);
        UserDefaults::standard().set("korvessa.pointer", on);
        state_.setPointerOn(on);
        return okReply(id);
    }
    }
    return okReply(id);
}

std::vector<RemoteTile> StudioCommands::tiles(const std::vector<ShowContainer>& boxes) const {
    std::vector<RemoteTile> out;
    for (const LayoutPiece& piece : ShowContainers::pieces(boxes)) {
        const Rect& r = piece.rect;
        out.push_back({r.x, 1 - (r.y + r.height), r.width, r.height, PictureKind::of(piece.fill)->tileKind(piece.fill), piece.fill.localizedTitle()});
    }
    return out;
}

// The active scene shows its working copy; the others what is stored.
std::vector<ShowContainer> StudioCommands::sceneBoxes(const ContainerSet& set) const {
    return set.id == state_.activeSetID ? program_.containers() : set.containers;
}

std::vector<ShowContainer> StudioCommands::verticalBoxes(const ContainerSet& set, const std::vector<ShowContainer>& boxes) const {
    const auto own = program_.verticalSets().find(set.id);
    return own != program_.verticalSets().end() ? VerticalLayout::solo(own->second, {}) : VerticalLayout::derive(boxes);
}

// The vertical program counts only beside a landscape output.
bool StudioCommands::dualShown() const {
    return outputs().dualEnabled() && state_.outputHeight < state_.outputWidth;
}

SceneThumbBatch StudioCommands::remoteSceneThumbs() {
    scenes_.ensureSets();
    SceneThumbBatch batch;
    batch.pictures = std::make_shared<BatchPictures>(providers_.previews, program_.airPieces(),
                                                     UserDefaults::standard().boolValue("korvessa.livePreviewOthers", false));

    const int width = state_.outputWidth, height = state_.outputHeight;
    const double aspect = width / (height < 2 ? 1.0 : double(height));
    const Size canvas {double(width), double(height)};
    const Rect content = ShowCompositor::contentRect(width, height, aspect);
    for (const ContainerSet& set : state_.containerSets) {
        SceneThumbRequest request {set.id, sceneBoxes(set), aspect, {}, canvas};
        if (graphics_) request.gfx = graphics_->stillFrame(set.id, request.boxes, canvas, content);
        batch.requests.push_back(std::move(request));
    }
    if (!dualShown()) return batch;
    DualProgram* dual = program_.dual();
    if (!dual) return batch;
    dual->configure(height, static_cast<int>(state_.outputFPS));
    const DualProgram::Size size = dual->size();
    const Size vertical {double(size.width), double(size.height)};
    const Rect verticalContent = ShowCompositor::contentRect(size.width, size.height, kVerticalThumbAspect);
    for (const ContainerSet& set : state_.containerSets) {
        SceneThumbRequest request {set.id + ".v", verticalBoxes(set, sceneBoxes(set)), kVerticalThumbAspect, {}, vertical};
        if (graphics_) {
            const std::string own = set.id + ".v";
            request.gfx = graphics_->stillFrame(graphics_->hasGraphics(own) ? own : set.id, request.boxes, vertical, verticalContent);
        }
        batch.requests.push_back(std::move(request));
    }
    return batch;
}

RemoteState StudioCommands::remoteState() {
    scenes_.ensureSets();
    RemoteState out;
    const ProgramProviders& program = program_.providers();
    ProgramOutputs& output = outputs();
    ProgramGuests& guests = *program.guests;
    // What reads empty because its part of the studio is not in this build, in field order.
    const std::pair<const ProgramProvider*, const char*> concerns[] = {
        {program.phone.get(), "phone"},          {&output, "outputs"},           {providers_.slides.get(), "slides"},
        {providers_.mixer.get(), "mixer"},       {&guests, "guests"},            {providers_.pads.get(), "pads"},
    };
    for (const auto& [provider, name] : concerns)
        if (!provider->available()) out.unavailable.push_back(name);

    out.studio = program.phone->studioName();
    const double height = state_.outputHeight < 2 ? 1.0 : state_.outputHeight;
    out.aspect = state_.outputWidth / height;
    out.dual = dualShown();
    out.dualRecording = output.dualRecording();
    for (std::size_t i = 0; i < state_.containerSets.size(); ++i) {
        const ContainerSet& set = state_.containerSets[i];
        const bool active = set.id == state_.activeSetID;
        const std::vector<ShowContainer> boxes = sceneBoxes(set);
        RemoteScene scene {set.id, ContainerSets::title(set, static_cast<int>(i)), active, tiles(boxes), {}};
        if (out.dual) scene.vtiles = tiles(verticalBoxes(set, boxes));
        out.scenes.push_back(std::move(scene));
    }
    const RecordPhase record = phase();
    out.recording = record != RecordPhase::idle;
    out.paused = record == RecordPhase::paused;
    out.recordSeconds = out.recording ? std::floor(output.recordSeconds()) : 0;
    out.countdown = output.countdown();
    out.streaming = isStreaming();
    out.streamSeconds = out.streaming ? std::floor(output.streamSeconds()) : 0;
    out.slide = currentSlide();
    out.slides = providers_.slides->count();
    out.overlaysHidden = graphics_ && graphics_->overlaysHidden();
    out.pointer = state_.pointerOn;

    if (graphics_) {
        std::vector<ShowGraphic> layers = graphics_->graphics(state_.activeSetID).overlays;
        std::stable_sort(layers.begin(), layers.end(), [](const ShowGraphic& a, const ShowGraphic& b) { return a.z > b.z; });
        for (const ShowGraphic& layer : layers)
            out.layers.push_back({layer.id, ShowTextFitting::layerTitle(layer), layer.visible, std::string(rawValue(layer.kind))});
    }

    CommandMixer& mixer = *providers_.mixer;
    const std::vector<KorvessaAudioBus> withSource = mixer.sourceBuses();
    std::vector<int> guestNumbers;
    for (const std::string& slot : guests.liveSlots())
        guestNumbers.push_back(guestNumber(slot));
    for (const KorvessaAudioBus bus : KorvessaAudioBus::allCases()) {
        std::string title;
        if (const auto camera = bus.cameraOrdinal()) {
            if (std::find(withSource.begin(), withSource.end(), bus) == withSource.end()) continue;
            title = L10n::t("source.camera.n", *camera);
        } else if (const auto guest = bus.guestOrdinal()) {
            if (std::find(guestNumbers.begin(), guestNumbers.end(), *guest) == guestNumbers.end()) continue;
            title = L10n::t("source.guest.n", *guest);
        } else if (const auto mic = bus.micOrdinal(); mic && bus != KorvessaAudioBus::mic) {
            if (std::find(withSource.begin(), withSource.end(), bus) == withSource.end()) continue;
            title = L10n::t("mixer.bus.mic.n", *mic);
        } else {
            title = L10n::t("mixer.bus." + std::string(bus.rawValue()));
        }
        const AudioBusControl control = mixer.control(bus);
        out.buses.push_back({std::string(bus.rawValue()), title, control.muted, static_cast<double>(control.volume)});
    }

    const bool session = guests.roomOpen();
    out.guestRoom = session;
    out.guestLink = session ? guests.roomLink() : std::string();
    const std::vector<ShowContainer>& boxes = program_.containers();
    for (const ProgramGuests::Member& m : guests.roster()) {
        const StageFill fill = StageFill::guest(m.slot);
        const bool onAir = std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) {
            return std::find(b.fills.begin(), b.fills.end(), fill) != b.fills.end();
        });
        out.guests.push_back({m.slot, m.name, m.live, m.muted, onAir, session ? m.micOn : std::nullopt,
                              session ? m.speakersOn : std::nullopt});
    }

    const std::vector<std::string> playing = providers_.pads->playing();
    for (const CommandPads::Pad& pad : providers_.pads->pads())
        out.sfx.push_back({pad.id, pad.title, pad.colorHex, pad.mode,
                           std::find(playing.begin(), playing.end(), pad.id) != playing.end()});
    out.videoCodecs = program.phone->hevcWorks() ? std::vector<std::string> {"hevc", "h264"} : std::vector<std::string> {"h264"};
    return out;
}

StreamDeckReply StudioCommands::handleStreamDeck(const StreamDeckCommand& command) {
    using Kind = StreamDeckCommand::Kind;
    switch (command.kind) {
    case Kind::scene: {
        scenes_.ensureSets();
        const auto position = scenes_.resolvedScene(command.number, command.name);
        if (!position && command.numberOutOfRange && !command.name) return {false, "Scene number out of range", {}};
        if (!position) return {false, "No scene " + (command.name ? *command.name : std::to_string(command.number)), {}};
        takeSceneAt(*position);
        status(qs(scenes_.displayTitle(*position)));
        return {};
    }
    case Kind::slideNext:
    case Kind::slidePrev: return deckReply(moveSlide(command.kind == Kind::slideNext ? 1 : -1));
    case Kind::overlays:
        status(qs(L10n::t(toggleOverlays(std::nullopt) ? "graphics.overlays.hidden" : "graphics.overlays.shown")));
        return {};
    case Kind::stinger:
        stinger();
        status(qs(L10n::t("graphics.stinger.played")));
        return {};
    case Kind::record: return deckReply(toggleRecord());
    case Kind::pause: return deckReply(togglePause());
    case Kind::stream: return deckReply(toggleStream());
    }
    return {};
}

StreamDeckState StudioCommands::streamDeckState() {
    scenes_.ensureSets();
    StreamDeckState out;
    if (!providers_.slides->available()) out.unavailable.push_back("slides");
    if (!outputs().available()) out.unavailable.push_back("outputs");
    for (std::size_t i = 0; i < state_.containerSets.size(); ++i)
        out.scenes.push_back({ContainerSets::title(state_.containerSets[i], static_cast<int>(i)),
                              state_.containerSets[i].id == state_.activeSetID});
    out.slide = currentSlide();
    const RecordPhase record = phase();
    out.recording = record != RecordPhase::idle;
    out.paused = record == RecordPhase::paused;
    out.streaming = isStreaming();
    out.overlaysHidden = graphics_ && graphics_->overlaysHidden();
    return out;
}

} // namespace korvessa
