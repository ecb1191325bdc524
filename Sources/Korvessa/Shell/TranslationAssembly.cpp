// The studio's speech: live captions, call translation with its button, tray item and panel,
// live speech translation, the web picture held back while it dubs, and the subtitle strip.

#include "Korvessa/Shell/TranslationAssembly.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/MixListeners.hpp"
#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Guests/LivePulse.hpp"
#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/ProgramParts.hpp"
#include "Korvessa/Shell/OutputsAssembly.hpp"
#include "Korvessa/Shell/SourcesAssembly.hpp"
#include "Korvessa/Shell/WindowAssembly.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "Korvessa/TranslationPanels/CallTranslatePanel.hpp"
#include "Korvessa/TranslationPanels/CallTranslator.hpp"
#include "Korvessa/TranslationPanels/CaptionsControl.hpp"
#include "Korvessa/TranslationPanels/DelayedPicture.hpp"
#include "Korvessa/TranslationPanels/PlaybackSubtitleWindow.hpp"
#include "Korvessa/TranslationPanels/TranslateSpeakers.hpp"
#include "Korvessa/TranslationPanels/TranslationControl.hpp"
#include "Korvessa/Web/MeetingTranslation.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Translation/GuestTranslator.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "KorvessaCore/Translation/PlaybackSubtitles.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Platform/SymbolImages.hpp"
#include "Platform/UserDefaults.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace korvessa {

namespace {

// Code and name of each language `TranslateAudio` offers, copied in its own order as plain pairs
// for the call panel's menus.
std::vector<std::pair<std::string, std::string>> callLanguages() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& language : TranslateAudio::languages()) out.emplace_back(language.code, language.name);
    return out;
}

QString callText(const char* key) { return QString::fromStdString(L10n::t(key)); }

// The call's far side on the user's own speakers, and in the show if wanted, from one thread.
class CallSound final : public CallTranslator::Sound {
public:
    // `CallIntoShow` is built with the translator, so `makeCall` can make a `CallSound` only once
    // `call_` exists.
    CallSound(AudioDesk& desk, const CallTranslator& translator) : intoShow_(desk, translator) {}
    void play(std::span<const float> stereo) override {
        // The speakers are told 48000 Hz outright, so the blocks handed in here must already be
        // stereo at that rate; nothing in this class resamples.
        HardwareSpeakers::shared().play(stereo, 48000);
        intoShow_.push(stereo);
    }

private:
    CallIntoShow intoShow_;
};

} // namespace

// The three parts are made in turn and their callbacks look at each other late. The captions'
// studio already refers to this assembly while `control_` is still empty, which is why it checks
// `control_` before asking it anything.
TranslationAssembly::TranslationAssembly(Parts parts, const LifetimeGuard& lifetime) : parts_(parts), lifetime_(lifetime) {
    captions_ = makeCaptions();
    makeCall();
    control_ = makeControl();
}

TranslationAssembly::~TranslationAssembly() = default;

// What live captions ask of the studio: the desk's caption voice, and whether translation runs.
class TranslationAssembly::CaptionsStudio final : public CaptionsControl::Studio {
public:
    explicit CaptionsStudio(TranslationAssembly& assembly) : assembly_(assembly) {}
    // The voice is handed straight on to the desk; `stop()` takes it away again by passing an
    // empty listener.
    void setVoice(CaptionsControl::Voice voice) override { assembly_.parts_.audio.desk()->listen(std::move(voice)); }
    // A recording started while translation runs gets the translation track.
    bool translationRunning() override { return assembly_.control_ && assembly_.control_->desk().running(); }

private:
    TranslationAssembly& assembly_;
};

// Builds the captions on the standard defaults and links their two reports: status text goes to
// the status line, and a menu change rebuilds the scenes' layout menu. Both handlers capture
// `this`, so each tests the lifetime token before touching a member.
std::shared_ptr<CaptionsControl> TranslationAssembly::makeCaptions() {
    auto captions = CaptionsControl::make(LiveCaptions::make({}), UserDefaults::standard(), std::make_unique<CaptionsStudio>(*this));
    const LifetimeGuard::Token alive = lifetime_.token();
    controlLinks_ += captions->onStatus.connect([this, alive](const std::string& text) {
        if (alive) parts_.status.showStatus(QString::fromStdString(text));
    });
    controlLinks_ += captions->onMenuChanged.connect([this, alive] {
        if (!alive) return;
        // The scene wiring is looked up at each report because it may not exist yet; without it
        // there is no menu to rebuild and the report is dropped.
        if (SceneControlWiring* scenes = parts_.programParts.scenes()) scenes->rebuildLayoutMenu();
    });
    return captions;
}

// Makes the call translator, then its sound, then its links. The defaults saved in the file are
// restored before `onChange` is connected, so whatever that restoring reports does not reach
// `callChanged()`, which works on the window and the tray.
void TranslationAssembly::makeCall() {
    CallTranslator::Parts parts;
    parts.devices = pipeWireCallDevices();
    parts.lanes = sharedCallLanes();
    parts.savedDefaultsFile = CallTranslator::defaultSavedFile();
    call_ = std::make_unique<CallTranslator>(UserDefaults::standard(), std::move(parts));
    call_->restoreSavedDefaults();
    // What no lane takes (on the call's drain), and what the call lane makes of it (on the guest
    // translator's pump), plays on the user's own speakers, and goes into the show if wanted.
    auto translated = std::make_shared<CallSound>(*parts_.audio.desk(), *call_);
    // The function shares ownership of its `CallSound`, so the sound lives as long as any copy of
    // `callSound_` does.
    callSound_ = [translated](std::span<const float> stereo) { translated->play(stereo); };
    // A second `CallSound` rather than the one above: the two are fed from different threads, and
    // each instance is meant for a single one.
    call_->setSound(std::make_shared<CallSound>(*parts_.audio.desk(), *call_));
    const LifetimeGuard::Token alive = lifetime_.token();
    callLink_ = call_->onChange.connect([this, alive] {
        if (alive) callChanged();
    });
    // A lane of the slot that gave up ends the whole call translation with its reason.
    const auto lanesChanged = [this, alive] {
        // `refresh()` reads the lanes' state afresh, so one handler without arguments serves both
        // the guest's and the host's translator.
        if (alive && call_) call_->refresh();
    };
    laneLinks_ += GuestTranslator::shared().onCallUpdate.connect(lanesChanged);
    laneLinks_ += HostTranslator::shared().onCallUpdate.connect(lanesChanged);
}

// What live translation asks of the studio. The speakers keep it past the assembly, but only
// ask it for the sink, which needs no more than the audio desk.
class TranslationAssembly::ControlStudio final : public TranslationControl::Studio {
public:
    // The token, the desk and the recorder are taken now so that later calls need not go through
    // the assembly for them. The desk is held weakly: the speakers may keep this object for long,
    // and that must not keep the desk alive.
    explicit ControlStudio(TranslationAssembly& assembly)
        : assembly_(assembly), alive_(assembly.lifetime_.token()), desk_(assembly.parts_.audio.desk()),
          recorder_(assembly.parts_.outputs.recorder()) {}
    // Any thread; the recorder takes the translated voice only while it writes that track.
    // The program is made after the translator and outlives its channels.
    void dub(std::span<const float> block) override {
        recorder_.appendDub(block);
        // The program is looked up for each block, and it or its vertical show may be absent; the
        // main recorder has had the block by then either way.
        ProgramWiring* program = assembly_.parts_.programParts.program();
        const auto vertical = program ? program->dualProgram() : nullptr;
        if (vertical && vertical->recordingOpen() && vertical->recorder().writesDub()) vertical->recorder().appendDub(block);
    }
    // Name of the sink the translated voice should play on, chosen by `PreviewSoundOutput` from
    // the sinks of the session and its default. It works from `desk_` alone and never reads
    // `assembly_`, which may be gone. Without a desk or a session the answer is an empty string.
    std::string hardwareSink() override {
        auto d = desk_.lock();
        auto session = d ? d->session() : nullptr;
        if (!session) return {};
        std::vector<std::string> sinks;
        for (const auto& node : session->nodes())
            if (node.isSink()) sinks.push_back(node.name);
        return PreviewSoundOutput::hardwareSink(sinks, session->defaultSinkName());
    }
    // Set once at launch, before any translation starts.
    void resetDelay() override {
        if (assembly_.webDelay_) assembly_.webDelay_->reset();
    }
    void setMediaPictureDelay(double seconds) override {
        // The token is tested before `assembly_` is followed; once the assembly has ended, the
        // call does nothing.
        MediaWiring* media = alive_ ? assembly_.parts_.sources.media() : nullptr;
        if (!media) return;
        // Every media tab gets the same delay; a tab without a session or a deck is passed over.
        for (MediaSession* session : media->mediaSessions())
            if (session && session->deck) session->deck->library.setPictureDelay(seconds);
    }

private:
    TranslationAssembly& assembly_;
    const LifetimeGuard::Token alive_;
    const std::weak_ptr<AudioDesk> desk_;
    ShowRecorder& recorder_;
};

// Builds live translation around a `ControlStudio` and links its reports: status text to the
// status line, a start to the recording notice, and a meeting change to the web page's meeting
// translation, if there is one.
std::unique_ptr<TranslationControl> TranslationAssembly::makeControl() {
    auto control = std::make_unique<TranslationControl>(
        TranslationControl::Parts {parts_.audio.desk(), std::make_shared<ControlStudio>(*this)});
    const LifetimeGuard::Token alive = lifetime_.token();
    controlLinks_ += control->onStatus.connect([this, alive](const std::string& text) {
        if (alive) parts_.status.showStatus(QString::fromStdString(text));
    });
    controlLinks_ += control->onStarted.connect([this, alive] {
        if (alive) warnIfRecordingNeedsDualAudio();
    });
    controlLinks_ += control->onMeetingChanged.connect([this, alive] {
        WebSources* web = alive ? parts_.window.web() : nullptr;
        if (!web) return;
        if (MeetingTranslation* meeting = web->meetingTranslation()) meeting->refresh();
    });
    return control;
}

// The host is set before the refresh, so the strip already knows where it belongs when it first
// draws its state. A second call replaces the earlier window.
void TranslationAssembly::showSubtitles(QWidget* host) {
    subtitleWindow_ = std::make_unique<PlaybackSubtitleWindow>(PlaybackSubtitles::shared());
    subtitleWindow_->setHost(host);
    subtitleWindow_->refresh();
}

// Needs the web sources with a meeting; without them it returns with nothing linked. The signal
// links go into the caller's `links`, so the caller decides when they end, while the lifetime
// token guards the handlers in between.
void TranslationAssembly::wireMeeting(Connections& links) {
    WebSources* web = parts_.window.web();
    if (!web || !web->meeting()) return;
    web->setMeetingEngine(std::make_shared<MeetingLanes>(GuestTranslator::shared(), HostTranslator::shared()));
    if (MeetingTranslation* meeting = web->meetingTranslation())
        links += meeting->onChosen.connect([this, alive = lifetime_.token()](const ConferenceDeck::Languages& chosen) {
            // The order matters: first the pair for the user's own speech, from and to, then the
            // pair for the meeting's.
            if (alive && control_) control_->selectLanguages({chosen.youFrom, chosen.youTo, chosen.meetingFrom, chosen.meetingTo});
        });
    // The meeting's page sound is offered to its lane first; once the lane takes it, the engine
    // keeps the page off the speakers and the translation plays in its place.
    AppPlayback::shared().setConferenceLane(
        [](std::span<const float> stereo) { return GuestTranslator::shared().takes(MeetingTranslation::slot, stereo); });
    const LifetimeGuard::Token alive = lifetime_.token();
    // One handler for both translators. It looks up the web sources and the meeting again on every
    // update instead of keeping pointers to them, so it does nothing when either is missing.
    const auto changed = [this, alive] {
        if (!alive || !parts_.window.web()) return;
        if (MeetingTranslation* meeting = parts_.window.web()->meetingTranslation()) meeting->lanesChanged();
    };
    links += GuestTranslator::shared().onConferenceUpdate.connect(changed);
    links += HostTranslator::shared().onConferenceUpdate.connect(changed);
}

// Puts a delayed picture in front of the web picture under the same token, so readers of that
// token get the delayed one without knowing. The web picture must be looked up before the add,
// since afterwards the token names the wrapper. The delay depends on whether app playback is
// translating, asked through the function passed in.
void TranslationAssembly::delayWebPicture(PictureSources& pictures) {
    const std::string token = StageFill::web().token();
    webDelay_ = std::make_shared<DelayedPicture>(
        pictures.find(token), [] { return AppPlayback::shared().translating(); }, TranslateSync::seconds, HostClock::nowSeconds);
    pictures.add(token, webDelay_);
}

// Tells the user about recording with translation when a start is reported. The general text is
// always shown; the second paragraph joins it only if a recording is under way and has no
// translation track. An idle recorder, or one already writing that track, gets the general text
// alone.
void TranslationAssembly::warnIfRecordingNeedsDualAudio() {
    std::string body = L10n::t("translate.record.warn.body");
    if (parts_.outputs.recordPhase().load() != RecordPhase::idle && !parts_.outputs.recorder().writesDub())
        body += "\n\n" + L10n::t("translate.record.warn.busy");
    QWidget* window = mainWidget();
    // A hidden or unbuilt main window is not used as parent; the box then stands on its own. It
    // deletes itself on closing, so it needs no parent to free it.
    QWidget* parent = windowBuilt() && window && window->isVisible() ? window : nullptr;
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(L10n::t("translate.record.warn.title")),
                                QString::fromStdString(body), QMessageBox::NoButton, parent);
    box->addButton(QString::fromStdString(L10n::t("common.ok")), QMessageBox::AcceptRole);
    box->setObjectName("translationRecordingNotice");
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Shown without waiting: the start goes on under it.
    box->open();
}

// Brings everything that shows the call into line with its state: the virtual microphone, the open
// panel, the window's button and the tray item. There are three states: off, connecting (running,
// but the guest lane is not connected) and live. A connected lane does not count as live unless
// the call runs.
void TranslationAssembly::callChanged() {
    const bool running = call_ && call_->running();
    keepCallOutOfVirtualMicrophone(*parts_.audio.desk(), running);
    if (callPanel_) callPanel_->refresh();
    const bool live = running && GuestTranslator::shared().state("call").connected;
    QWidget* window = mainWidget();
    const QColor tint = (live ? SystemColors::green() : SystemColors::orange()).resolve(window);
    // The button is found by its object name, so before the window exists this part is skipped and
    // the tray item is still updated.
    if (QPushButton* button = window ? window->findChild<QPushButton*>("callTranslationButton") : nullptr) {
        const ThemedColor ink = !running ? SystemColors::withAlpha(SystemColors::label(), 0.6)
                                : live   ? SystemColors::green()
                                         : SystemColors::orange();
        const QIcon icon = themedSymbol("phone.bubble", ink);
        // If the symbol can't be made, the button keeps its former icon rather than going blank.
        if (!icon.isNull()) button->setIcon(icon);
        button->setProperty("callState", running ? (live ? "live" : "connecting") : "off");
        button->setToolTip(callText(running ? "call.on" : "call.tip"));
        setLivePulse(button, running, tint);
    }
    updateCallStatusItem(running, live);
}

// The tray item exists only while the call runs: made on the first running state, kept from
// connecting to live, deleted when the call ends. The timer is the item's child and is deleted
// before it. Deleting a null pointer does nothing, so repeated "off" reports do no harm.
void TranslationAssembly::updateCallStatusItem(bool running, bool live) {
    if (!running) {
        delete callStatusPulse_.data();
        delete callStatusItem_.data();
        return;
    }
    if (!callStatusItem_) {
        callStatusItem_ = new QSystemTrayIcon(&parts_.owner);
        callStatusItem_->setObjectName("callStatusItem");
        QObject::connect(callStatusItem_.data(), &QSystemTrayIcon::activated, &parts_.owner,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // Only a plain click opens the panel; a double click, middle click or
                             // context request is left alone.
                             if (reason != QSystemTrayIcon::Trigger || !callStatusItem_) return;
                             QRect at = callStatusItem_->geometry();
                             // Some desktops report no geometry for a tray item; the pointer's
                             // position, as a one-pixel rectangle, then serves as the anchor.
                             if (at.isEmpty()) at = QRect(QCursor::pos(), QSize(1, 1));
                             showCallPanel(at, false);
                         });
        callStatusPulse_ = new QTimer(callStatusItem_);
        callStatusPulse_->setInterval(600);
    }
    const QColor tint = (live ? SystemColors::green() : SystemColors::orange()).resolve(mainWidget());
    callStatusItem_->setToolTip(callText("call.on"));
    callStatusItem_->setProperty("callState", live ? "live" : "connecting");
    // The pulse: the item's symbol fades and comes back in the state's colour.
    const QIcon full = SymbolImages::tinted("phone.bubble.fill", tint, 32);
    QColor dim = tint;
    dim.setAlphaF(0.45);
    const QIcon faded = SymbolImages::tinted("phone.bubble.fill", dim, 32);
    callStatusItem_->setIcon(full);
    callStatusItem_->show();
    // Drops the handler from the previous update, which still holds that state's icons. Without
    // this, going from connecting to live would leave two handlers on the timer, setting orange
    // and green icons at every tick.
    callStatusPulse_->disconnect();
    QObject::connect(callStatusPulse_.data(), &QTimer::timeout, callStatusItem_.data(),
                     [item = callStatusItem_, full, faded, on = true]() mutable {
                         on = !on;
                         if (item) item->setIcon(on ? full : faded);
                     });
    callStatusPulse_->start();
}

void TranslationAssembly::openCallPanel(QWidget* anchor) {
    // With no widget to hang on, the panel opens at the pointer.
    if (!anchor) return showCallPanel(QRect(QCursor::pos(), QSize(1, 1)), true);
    showCallPanel(QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()), true);
}

// Toggles the panel at `anchor`, given in global coordinates. `above` is the preferred side: the
// window's button asks for above, the tray item for below.
void TranslationAssembly::showCallPanel(const QRect& anchor, bool above) {
    // A second click hides the panel.
    if (callPanel_ && callPanel_->isVisible()) {
        callPanel_->close();
        return;
    }
    // Built afresh each time, so it speaks the language chosen since and shows the state now.
    if (callPanel_) callPanel_->deleteLater();
    callPanel_ = new CallTranslatePanel(*call_, UserDefaults::standard(), callLanguages());
    callPanel_->setWindowFlag(Qt::Popup);
    callPanel_->setAttribute(Qt::WA_DeleteOnClose);
    // The click that closes it on its button or the tray item must not open it again.
    callPanel_->setAttribute(Qt::WA_NoMouseReplay);
    // Assigning the link replaces the one to the previous panel.
    callPanelLink_ = callPanel_->onInstall.connect([this] { parts_.audio.desk()->installDriver(false); });
    // The size must be settled here, before the panel is shown, because the placement below is
    // worked out from it.
    callPanel_->adjustSize();
    const QSize size = callPanel_->size();
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    // If no screen holds the anchor's centre, the room is just the panel's size at the anchor's
    // top left, and the clamps below then put the panel exactly there.
    const QRect room = screen ? screen->availableGeometry() : QRect(anchor.topLeft(), size);
    // Both sides leave a gap of 4 pixels. `QRect::bottom()` is the last row inside, hence 5 below:
    // an anchor with top 0 and height 24 has bottom 23, so the panel starts at 28, with rows 24 to
    // 27 free.
    int y = above ? anchor.top() - size.height() - 4 : anchor.bottom() + 5;
    // Changes sides when the preferred one lacks room. With a screen starting at 0, an anchor at
    // top 200 and height 30, and a panel 300 high, above gives 200 - 300 - 4 = -104, so it goes
    // below, at 229 + 5 = 234.
    if (y < room.top() || y + size.height() > room.bottom() + 1)
        y = above ? anchor.bottom() + 5 : anchor.top() - size.height() - 4;
    // Centred on the anchor, then kept on the screen: on one from 0 to 1919, a panel 400 wide
    // centred at 1900 would start at 1700 and is moved to 1520. The inner `max` keeps the upper
    // bound from falling under the lower one, which `std::clamp` does not allow; a panel wider
    // than the screen starts at its left edge.
    const int x = std::clamp(anchor.center().x() - size.width() / 2, room.left(), std::max(room.left(), room.right() + 1 - size.width()));
    callPanel_->move(x, std::clamp(y, room.top(), std::max(room.top(), room.bottom() + 1 - size.height())));
    callPanel_->show();
    callPanel_->raise();
}

CallTranslatePanel* TranslationAssembly::callPanel() const { return callPanel_.data(); }

QSystemTrayIcon* TranslationAssembly::callStatusItem() const { return callStatusItem_.data(); }

// Passes changes of the captions' settings on to the captions, on the main queue. The observer
// goes into the caller's list, which decides how long it listens.
void TranslationAssembly::followCaptionSettings(std::vector<NotificationObserver>& observers) {
    observers.push_back(NotificationCenter::defaultCenter().addObserver(
        UserDefaults::didChangeNotification, &UserDefaults::standard(), &DispatchQueue::main(),
        [this, alive = lifetime_.token()](const Notification& note) {
            if (!alive || !note.userInfo.is_object()) return;
            const auto key = note.userInfo.value("key", std::string());
            // `rfind` from position 0 tests only the start of the key: "korvessa.captions.on" is
            // passed on, other settings are not. A change without a key reads as an empty string
            // and ends here too.
            if (key.rfind("korvessa.captions.", 0) == 0) captions_->settingChanged(key);
        }));
}

void TranslationAssembly::restoreCaptions() {
    // With nothing stored the setting counts as off, and the captions stay as they were made.
    if (UserDefaults::standard().boolValue("korvessa.captions.on", false)) captions_->setCaptions(true);
}

void TranslationAssembly::stop() {
    // The desk lets go of the caption voice first, so it no longer feeds the captions' engine when
    // that stops at the end.
    parts_.audio.desk()->listen(std::shared_ptr<CaptionVoiceListener>());
    // The user's own sound devices come back before the audio stops.
    delete callPanel_.data();
    if (call_) call_->stop();
    captions_->engine().stop();
}

void TranslationAssembly::releaseSubtitles() { subtitleWindow_.reset(); }

// Null until the main window exists; callers must check, as `callChanged()` can run before that.
QWidget* TranslationAssembly::mainWidget() const {
    const MainWindow* main = parts_.window.mainWindow();
    return main ? main->windowWidget() : nullptr;
}

// Stricter than a main window merely existing: its `window()` must be there too.
bool TranslationAssembly::windowBuilt() const { return parts_.window.mainWindow() && parts_.window.mainWindow()->window(); }

// A call panel takes up the new language at its next opening, not here.
void TranslationAssembly::languageChanged() {
    if (control_) control_->applyLanguage();
}

} // namespace korvessa
