// The show tools beside the recording: the replay buffer, chapter marks, the away screen and
// the teleprompter.

#include "Korvessa/Controllers/OutputControl.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/ShowAids/AwayScreen.hpp"
#include "Korvessa/Recordings/RecordingsDesk.hpp"
#include "Korvessa/ShowAids/TeleprompterPanel.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "Korvessa/Controllers/RecordingQuality.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Recording/RecordMarks.hpp"
#include "KorvessaCore/Recording/ReplayBuffer.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

// Reads the stored settings afresh on each call, so a changed length, bitrate or audio choice is
// handed to the buffer by calling this again.
void OutputControl::syncReplay() {
    auto& defaults = UserDefaults::standard();
    if (defaults.boolValue("korvessa.replay.on", false)) {
        const Format format = output();
        const bool includeAudio = RecordingQuality::includesAudio(defaults);
        ReplayBuffer::Format replayFormat;
        replayFormat.width = format.width;
        replayFormat.height = format.height;
        replayFormat.fps = format.fps;
        // The cast comes before the multiplication so that the product is formed in 64 bits; in
        // 32-bit int arithmetic it would overflow from 2148 upwards.
        replayFormat.bitrate = static_cast<std::int64_t>(recordBitrate()) * 1'000'000;
        replayFormat.includeAudio = includeAudio;
        double seconds = defaults.doubleValue("korvessa.replay.seconds", ReplayBuffer::defaultSeconds);
        // Written as a negated comparison so that NaN falls back to the default along with zero
        // and negative lengths.
        if (!(seconds > 0)) seconds = ReplayBuffer::defaultSeconds;
        replay_->start(replayFormat, seconds);
        if (includeAudio && audioDesk_) audioDesk_->ensureMicrophone();
    } else {
        replay_->stop();
    }
    // Reached on both paths, after the buffer has started or stopped, so the tap and the encoder
    // are brought up to date for switching off as well.
    refreshAudioMixTap();
    syncEncoder();
}

void OutputControl::saveReplay() {
    if (!replay_->format()) return status(L10n::t("replay.off"));
    status(L10n::t("replay.saving"));
    // The callback holds a weak pointer, so a pending save does not keep this object alive, and a
    // result that arrives after its end is dropped.
    std::weak_ptr<OutputControl> weak = weak_from_this();
    replay_->save(recordFolder(), [weak](const ReplayBuffer::SaveResult& result) {
        auto self = weak.lock();
        if (!self) return;
        // An error's own message wins; no error but also no file is reported as an empty replay.
        if (result.error || !result.file) {
            self->status(result.error ? result.error->message : L10n::t("replay.empty"));
            return;
        }
        self->status(L10n::t("replay.saved", result.file->filename().string()));
        self->own_.shell->playSound("Glass");
    });
}

void OutputControl::addRecordMark() {
    if (recordPhase() == RecordPhase::idle) return status(L10n::t("marks.idle"));
    // Recording time: it stands still while paused.
    const double seconds = recorder_.snapshot().seconds;
    // The mark is stored before the status is built, so the number shown counts it: the first mark
    // reads 1.
    recordMarks_.push_back(seconds);
    status(L10n::t("marks.added", static_cast<int>(recordMarks_.size()), RecordMarks::stamp(seconds)));
    own_.shell->playSound("Tink");
}

// The away screen reads and sets the microphone mute through the two callbacks. They capture the
// desk pointer by value, which keeps the desk alive as long as they exist; without a desk the
// microphone reads as not muted and setting it does nothing.
void OutputControl::toggleAway() {
    std::shared_ptr<AudioDesk> desk = audioDesk_;
    const std::string message = away_->toggle(
        [desk] { return desk && desk->busControls()[KorvessaAudioBus::mic].muted; },
        [desk](bool muted) {
            if (desk) desk->setBus(KorvessaAudioBus::mic, muted, std::nullopt);
        });
    // Must follow the toggle, which may have changed the microphone mute through the callback
    // above.
    own_.shell->refreshAudioMixerUI();
    own_.program->wake();
    status(message);
    providers_->scenes->rebuildLayoutMenu();
}

void OutputControl::awayMessageChanged(const std::string& text) {
    UserDefaults::standard().set(AwayScreen::messageKey, text);
}

void OutputControl::awayMuteChanged(bool on) { UserDefaults::standard().set(AwayScreen::mutesKey, on); }

void OutputControl::toggleTeleprompter() {
    auto shown = view();
    TeleprompterPanel::shared().toggle(shown ? shown->windowWidget() : nullptr);
}

void OutputControl::applyLanguage() {
    if (recordingsDesk_) recordingsDesk_->applyLanguage();
    if (TeleprompterPanel* panel = TeleprompterPanel::sharedIfMade()) panel->applyLanguage();
}

} // namespace korvessa
