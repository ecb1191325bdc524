// The studio's remote controls: the phone remote's hub and the Stream Deck plug-in's server.

#include "Korvessa/Shell/RemoteAssembly.hpp"

#include "Korvessa/ControlSurfaces/RemotePictureSources.hpp"
#include "Korvessa/ControlSurfaces/StreamDeckHub.hpp"
#include "Korvessa/ControlSurfaces/StreamDeckInstall.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/SceneControl/StudioCommands.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/Settings/SettingsProviders.hpp"
#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/ProgramParts.hpp"
#include "Korvessa/Shell/SettingsAssembly.hpp"
#include "Korvessa/SourceIcons/SourceIconStore.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Remote/RemoteHub.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLabel>
#include <QSysInfo>
#include <QWidget>

#include <cmath>

namespace korvessa {

namespace {

// The computer's name as the phone shows it.
std::string computerName() {
    // The name is trimmed before the test, so a host name of blanks alone also falls back to the
    // fixed name.
    const std::string name = QSysInfo::machineHostName().trimmed().toStdString();
    return name.empty() ? "Korvessa" : name;
}

// Answers the program's questions about the phone through a weak reference, so the program's
// providers do not keep the hub alive. Without a hub the yes-or-no answers are false, and the
// studio name falls back to the computer name the hub was made with.
class PhoneLink final : public ProgramPhone {
public:
    explicit PhoneLink(std::weak_ptr<RemoteHub> hub) : hub_(std::move(hub)) {}
    bool watchesLandscape() override {
        auto hub = hub_.lock();
        return hub && hub->watchesHorizontal();
    }
    bool connected() override {
        auto hub = hub_.lock();
        return hub && hub->phones() > 0;
    }
    bool directLink() override {
        auto hub = hub_.lock();
        return hub && !hub->directOpen().empty();
    }
    std::string studioName() override {
        auto hub = hub_.lock();
        return hub ? hub->pairing().studio : computerName();
    }
    bool hevcWorks() override {
        auto hub = hub_.lock();
        return hub && hub->hevcWorks();
    }

private:
    std::weak_ptr<RemoteHub> hub_;
};

// The settings page's side of the hub: it switches the connection and reads the pairing afresh on
// each request. startPhone calls its onChange when the hub changes, so the page knows to ask
// again.
class PhoneRemoteSettings final : public SettingsRemote {
public:
    explicit PhoneRemoteSettings(std::weak_ptr<RemoteHub> hub) : hub_(std::move(hub)) {}
    void enabledChanged(bool on) override {
        auto hub = hub_.lock();
        if (!hub) return;
        if (on) hub->connect();
        else hub->disconnect();
    }
    // Empty only when the hub is gone. A hub that is switched off still gives its link and room,
    // with the status text saying it is off.
    std::optional<Pairing> pairing() override {
        auto hub = hub_.lock();
        if (!hub) return std::nullopt;
        Pairing p;
        p.link = hub->pairingLink();
        p.room = hub->pairing().room();
        switch (hub->link()) {
        case RemoteHub::Link::off: p.status = L10n::t("settings.remote.off"); break;
        case RemoteHub::Link::connecting: p.status = L10n::t("settings.remote.connecting"); break;
        case RemoteHub::Link::ready:
            // With two phones the text carries the number 2; with none it says only that the
            // remote is ready.
            p.status = hub->phones() > 0 ? L10n::t("settings.remote.phones", hub->phones()) : L10n::t("settings.remote.ready");
            break;
        case RemoteHub::Link::replaced: p.status = L10n::t("settings.remote.replaced"); break;
        }
        return p;
    }
    void renew() override {
        if (auto hub = hub_.lock()) hub->renew();
    }

private:
    std::weak_ptr<RemoteHub> hub_;
};

// The page of the settings window now built, told when the hub changes.
std::weak_ptr<PhoneRemoteSettings>& shownPage() {
    // Weak, so a page the settings window has let go is no longer told, and a newer page takes the
    // older one's place.
    static std::weak_ptr<PhoneRemoteSettings> page;
    return page;
}

// What the phone remote's hub asks of the studio, answered while the root lives.
class PhoneStudio final : public RemoteHub::Studio {
public:
    PhoneStudio(const RemoteAssembly::Parts& parts, LifetimeGuard::Token alive, PreviewStream::Source preview,
                PreviewStream::Source vertical)
        : parts_(parts), alive_(std::move(alive)), preview_(std::move(preview)), vertical_(std::move(vertical)) {}
    RemoteReply command(const RemoteCommand& command) override {
        SceneControlWiring* scenes = parts_.programParts.scenes();
        // The refusal carries the command's own id, so it can be matched to the request. Scenes
        // are looked up per command because they are null until made and again once released.
        if (!alive_ || !scenes) return StudioCommands::notReady(command.id);
        return scenes->commands().handleRemote(command);
    }
    RemoteState state() override {
        SceneControlWiring* scenes = parts_.programParts.scenes();
        if (!alive_ || !scenes) return StudioCommands::defaultState();
        return scenes->commands().remoteState();
    }
    std::map<std::string, float> meters() override {
        std::map<std::string, float> levels;
        if (!alive_) return levels;
        // Levels are keyed by the bus's raw name and rounded to three decimals: a peak of 0.73456
        // becomes 734.56, rounds to 735 and is sent as 0.735.
        for (const auto& [bus, peak] : parts_.audio.peaks())
            levels[std::string(bus.rawValue())] = static_cast<float>(std::round(double(peak) * 1000) / 1000);
        return levels;
    }
    std::optional<std::string> icons() override {
        // Comes from the shared icon store, not the scenes, so it can answer before the scene
        // control exists.
        auto payload = SourceIconStore::shared().remotePayload();
        if (!payload) return std::nullopt;
        return payload->toStdString();
    }
    // Does not look at alive_, unlike the scene queries; it relies on the streams having stopped
    // before the compositors go.
    PixelBuffer previewSurface() override { return preview_(); }
    PixelBuffer verticalSurface() override { return vertical_(); }
    std::vector<SceneThumbJob> sceneThumbs() override {
        SceneControlWiring* scenes = parts_.programParts.scenes();
        if (!alive_ || !scenes) return {};
        return RemotePictureSources::thumbJobs(scenes->commands().remoteSceneThumbs());
    }

private:
    const RemoteAssembly::Parts parts_;
    const LifetimeGuard::Token alive_;
    const PreviewStream::Source preview_, vertical_;
};

// What the Stream Deck plug-in asks of the studio: its scene commands and state.
class StreamDeckStudio final : public StreamDeckHub::Studio {
public:
    // Holds a plain reference and no lifetime token, so the Stream Deck hub has to be released
    // before the program parts go.
    explicit StreamDeckStudio(const ProgramParts& program) : program_(program) {}
    StreamDeckReply command(const StreamDeckCommand& command) override {
        SceneControlWiring* scenes = program_.scenes();
        if (!scenes) return StreamDeckReply {false, "Korvessa is not ready.", {}};
        return scenes->commands().handleStreamDeck(command);
    }
    StreamDeckState state() override {
        SceneControlWiring* scenes = program_.scenes();
        if (!scenes) return StreamDeckState::empty();
        return scenes->commands().streamDeckState();
    }

private:
    const ProgramParts& program_;
};

} // namespace

RemoteAssembly::RemoteAssembly(Parts parts, const LifetimeGuard& lifetime) : parts_(parts), lifetime_(lifetime) {}

RemoteAssembly::~RemoteAssembly() = default;

// Made by whichever comes first: the settings window (built with the main window) or the
// launch's wiring, which installs the callbacks.
RemoteHub& RemoteAssembly::ensureHub() {
    // Later calls return the same hub, so the endpoints and computer name read at the first call
    // stay in use for its whole life.
    if (!hub_) hub_ = RemoteHub::make(RemoteHub::Endpoints::fromDefaults(), computerName());
    return *hub_;
}

std::shared_ptr<SettingsRemote> RemoteAssembly::phoneSettings() {
    // Has to come before the page is made: the page copies a weak reference from hub_, and one
    // taken from an empty hub_ would never find the hub.
    ensureHub();
    auto page = std::make_shared<PhoneRemoteSettings>(hub_);
    shownPage() = page;
    return page;
}

void RemoteAssembly::startPhone() {
    RemoteHub& hub = ensureHub();
    // The program's wiring has to be made by now; it is used here without a null test, unlike in
    // the callbacks below.
    ProgramWiring& program = *parts_.programParts.program();
    program.providers().phone = std::make_shared<PhoneLink>(hub_);
    const LifetimeGuard::Token alive = lifetime_.token();
    // The pictures are read on the preview streams' queues too; the hub is disconnected before
    // the program shuts down, which stops every stream.
    hub.setStudio(std::make_shared<PhoneStudio>(parts_, alive, RemotePictureSources::frames(program.compositor()),
                                                RemotePictureSources::frames(program.verticalCompositor())));
    // The program is looked up when the signal fires, not captured, because the wiring may have
    // been released by then.
    hubLinks_ += hub.onWatchChange.connect([this, alive] {
        ProgramWiring* program = parts_.programParts.program();
        if (alive && program) program->updateProgramDemand();
    });
    hubLinks_ += hub.onVerticalWatch.connect([this, alive](bool on) {
        ProgramWiring* program = parts_.programParts.program();
        if (!alive || !program || !program->dual()) return;
        const ProgramState& state = parts_.state;
        DualProgram& dual = *program->dual();
        // At 1920 by 1080 and 60 frames, switching on configures the vertical program with 1080
        // and 60, and previews it if the stored dual setting is on. At 1080 by 1920, or with a
        // square output, the test fails and previewing stays off. Switching off ends the preview
        // but leaves the configuration.
        const bool landscapeOutput = state.outputWidth > state.outputHeight;
        if (on) dual.configure(static_cast<int>(state.outputHeight), static_cast<int>(state.outputFPS));
        dual.setPreviewing(on && UserDefaults::standard().boolValue(DualSettings::recordKey) && landscapeOutput);
        program->updateProgramDemand();
    });
    hubLinks_ += hub.onChange.connect([this, alive] {
        if (!alive) return;
        // The page is told first if one is still open; the demand is updated either way, since
        // phones coming or going can change what has to be drawn.
        if (auto page = shownPage().lock()) page->onChange();
        if (ProgramWiring* program = parts_.programParts.program()) program->updateProgramDemand();
    });
    // Connects last, once the studio and the callbacks are in place, so the first command or
    // change already finds them.
    if (UserDefaults::standard().boolValue(RemoteHub::enabledKey)) hub.connect();
}

void RemoteAssembly::stopPhone() {
    // Only disconnects. The hub stays, so the settings page can still read the pairing and connect
    // it again.
    if (hub_) hub_->disconnect();
}

void RemoteAssembly::startStreamDeck() {
    // Where the plug-in is absent nothing is installed at launch; that is left to
    // installStreamDeckPlugin.
    if (StreamDeckInstall::pluginPresent()) StreamDeckInstall::install();  // keep the launcher on this program
    streamDeck_ = std::make_unique<StreamDeckHub>();
    streamDeck_->setStudio(std::make_unique<StreamDeckStudio>(parts_.programParts));
    streamDeckLink_ = streamDeck_->onStatus.connect([this] {
        // The window may not have been built yet. The label is found by its object name, so
        // renaming it in the settings page would end these updates without an error.
        QWidget* settings = parts_.settings.window();
        if (!settings) return;
        if (auto* line = settings->findChild<QLabel*>("streamDeckStatus")) line->setText(streamDeckStatus());
    });
    // Started after the studio and the status callback are set, so the first request has something
    // to answer it.
    streamDeck_->start();
}

void RemoteAssembly::stopStreamDeck() {
    if (streamDeck_) streamDeck_->stop();
    streamDeck_.reset();
}

QString RemoteAssembly::streamDeckStatus() const {
    const char* key = "settings.streamdeck.missing";
    // Seen 3 seconds ago reads as connected. At 5 seconds or more it reads as waiting if the
    // plug-in or the Stream Deck software is present, and as missing if neither is.
    if (streamDeck_ && std::chrono::system_clock::now() - streamDeck_->lastSeen() < std::chrono::seconds(5))
        key = "settings.streamdeck.connected";
    else if (StreamDeckInstall::pluginPresent() || StreamDeckInstall::streamDeckInstalled())
        key = "settings.streamdeck.waiting";
    return QString::fromStdString(L10n::t(key));
}

QString RemoteAssembly::installStreamDeckPlugin() {
    // A returned value is the failure text. It goes to the status line and back to the caller, so
    // both show the same words.
    if (const auto failure = StreamDeckInstall::install()) {
        parts_.status.showStatus(QString::fromStdString(*failure));
        return QString::fromStdString(*failure);
    }
    // Installing can succeed without the Stream Deck software; the text then says it is missing
    // instead of asking for a restart.
    const QString done = QString::fromStdString(
        L10n::t(StreamDeckInstall::streamDeckInstalled() ? "settings.streamdeck.restart" : "settings.streamdeck.missing"));
    parts_.status.showStatus(done);
    return done;
}

// Drops the hub without calling stop first, and does nothing if stopStreamDeck already ran.
// Afterwards the status can no longer read as connected.
void RemoteAssembly::releaseStreamDeck() { streamDeck_.reset(); }

} // namespace korvessa
