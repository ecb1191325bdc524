/*
 * Joins the translation desk to the settings page, the bars, the audio desk and the studio. A
 * start reads each choice from the page's menu or, without a page, from the stored settings,
 * checks and stores it, diverts the microphone and page sound, and then starts the desk. The desk
 * reports back through its signals, and the end of a run gives everything diverted back through
 * handBack. The page's menus are the leading copy of the choices: changes made in a bar are
 * written to them and to the settings, then reflected into all bars. Voices are fetched in the
 * background and taken over on the main queue.
 */
#include "Korvessa/TranslationPanels/TranslationControl.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/WebPlaybackTap.hpp"
#include "Korvessa/TranslationPanels/TranslateSpeakers.hpp"
#include "Korvessa/TranslationPanels/TranslationBar.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/DeviceTranslateChannel.hpp"
#include "KorvessaCore/Translation/PlaybackSubtitles.hpp"
#include "KorvessaCore/Translation/TranslateSocket.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

// A missing menu and one without a selection both give an empty code, which callers replace with a
// fallback.
std::string codeOf(const QComboBox* menu) {
    if (!menu || menu->currentIndex() < 0) return {};
    return menu->currentData().toString().toStdString();
}

std::string stored(const char* key, const std::string& fallback) {
    const auto value = UserDefaults::standard().string(key);
    return value && !value->empty() ? *value : fallback;
}

LiveTranslateDesk::Services serviceOfTheSettings() {
    LiveTranslateDesk::Services s;
    s.mint = [](const std::string& from, const std::string& to, const std::string& voice, const HttpsCancel* cancel) {
        return TranslateSession::mint(TranslateEndpoint::current(), from, to, voice, cancel);
    };
    s.makeChannel = [](const TranslateSession::Ticket& ticket, const std::string& target) -> std::shared_ptr<TranslateChannel> {
        return std::make_shared<TranslateSocket>(ticket, target);
    };
    // Subtitles of what the studio plays are made on this computer, in their own language or
    // the desk's target.
    s.makeSubtitles = [](const std::string& from, const std::string& to) -> std::shared_ptr<TranslateChannel> {
        auto& subtitles = PlaybackSubtitles::shared();
        // Asked each time a channel is wanted, so switching subtitles on or off needs no new desk.
        if (!subtitles.enabled()) return nullptr;
        // The subtitles' own language wins over the desk's target; without one set, the target is
        // used.
        auto channel = DeviceTranslateChannel::make(from, subtitles.language().value_or(to));
        channel->onTranslated = [](std::string text) { PlaybackSubtitles::shared().show(text); };
        return channel;
    };
    s.clearSubtitleLine = [] { PlaybackSubtitles::shared().clear(); };
    s.settle = [](const std::string& from, const std::string& to, long long seconds) {
        TranslateSession::settle(TranslateEndpoint::current(), from, to, seconds);
    };
    return s;
}

} // namespace

namespace {

// The host's voice, on the desk's translation thread, to the outward channel.
class MicrophoneToTranslate final : public TranslationVoiceListener {
public:
    // Held weakly, so a listener still registered with the audio desk does not keep the
    // translation desk alive; voice that comes after the desk is gone is dropped.
    explicit MicrophoneToTranslate(std::weak_ptr<LiveTranslateDesk> desk) : desk_(std::move(desk)) {}
    void voice(std::span<const float> voice, double rate, std::int64_t) override {
        if (auto desk = desk_.lock()) desk->pushMicrophone(voice, rate);
    }

private:
    std::weak_ptr<LiveTranslateDesk> desk_;
};

} // namespace

TranslationControl::TranslationControl(Parts parts, std::optional<LiveTranslateDesk::Services> services)
    : parts_(std::move(parts)) {
    // Services handed in are used as they are, and only the gaps below are filled; without any,
    // the real ones are built.
    auto s = services ? std::move(*services) : serviceOfTheSettings();
    // The lambda holds the speech buffer itself and not this object, so it stays valid for as long
    // as the desk keeps it.
    if (!s.writeMicrophone)
        s.writeMicrophone = [speech = speech_](const float* stereo, std::size_t frames) {
            auto& ring = speech->ring;
            // Writes what fits, in whole frames, and drops the rest. 480 frames are 960 values;
            // with room for 501 only 500 go in, so left and right never change places.
            ring.write(std::span<const float>(stereo, std::min(frames * 2, ring.writable() / 2 * 2)));
        };
    // The same buffer the desk writes into by default: the audio desk is given it here and told in
    // startTranslation when to yield the microphone.
    if (parts_.audioDesk) parts_.audioDesk->setYieldedMicrophone(speech_);
    if (!s.speakers) s.speakers = std::make_shared<TranslateSpeakers>(parts_.studio);
    if (!s.resetDelay && parts_.studio) s.resetDelay = [studio = parts_.studio] { studio->resetDelay(); };
    if (!s.dub) s.dub = parts_.studio;
    desk_ = LiveTranslateDesk::make(std::move(s));
    // Callbacks below test this token before they touch a member, so one that comes after the
    // control has ended does nothing.
    const LifetimeGuard::Token alive = lifetime_.token();
    deskLinks_ += desk_->onStatus.connect([this, alive](const std::string& text) {
        if (alive) showStatus(text);
    });
    // An empty line brings back the label's placeholder text instead of leaving it blank.
    deskLinks_ += desk_->onYou.connect([this, alive](const std::string& text) {
        if (alive && page_.you)
            page_.you->setText(QString::fromStdString(text.empty() ? L10n::t("translate.line.you") : text));
    });
    deskLinks_ += desk_->onThem.connect([this, alive](const std::string& text) {
        if (alive && page_.them)
            page_.them->setText(QString::fromStdString(text.empty() ? L10n::t("translate.line.them") : text));
    });
    deskLinks_ += desk_->onRunning.connect([this, alive](bool running) {
        if (alive) runningChanged(running);
    });
    // Page sound reaches the desk only while translation holds it; the pages are silenced then,
    // so the desk replays their original under the translation.
    playbackSound_ = std::make_unique<TranslationPlaybackFeed>(AppPlayback::shared(), desk_);
    // The web engine's own streams, taken off the speakers while translating, say how they fare
    // as the playback channel's status.
    tapStatus_ = WebPlaybackTap::shared().onStatus.connect([weak = std::weak_ptr<LiveTranslateDesk>(desk_)](const std::string& text) {
        if (auto desk = weak.lock()) desk->relayStatus(text);
    });
    // The shared player outlives this object; it gets shared ownership of the studio as its sink.
    HardwareSpeakers::shared().setSink(parts_.studio);
    applyOriginalLevel(UserDefaults::standard().doubleValue("korvessa.translate.original", 0));
}

TranslationControl::~TranslationControl() {
    // Stops a run and gives the sound back first, while the desk and the audio desk are both still
    // there to be told.
    shutdown();
    // What the speaker queue still holds of the desk runs now, so the desk is never released
    // from its own queue.
    desk_->onSpeakerQueue([] {});
    if (parts_.audioDesk) parts_.audioDesk->setYieldedMicrophone(nullptr);
    // Pages may still be delivering on their threads: this waits out a block on its way in.
    playbackSound_.reset();
}

void TranslationControl::loadVoices() { loadVoices(false, {}); }

void TranslationControl::loadVoices(bool forStart, std::function<void()> then) {
    // The request runs off the main thread and touches no member; the token is tested once the
    // result is back on the main queue, before any member is used.
    DispatchQueue::global(QoS::utility).async([this, alive = lifetime_.token(), forStart, then = std::move(then)] {
        auto voices = TranslateSession::loadVoices(TranslateEndpoint::current());
        DispatchQueue::main().async([this, alive, forStart, then, voices = std::move(voices)] {
            if (!alive) return;
            // An empty answer keeps the voices known before, rather than clearing the menu.
            if (!voices.empty()) {
                voices_ = voices;
                const std::string saved = stored("korvessa.translate.voice", {});
                // The gender menu has to move to the saved voice's gender before the refill, which
                // lists one gender only; otherwise the saved voice could be missing from the list
                // and the choice lost.
                const auto known = std::find_if(voices_.begin(), voices_.end(), [&](const auto& v) { return v.name == saved; });
                // At a start the gender stays as chosen; only the list is filled.
                if (!forStart && known != voices_.end() && page_.gender) {
                    const int at = page_.gender->findData(QString::fromStdString(known->gender));
                    if (at >= 0) {
                        // Signals are blocked so that this correction is not handled as a choice
                        // made by the user.
                        const QSignalBlocker quiet(page_.gender);
                        page_.gender->setCurrentIndex(at);
                    }
                }
                refillVoices(saved);
                reflectBars();
            }
            // A start goes ahead even when no voice could be had.
            if (then) then();
        });
    });
}

void TranslationControl::refillVoices(const std::string& preferring) {
    QComboBox* menu = page_.voice;
    if (!menu) return;
    // An empty gender lists the voices of both.
    const std::string gender = page_.gender ? codeOf(page_.gender) : stored("korvessa.translate.gender", "female");
    const QSignalBlocker quiet(menu);
    menu->clear();
    for (const auto& v : voices_)
        if (gender.empty() || v.gender == gender)
            menu->addItem(QString::fromStdString(v.name), QString::fromStdString(v.name));
    const int at = menu->findData(QString::fromStdString(preferring));
    // If the preferred voice is not listed, the first entry stays selected, as Qt selects it when
    // an empty menu gets its first item.
    if (at >= 0) menu->setCurrentIndex(at);
    // Hidden while it has nothing to offer, for instance before the first voices arrive.
    menu->setVisible(menu->count() > 0);
}

std::string TranslationControl::selectedVoiceName() const {
    const std::string gender = page_.gender ? codeOf(page_.gender) : stored("korvessa.translate.gender", "female");
    // The menu is shown exactly while it lists voices of the gender, wherever its page is (the
    // settings window may be closed or show another page). Without the page, the stored voice
    // stands for its choice when the service lists it for that gender.
    if (page_.voice) {
        if (std::string name = codeOf(page_.voice); page_.voice->count() > 0 && !name.empty()) return name;
    } else if (const std::string saved = stored("korvessa.translate.voice", {}); !saved.empty()) {
        const bool listed = std::any_of(voices_.begin(), voices_.end(), [&](const TranslateSession::Voice& v) {
            return v.name == saved && (gender.empty() || v.gender == gender);
        });
        if (listed) return saved;
    }
    // No usable choice: one fixed name for each gender, with anything but male taking the second.
    return gender == "male" ? "Achird" : "Achernar";
}

void TranslationControl::attachPage(PageParts parts) {
    // The new page may appear in the middle of a run, so its button, menus, status and voices are
    // brought in step here instead of waiting for the next signal.
    page_ = std::move(parts);
    const bool running = desk_->running() || desk_->opening();
    if (page_.start) page_.start->setText(QString::fromStdString(L10n::t(running ? "translate.stop" : "translate.start")));
    for (QComboBox* menu : {page_.micFrom.data(), page_.micTo.data(), page_.speakerFrom.data(), page_.speakerTo.data(),
                            page_.gender.data(), page_.voice.data()})
        if (menu) menu->setEnabled(!running);
    if (page_.status && !status_.empty()) page_.status->setText(QString::fromStdString(status_));
    // The control applies the stored level once it is built.
    applyOriginalLevel(UserDefaults::standard().doubleValue("korvessa.translate.original", 0));
    refillVoices(stored("korvessa.translate.voice", {}));
}

void TranslationControl::toggle(bool includeMicrophone) {
    // Opening counts as running, so a second press during the connection cancels it instead of
    // starting again.
    if (desk_->running() || desk_->opening()) {
        desk_->stop();
        return;
    }
    // With voices at hand the start happens at once; otherwise startTranslation runs later on the
    // main queue and reads the menus as they are by then.
    if (!voices_.empty()) return startTranslation(includeMicrophone);
    // No voices known yet (the service was out of reach at launch): ask again first.
    loadVoices(true, [this, includeMicrophone] { startTranslation(includeMicrophone); });
}

void TranslationControl::startTranslation(bool includeMicrophone) {
    LiveTranslateDesk::Choices c;
    const auto pick = [](QComboBox* menu, const char* key, const std::string& fallback) {
        // An empty menu gives the fallback and does not consult the stored value.
        const std::string code = menu ? codeOf(menu) : stored(key, fallback);
        return code.empty() ? fallback : code;
    };
    c.you = pick(page_.micFrom, "korvessa.translate.you", "tr");
    c.them = pick(page_.micTo, "korvessa.translate.them", "en");
    // The fallbacks are the microphone pair turned round, so you and them have to be chosen first:
    // tr and en give playback from en to tr.
    c.speakerFrom = pick(page_.speakerFrom, "korvessa.translate.speaker.from", c.them);
    c.speakerTo = pick(page_.speakerTo, "korvessa.translate.speaker.to", c.you);
    c.includeMicrophone = includeMicrophone;
    // Without the microphone its pair does not matter: tr to tr passes as long as playback goes
    // between two languages. With it, both pairs must differ.
    if (includeMicrophone ? (c.you == c.them || c.speakerFrom == c.speakerTo) : c.speakerFrom == c.speakerTo) {
        showStatus(L10n::t(includeMicrophone ? "translate.status.pairs" : "translate.status.pairs.playback"));
        return;
    }
    // Stored only after the check, so a refused pair does not replace the last good one.
    auto& defaults = UserDefaults::standard();
    defaults.set("korvessa.translate.you", c.you);
    defaults.set("korvessa.translate.them", c.them);
    defaults.set("korvessa.translate.speaker.from", c.speakerFrom);
    defaults.set("korvessa.translate.speaker.to", c.speakerTo);
    c.voice = selectedVoiceName();
    c.gender = page_.gender ? codeOf(page_.gender) : stored("korvessa.translate.gender", "female");
    if (c.gender.empty()) c.gender = "female";
    defaults.set("korvessa.translate.voice", c.voice);
    defaults.set("korvessa.translate.gender", c.gender);

    // Two presses while the voices are loading bring two calls here; the second finds the desk
    // busy and leaves the running session alone.
    if (!desk_->running() && !desk_->opening()) {
        if (parts_.audioDesk) {
            if (includeMicrophone) {
                // The listener comes before the yielding, so the voice already has a way to the
                // desk when the virtual microphone is given up.
                parts_.audioDesk->listen(std::make_shared<MicrophoneToTranslate>(desk_));
                parts_.audioDesk->setYieldsVirtualMic(true);
            } else {
                // Playback alone: the virtual microphone stays with the studio, and a listener
                // left from before is removed.
                parts_.audioDesk->setYieldsVirtualMic(false);
                parts_.audioDesk->listen(std::shared_ptr<TranslationVoiceListener>());
            }
        }
        // Page sound is diverted and the shared player held before the desk starts, so the pages
        // do not sound beside the translation at first. handBack undoes these three steps; a step
        // added here needs its counterpart there.
        AppPlayback::shared().setTranslating(true);
        HardwareSpeakers::shared().setHoldPage(true);
        if (parts_.studio) parts_.studio->setMediaPictureDelay(TranslateSync::seconds());
        desk_->start(c);
        if (page_.start) page_.start->setText(QString::fromStdString(L10n::t("translate.stop")));
        reflectBars();
    }
    onStarted();
}

void TranslationControl::showStatus(const std::string& text) {
    // Kept first, since reflectBars reads it; a page attached later shows it too.
    status_ = text;
    reflectBars();
    if (page_.status) page_.status->setText(text.empty() ? QStringLiteral(" ") : QString::fromStdString(text));
    onStatus(text);
}

void TranslationControl::runningChanged(bool running) {
    if (page_.start) page_.start->setText(QString::fromStdString(L10n::t(running ? "translate.stop" : "translate.start")));
    for (QComboBox* menu : {page_.micFrom.data(), page_.micTo.data(), page_.speakerFrom.data(), page_.speakerTo.data(),
                            page_.gender.data(), page_.voice.data()})
        if (menu) menu->setEnabled(!running);
    // The desk has already left the run here, whether by the button or by itself, so every ending
    // it reports passes through handBack.
    if (!running) handBack();
    reflectBars();
}

void TranslationControl::handBack() {
    if (parts_.audioDesk) {
        parts_.audioDesk->setYieldsVirtualMic(false);
        parts_.audioDesk->listen(std::shared_ptr<TranslationVoiceListener>());
    }
    // Read before it is cleared. It tells a real end of translation from a repeated call, as when
    // shutdown follows a stop already reported; the studio's delays are then left alone.
    const bool held = AppPlayback::shared().translating();
    AppPlayback::shared().setTranslating(false);
    HardwareSpeakers::shared().setHoldPage(false);
    if (held) {
        if (parts_.studio) {
            parts_.studio->resetDelay();
            parts_.studio->setMediaPictureDelay(0);
        }
    }
    // Speech still waiting is not played into the next session.
    speech_->flush = true;
}

void TranslationControl::addBar(TranslationBar* bar) {
    // A missing bar is ignored; the list keeps the others, and each entry is tested before use.
    if (!bar) return;
    bars_.emplace_back(bar);
    barLinks_ += bar->onToggle.connect([this, alive = lifetime_.token()] {
        // A bar starts playback translation only; the microphone is not included.
        if (alive) toggle(false);
    });
    barLinks_ += bar->onChange.connect([this, alive = lifetime_.token()](TranslationBar& b, QComboBox* changed) {
        if (!alive) return;
        // A playback pair of one language moves the other menu on, as the page does.
        QComboBox* other = changed == b.playFromMenu ? b.playToMenu : changed == b.playToMenu ? b.playFromMenu : nullptr;
        // Both menus are filled from the same language list, so equal indexes mean equal
        // languages.
        if (other && other->currentIndex() == changed->currentIndex() && other->count() > 0)
            other->setCurrentIndex((changed->currentIndex() + 1) % other->count());
        struct Row {
            QComboBox* bar;
            QComboBox* page;
            const char* key;
        };
        const Row rows[] = {{b.micFromMenu, page_.micFrom, "korvessa.translate.you"},
                            {b.micToMenu, page_.micTo, "korvessa.translate.them"},
                            {b.playFromMenu, page_.speakerFrom, "korvessa.translate.speaker.from"},
                            {b.playToMenu, page_.speakerTo, "korvessa.translate.speaker.to"},
                            {b.genderMenu, page_.gender, "korvessa.translate.gender"}};
        // All rows are written, not just the changed one, because the other playback menu may have
        // moved above.
        for (const Row& row : rows) {
            const std::string code = codeOf(row.bar);
            if (code.empty()) continue;
            UserDefaults::standard().set(row.key, code);
            if (row.page) {
                // Blocked here so the page hears of the change once, through the activated signal
                // sent further down.
                const QSignalBlocker quiet(row.page);
                if (const int at = row.page->findData(QString::fromStdString(code)); at >= 0) row.page->setCurrentIndex(at);
            }
        }
        // After the rows, since refillVoices filters by the page's gender, which has just been
        // updated.
        if (const std::string voice = codeOf(b.voiceMenu); !voice.empty()) {
            UserDefaults::standard().set("korvessa.translate.voice", voice);
            refillVoices(voice);
        }
        // A language choice goes on as the page's own (its pair rule, the end of the mirroring
        // after a playback choice), which stores it and mirrors it back into the bars.
        for (const Row& row : rows)
            if (row.bar == changed && row.page && row.bar != b.genderMenu) {
                Q_EMIT row.page->activated(row.page->currentIndex());
                return;
            }
        reflectBars();
    });
    // Gives the new bar its first state at once.
    reflectBars();
}

namespace {
// The page's menu leads, then the stored value, then the fallback; a menu without a selection goes
// straight to the fallback.
std::string chosen(QComboBox* menu, const char* key, const std::string& fallback) {
    const std::string c = menu ? codeOf(menu) : stored(key, fallback);
    return c.empty() ? fallback : c;
}
} // namespace

// Microphone from and to, then playback from and to: the same order selectLanguages expects.
std::array<std::string, 4> TranslationControl::languages() const {
    return {chosen(page_.micFrom, "korvessa.translate.you", "tr"), chosen(page_.micTo, "korvessa.translate.them", "en"),
            chosen(page_.speakerFrom, "korvessa.translate.speaker.from", "en"),
            chosen(page_.speakerTo, "korvessa.translate.speaker.to", "tr")};
}

// Writes the four codes without the pair check of startTranslation; a pair of one language is
// refused only when a start is tried.
void TranslationControl::selectLanguages(const std::array<std::string, 4>& codes) {
    const std::pair<QComboBox*, const char*> rows[] = {{page_.micFrom, "korvessa.translate.you"},
                                                       {page_.micTo, "korvessa.translate.them"},
                                                       {page_.speakerFrom, "korvessa.translate.speaker.from"},
                                                       {page_.speakerTo, "korvessa.translate.speaker.to"}};
    auto& defaults = UserDefaults::standard();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const auto [menu, key] = rows[i];
        std::string code = codes[i];
        if (menu) {
            // A code the menu does not offer leaves its choice as it was.
            const QSignalBlocker quiet(menu);
            if (const int at = menu->findData(QString::fromStdString(code)); at >= 0) menu->setCurrentIndex(at);
            // Read back from the menu so that the stored value matches what is shown: if the menu
            // stands at en and an unknown code comes in, en is stored. Without a menu the code is
            // stored as given.
            code = codeOf(menu);
        }
        // Removing the key lets the fallbacks apply again.
        if (code.empty()) defaults.remove(key);
        else defaults.set(key, code);
    }
    reflectBars();
}

void TranslationControl::applyLanguage() {
    // The bars' fixed texts first; reflectBars then renews the start button and the status.
    for (auto& bar : bars_)
        if (bar) bar->applyLanguage();
    reflectBars();
}

// Builds one state for all bars from the current choices and the desk. Callers change their data
// first and call this last; it also reports onMeetingChanged on every call, even with no bar
// attached.
void TranslationControl::reflectBars() {
    TranslationBar::State state;
    const auto four = languages();
    state.micFrom = four[0];
    state.micTo = four[1];
    state.playFrom = four[2];
    state.playTo = four[3];
    state.gender = chosen(page_.gender, "korvessa.translate.gender", "female");
    state.voices = voices_;
    state.voice = page_.voice ? codeOf(page_.voice) : stored("korvessa.translate.voice", {});
    state.live = desk_->running() || desk_->opening();
    state.status = status_;
    for (auto& bar : bars_)
        if (bar) bar->reflect(state);
    onMeetingChanged();
}

void TranslationControl::choicesChanged(bool gender) {
    // A new gender changes which voices are listed, so the list is rebuilt before the bars copy
    // the choice.
    if (gender) refillVoices(page_.voice ? codeOf(page_.voice) : stored("korvessa.translate.voice", {}));
    reflectBars();
}

void TranslationControl::subtitlesChanged() {
    auto& subtitles = PlaybackSubtitles::shared();
    // The line stays while either the strip or the camera picture still uses it.
    if (!subtitles.enabled() && !subtitles.inCamera()) subtitles.clear();
    desk_->refreshSubtitles();
}

void TranslationControl::originalLevelChanged(double level) { applyOriginalLevel(level); }

void TranslationControl::applyOriginalLevel(double level) {
    // The desk replays page sound at this level; media players and the engine's own streams
    // play their original at it themselves.
    desk_->setOriginalLevel(level);
    AppPlayback::shared().setOriginalGain(level);
}

void TranslationControl::delayChanged(double seconds) {
    const bool translating = AppPlayback::shared().translating();
    if (!parts_.studio) return;
    // The studio's delay survives only while translating with more than 0.05 seconds. At 0.5 it is
    // kept and the picture is delayed by 0.5; at 0.02 it is reset, though the picture still gets
    // 0.02.
    if (!(translating && seconds > 0.05)) parts_.studio->resetDelay();
    if (translating) parts_.studio->setMediaPictureDelay(seconds);
}

void TranslationControl::shutdown() {
    if (desk_->running() || desk_->opening()) desk_->stop();
    // Also runs when the desk was idle or has already reported its end; calling it twice does no
    // harm, as the studio's delays are reset only if sound was still held.
    handBack();
}

} // namespace korvessa
