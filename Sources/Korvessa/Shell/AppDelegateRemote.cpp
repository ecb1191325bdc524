// The phone remote in the studio: the hub made at launch with the command layer, the state,
// the meters, the program pictures and the scene thumbnails as its callbacks; connected while
// the remote is switched on; its status on the settings page; stopped at quit.

#include "Korvessa/Shell/AppDelegate.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/ControlSurfaces/RemotePictureSources.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/Settings/SettingsProviders.hpp"
#include "Korvessa/SourceIcons/SourceIconStore.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Remote/RemoteHub.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Platform/UserDefaults.hpp"

#include <QSysInfo>

#include <cmath>

namespace korvessa {

namespace {

// The computer's name as the phone shows it.
std::string computerName() {
    // A host name that is blank after trimming falls back to the fixed name, so the phone has
    // something to show.
    const std::string name = QSysInfo::machineHostName().trimmed().toStdString();
    return name.empty() ? "Korvessa" : name;
}

// Answers the program's questions about the phone through a weak pointer to the hub. Without a hub
// it reports no viewer, no phone, no direct link and no HEVC.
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
        // The hub's pairing holds the name while the hub lives; afterwards the computer's name
        // stands in, so the result is not blank.
        return hub ? hub->pairing().studio : computerName();
    }
    bool hevcWorks() override {
        auto hub = hub_.lock();
        return hub && hub->hevcWorks();
    }

private:
    std::weak_ptr<RemoteHub> hub_;
};

// Backs the remote section of the settings page. It holds the hub weakly, so a page that is still
// around does not keep the hub alive.
class PhoneRemoteSettings final : public SettingsRemote {
public:
    explicit PhoneRemoteSettings(std::weak_ptr<RemoteHub> hub) : hub_(std::move(hub)) {}
    // Opens or closes the connection to match the switch. It does not store the setting that
    // startRemote reads at launch.
    void enabledChanged(bool on) override {
        auto hub = hub_.lock();
        if (!hub) return;
        if (on) hub->connect();
        else hub->disconnect();
    }
    // Nullopt means the hub is gone. A hub that is switched off still gives its link and room,
    // with the status text saying so.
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
            // While ready, the count of phones picks the text: 2 phones give the text with the
            // number 2, and 0 gives the plain ready text.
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
    static std::weak_ptr<PhoneRemoteSettings> page;
    return page;
}

// Made by whichever comes first: the settings window (built with the main window) or the
// launch's wiring, which installs the callbacks.
RemoteHub& ensureHub(AppDelegate& d) {
    // Creates the hub once; later calls return the same one, so callbacks and weak pointers
    // already handed out stay good.
    if (!d.remoteHub) d.remoteHub = RemoteHub::make(RemoteHub::Endpoints::fromDefaults(), computerName());
    return *d.remoteHub;
}

} // namespace

std::shared_ptr<SettingsRemote> remoteSettings(AppDelegate& d) {
    // The hub must exist before the page takes its weak pointer, or the page would hold an empty
    // one for good.
    ensureHub(d);
    auto page = std::make_shared<PhoneRemoteSettings>(d.remoteHub);
    // The newest page replaces the previous one, so hub changes are reported to the latest page.
    // Being weak, the entry does not keep a closed page alive.
    shownPage() = page;
    return page;
}

// Installs all callbacks first and connects last, so the first message from a phone already finds
// its handler. The lifetime token makes callbacks that use the delegate give a neutral answer or
// do nothing after it is gone.
void AppDelegate::startRemote() {
    RemoteHub& hub = ensureHub(*this);
    program->providers().phone = std::make_shared<PhoneLink>(remoteHub);
    const LifetimeGuard::Token alive = lifetime_.token();
    hub.onCommand = [this, alive](const RemoteCommand& command) {
        // Before scene control is ready the phone still gets a reply carrying the id of its
        // command.
        if (!alive || !sceneControl) return StudioCommands::notReady(command.id);
        return sceneControl->commands().handleRemote(command);
    };
    hub.state = [this, alive] {
        if (!alive || !sceneControl) return StudioCommands::defaultState();
        return sceneControl->commands().remoteState();
    };
    // Peaks are rounded to three decimals: 0.12345 becomes 123.45, is rounded to 123 and sent as
    // 0.123. After the delegate is gone the map is empty.
    hub.meters = [this, alive] {
        std::map<std::string, float> levels;
        if (!alive) return levels;
        for (const auto& [bus, peak] : busPeaks)
            levels[std::string(bus.rawValue())] = static_cast<float>(std::round(double(peak) * 1000) / 1000);
        return levels;
    };
    hub.icons = []() -> std::optional<std::string> {
        auto payload = SourceIconStore::shared().remotePayload();
        if (!payload) return std::nullopt;
        return payload->toStdString();
    };
    // Read on the preview streams' queues too; the hub is disconnected before the program shuts
    // down, which stops every stream.
    hub.previewSurface = RemotePictureSources::frames(program->compositor());
    hub.verticalSurface = RemotePictureSources::frames(program->verticalCompositor());
    hub.onWatchChange = [this, alive] {
        if (alive && program) program->updateProgramDemand();
    };
    // Starts or stops the vertical preview. With 1920 by 1080 output the dual program is
    // configured for a height of 1080 and previews if the dual setting is on; a square or upright
    // output does not preview. Configuring comes before previewing is switched on, and the demand
    // is updated last so it sees the new state.
    hub.onVerticalWatch = [this, alive](bool on) {
        if (!alive || !program || !program->dual()) return;
        DualProgram& dual = *program->dual();
        const bool landscapeOutput = state.outputWidth > state.outputHeight;
        if (on) dual.configure(static_cast<int>(state.outputHeight), static_cast<int>(state.outputFPS));
        dual.setPreviewing(on && UserDefaults::standard().boolValue(DualSettings::recordKey) && landscapeOutput);
        program->updateProgramDemand();
    };
    hub.sceneThumbs = [this, alive] {
        if (!alive || !sceneControl) return std::vector<SceneThumbJob> {};
        return RemotePictureSources::thumbJobs(sceneControl->commands().remoteSceneThumbs());
    };
    hub.onChange = [this, alive] {
        if (!alive) return;
        // The page may have been closed, or may have no listener set yet, so both are tested
        // before the call.
        if (auto page = shownPage().lock(); page && page->onChange) page->onChange();
        if (program) program->updateProgramDemand();
    };
    if (UserDefaults::standard().boolValue(RemoteHub::enabledKey)) hub.connect();
}

// Just disconnects; the hub object and its callbacks stay. Without a hub there is nothing to do.
void AppDelegate::stopRemote() {
    if (remoteHub) remoteHub->disconnect();
}

} // namespace korvessa
