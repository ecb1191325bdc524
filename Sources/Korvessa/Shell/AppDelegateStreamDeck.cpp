// The Stream Deck in the studio: the loopback server answers the plug-in with the studio's
// commands and state, and the settings page shows whether the plug-in is talking to it.

#include "Korvessa/Shell/AppDelegate.hpp"

#include "Korvessa/ControlSurfaces/StreamDeckHub.hpp"
#include "Korvessa/ControlSurfaces/StreamDeckInstall.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QLabel>

namespace korvessa {

// Builds the hub and gives it its three hooks before start(), so the first request from the
// plug-in already finds them. They hold the delegate weakly.
void AppDelegate::startStreamDeck() {
    if (StreamDeckInstall::pluginPresent()) StreamDeckInstall::install();  // keep the launcher on this program
    streamDeckHub = std::make_unique<StreamDeckHub>();
    QPointer<AppDelegate> self = this;
    streamDeckHub->onCommand = [self](const StreamDeckCommand& command) {
        // Until the scene control exists a command gets a failed reply with a readable reason, and
        // a state request gets the empty state.
        if (!self || !self->sceneControl) return StreamDeckReply {false, "Korvessa is not ready.", {}};
        return self->sceneControl->commands().handleStreamDeck(command);
    };
    streamDeckHub->state = [self] {
        if (!self || !self->sceneControl) return StreamDeckState::empty();
        return self->sceneControl->commands().streamDeckState();
    };
    streamDeckHub->onStatus = [self] {
        if (!self || !self->settingsWindow) return;
        // The label is looked up by its object name on each change rather than kept, because the
        // settings window is rebuilt and may not hold that page. The name here must match the
        // page's.
        if (auto* line = self->settingsWindow->findChild<QLabel*>("streamDeckStatus")) line->setText(self->streamDeckStatus());
    };
    streamDeckHub->start();
}

// The hub is stopped before it is destroyed. Afterwards the pointer is null, which
// streamDeckStatus takes as not connected; calling this twice does no harm.
void AppDelegate::stopStreamDeck() {
    if (streamDeckHub) streamDeckHub->stop();
    streamDeckHub.reset();
}

QString AppDelegate::streamDeckStatus() const {
    const char* key = "settings.streamdeck.missing";
    // Contact within the last five seconds counts as connected. Seen 3 seconds ago gives
    // connected; seen 7 seconds ago gives waiting if the plug-in or the Stream Deck software is
    // present, and missing otherwise.
    if (streamDeckHub && std::chrono::system_clock::now() - streamDeckHub->lastSeen() < std::chrono::seconds(5))
        key = "settings.streamdeck.connected";
    else if (StreamDeckInstall::pluginPresent() || StreamDeckInstall::streamDeckInstalled())
        key = "settings.streamdeck.waiting";
    return QString::fromStdString(L10n::t(key));
}

QString AppDelegate::installStreamDeckPlugin() {
    // install() returns a text when it fails and nothing when it succeeds, so entering this branch
    // means failure. The same text goes to the status line and back to the page.
    if (const auto failure = StreamDeckInstall::install()) {
        showStatus(QString::fromStdString(*failure));
        return QString::fromStdString(*failure);
    }
    // Even a successful install reports missing when the Stream Deck software isn't there, since
    // there is nothing to restart.
    const QString done = QString::fromStdString(
        L10n::t(StreamDeckInstall::streamDeckInstalled() ? "settings.streamdeck.restart" : "settings.streamdeck.missing"));
    showStatus(done);
    return done;
}

} // namespace korvessa
