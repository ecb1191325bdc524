#pragma once
// The hub's picture work off the main thread: a turn of scene thumbnails (gathered on the main
// thread, drawn and compressed on "korvessa.remote.preview", sent from the main thread when
// they changed) and the program still, on the same queue. A turn that comes back when nobody
// listens or watches is dropped and changes nothing. Main thread, apart from `previewSurface`.

#include "KorvessaCore/Remote/PreviewStill.hpp"
#include "KorvessaCore/Remote/SceneThumbnails.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/PixelBuffer.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace korvessa {

class RemotePictureDesk : public std::enable_shared_from_this<RemotePictureDesk> {
public:
    struct Hooks {
        // One job per scene, on the main thread (`SceneThumbnails::job`).
        std::function<std::vector<SceneThumbJob>()> sceneThumbs;
        // The program's last picture; called on the main thread.
        std::function<PixelBuffer()> previewSurface;
        // A phone is counted on the relay or has an open direct link.
        std::function<bool()> listening;
        // Some phone watches thumbnails.
        std::function<bool()> thumbsWatched;
        std::function<void(const RemoteThumb&)> sendThumb;
        std::function<void(const RemoteBytes& jpeg)> sendStill;
    };
    static std::shared_ptr<RemotePictureDesk> make(Hooks hooks);

    // Starts a turn unless one is under way; `resend` sends every thumbnail again. `done` runs on
    // the main thread when the turn ended, whatever became of it.
    void thumbTurn(bool resend, std::function<void()> done);
    // Starts a still unless one is being made or there is no picture; false then.
    bool still();

    bool thumbBusy() const { return thumbBusy_; }
    bool stillBusy() const { return encoding_; }

private:
    explicit RemotePictureDesk(Hooks hooks) : hooks_(std::move(hooks)) {}
    Hooks hooks_;
    DispatchQueue previewQueue_ {"korvessa.remote.preview", QoS::utility};
    SceneThumbSender sender_;
    bool thumbBusy_ = false;
    bool encoding_ = false;
};

} // namespace korvessa
