/*
 * Passes the editor's commands straight to the shared player; only the answer to a seek takes a
 * detour, through the application's event queue.
 */
#include "KorvessaCut/MediaCutPlayer.hpp"

#include "KorvessaCore/Media/MediaPlayer.hpp"

#include <QCoreApplication>

namespace korvessa {

void MediaCutPlayer::load(const std::string& path) { player_.load(path); }
void MediaCutPlayer::play() { player_.play(); }
void MediaCutPlayer::pause() { player_.pause(); }
bool MediaCutPlayer::isPlaying() const { return player_.isPlaying(); }
double MediaCutPlayer::currentTime() const { return player_.currentTime(); }

void MediaCutPlayer::seek(double seconds, std::function<void(bool finished)> completion) {
    // The player answers on its own thread; the editor reads its answer on the main thread.
    player_.seek(seconds, [completion = std::move(completion)](bool finished) {
        if (!completion) return;
        // Queued on the application object, so the completion runs from the main event loop after
        // the current event, not inside the player's callback. An empty completion queues nothing.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [completion, finished] { completion(finished); }, Qt::QueuedConnection);
    });
}

void MediaCutPlayer::scrub(double seconds) { player_.scrub(seconds, scrubTolerance); }

} // namespace korvessa
