// The two files that start and end with the main movie: the vertical movie and the isolated
// recording, with the isolated recording's sources and on-air notes, and the caption clock.

#include "Korvessa/Controllers/OutputControl.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/StudioKit/SharedOperations.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "Korvessa/Controllers/RecordingQuality.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Scene/TextTrim.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <charconv>

namespace korvessa {

namespace {

constexpr const char* isoKey = "korvessa.record.iso";

// The number after a slot id's prefix; 1 when there is none or it is under 2.
int ordinal(const std::string& id, std::string_view prefix) {
    if (!id.starts_with(prefix)) return 1;
    int n = 0;
    const char* begin = id.data() + prefix.size();
    const char* end = id.data() + id.size();
    const auto [rest, error] = std::from_chars(begin, end, n);
    if (error != std::errc() || rest != end || n < 2) return 1;
    return n;
}

bool usable(const PixelBuffer& buffer) {
    if (!buffer) return false;
    const int w = buffer.width(), h = buffer.height();
    if (w < 2 || h < 2 || w > 8192 || h > 8192) return false;
    switch (buffer.format()) {
    case PixelFormat::bgra: return true;
    case PixelFormat::nv12Video:
    case PixelFormat::nv12Full:
        // A 4:2:0 picture must have its chroma plane at exactly half the luma size.
        return buffer.planeCount() > 1 && w % 2 == 0 && h % 2 == 0 && buffer.planeHeight(1) == h / 2 &&
               buffer.bytesPerRow(1) >= static_cast<std::size_t>(w);
    default: return false;
    }
}

} // namespace

void OutputControl::startDualRecording(const std::filesystem::path& movie, bool includeAudio) {
    if (!dual_) return;
    const Format format = output();
    auto& defaults = UserDefaults::standard();
    const bool dub = providers_->captions->translationRunning();
    // The vertical program decides whether a file is wanted and possible (a landscape output).
    if (const auto message = dual_->beginRecording(movie, format.width, format.height, format.fps,
                                                   fileBitrate(std::nullopt), RecordingTexts::recordHEVC(defaults),
                                                   includeAudio, dub))
        status(*message);
}

void OutputControl::startIsolatedRecording(const std::filesystem::path& folder, const std::string& stamp,
                                           const std::string& programName) {
    auto& defaults = UserDefaults::standard();
    if (!defaults.boolValue(isoKey, false)) return;
    const std::filesystem::path isoFolder = folder / RecordNames::isolatedFolder(stamp);
    std::error_code error;
    std::filesystem::create_directories(isoFolder, error);
    if (error) {
        ShowTrace::say("iso.folder: " + error.message());
        return status(L10n::t("iso.failed", L10n::errorText("record.folder")));
    }
    const Format format = output();
    try {
        iso_->start(isoFolder, programName, std::max(1, format.fps), format.width, format.height,
                    RecordingTexts::recordHEVC(defaults));
    } catch (const ShowRecordError& e) {
        ShowTrace::say("iso.start " + e.code() + ": " + e.what());
        return status(L10n::t("iso.failed", L10n::errorText(e.code())));
    } catch (const std::exception& e) {
        ShowTrace::say(std::string("iso.start: ") + e.what());
        return status(L10n::t("iso.failed", L10n::errorText("record.notStarted")));
    }
    ShowTrace::say("iso.start " + isoFolder.filename().string());
    isoSceneID_.reset();
    setIsolatedTap(true);
    // While it is open every camera and screen keeps capturing, on air or not.
    updateSourceNeeds();
}

void OutputControl::updateSourceNeeds() {
    providers_->captureSlots->updateCameraNeed();
    providers_->captureSlots->updateScreenNeed();
}

// Every bus of each step, at the host time the step stands for.
class OutputControl::IsolatedSound final : public IsolatedListener {
public:
    explicit IsolatedSound(std::weak_ptr<IsolatedRecording> iso) : iso_(std::move(iso)) {}
    void isolated(const Blocks& blocks, std::int64_t hostNanos) override {
        if (auto iso = iso_.lock()) iso->appendSound(blocks, static_cast<double>(hostNanos) / 1e9);
    }

private:
    std::weak_ptr<IsolatedRecording> iso_;
};

void OutputControl::setIsolatedTap(bool on) {
    if (!audioDesk_) return;
    audioDesk_->listen(on ? std::make_shared<IsolatedSound>(iso_) : std::shared_ptr<IsolatedListener>());
}

void OutputControl::finishIsolatedRecording(std::function<void()> then) {
    setIsolatedTap(false);
    std::weak_ptr<OutputControl> weak = weak_from_this();
    iso_->stop([weak, then = std::move(then)](int files) {
        if (auto self = weak.lock()) {
            self->updateSourceNeeds();
            if (files > 0) self->status(L10n::t(L10n::counted("iso.saved", files), files));
        }
        if (then) then();
    });
}

std::optional<std::string> OutputControl::isolatedPrimary() const {
    std::optional<std::string> best;
    double bestArea = -1;
    for (const AirPiece& piece : own_.program->onAirPieces()) {
        if (!PictureKind::of(piece.fill)->isolated()) continue;
        const double area = piece.width * piece.height;
        if (area > bestArea) {  // the earlier piece wins a tie
            bestArea = area;
            best = piece.fill.id();
        }
    }
    return best;
}

std::vector<IsolatedRecording::Source> OutputControl::isolatedSources() const {
    std::vector<IsolatedRecording::Source> sources;
    for (const std::string& id : providers_->captureSlots->cameraOrder()) {
        PixelBuffer picture = own_.program->cameraPicture(id);
        if (!usable(picture)) continue;
        sources.push_back({id, L10n::t("source.camera.n", ordinal(id, "cam")), "camera", std::move(picture)});
    }
    for (const std::string& id : providers_->captureSlots->screenOrder()) {
        PixelBuffer picture = providers_->captureSlots->screenPicture(id);
        if (!picture) continue;
        std::optional<std::string> name = StageFill::screenName ? StageFill::screenName(id) : std::nullopt;
        const int n = ordinal(id, "scr");
        std::string title = name ? *name : n >= 2 ? L10n::t("source.screen.n", n) : L10n::t("source.screen");
        sources.push_back({id, std::move(title), "screen", std::move(picture)});
    }
    for (const GuestView& guest : providers_->guests->guests()) {
        PixelBuffer picture = guest.shown();
        if (!picture) continue;
        std::string title = StageFill::guest(guest.id).localizedTitle();
        // A name from the guest's own machine may end in a line break or a no-break space.
        if (const std::string name = trimmedWhitespace(guest.name); !name.empty()) title += " " + name;
        sources.push_back({guest.id, std::move(title), "guest", std::move(picture)});
    }
    return sources;
}

std::string OutputControl::isolatedSceneTitle() {
    const std::string active = providers_->scenes->activeScene();
    if (!isoSceneID_ || *isoSceneID_ != active) {
        isoSceneID_ = active;
        isoSceneTitle_ = providers_->scenes->sceneTitle().value_or("");
    }
    return isoSceneTitle_;
}

void OutputControl::noteProgramFrame() {
    if (!iso_->isOpen()) return;
    iso_->noteAir(isolatedPrimary(), isolatedSceneTitle(), HostClock::nowSeconds());
    iso_->capture(isolatedSources());
}

void OutputControl::startCaptionTranscript(bool fresh) {
    ProgramCaptions& captions = *providers_->captions;
    if (fresh) captions.freshTranscript();
    if (captions.available()) {
        // Cues are timed in movie time, pauses left out.
        std::weak_ptr<OutputControl> weak = weak_from_this();
        captions.setTranscriptClock([weak] {
            auto self = weak.lock();
            return self ? self->recorder_.snapshot().seconds : 0.0;
        });
    }
    if (fresh) captions.rollOver();
}

} // namespace korvessa
