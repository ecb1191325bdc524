/*
 * Both kinds of picture work take the same path: a hook supplies the source on the calling thread,
 * the preview queue encodes it, and a block on the main queue clears the busy flag and sends the
 * result. The two flags have no lock, so they hold only while callers stay on the main thread.
 * Queued blocks carry a weak reference, which lets the desk go away while work is under way.
 */
#include "KorvessaCore/Remote/RemotePictureDesk.hpp"

namespace korvessa {

std::shared_ptr<RemotePictureDesk> RemotePictureDesk::make(Hooks hooks) {
    // The constructor is private, so `std::make_shared` cannot reach it; `weak_from_this` needs
    // the shared owner made here.
    return std::shared_ptr<RemotePictureDesk>(new RemotePictureDesk(std::move(hooks)));
}

void RemotePictureDesk::thumbTurn(bool resend, std::function<void()> done) {
    auto finish = [&done] {
        if (done) done();
    };
    // Comes before the busy check, so a resend asked for during a running turn still affects what
    // that turn picks.
    if (resend) sender_.forget();
    if (thumbBusy_) return finish();
    std::vector<SceneThumbJob> jobs = hooks_.sceneThumbs ? hooks_.sceneThumbs() : std::vector<SceneThumbJob> {};
    if (jobs.empty()) return finish();
    thumbBusy_ = true;
    std::weak_ptr<RemotePictureDesk> weak = weak_from_this();
    previewQueue_.async([weak, jobs = std::move(jobs), done = std::move(done)]() mutable {
        std::vector<RemoteThumb> thumbs;
        for (const SceneThumbJob& job : jobs)
            if (auto thumb = SceneThumbnails::encode(job)) thumbs.push_back(std::move(*thumb));
        jobs.clear();  // the source pictures are let go here, not on the main thread's turn
        DispatchQueue::main().async([weak, thumbs = std::move(thumbs), done = std::move(done)] {
            if (const auto self = weak.lock()) {
                // Cleared before `done` runs, so `done` may start the next turn itself.
                self->thumbBusy_ = false;
                const Hooks& h = self->hooks_;
                if (h.listening && h.listening() && h.thumbsWatched && h.thumbsWatched())
                    for (const RemoteThumb& thumb : self->sender_.pick(thumbs, SceneThumbSender::Clock::now()))
                        if (h.sendThumb) h.sendThumb(thumb);
            }
            if (done) done();
        });
    });
}

bool RemotePictureDesk::still() {
    if (encoding_) return false;
    PixelBuffer surface = hooks_.previewSurface ? hooks_.previewSurface() : PixelBuffer();
    if (!surface) return false;
    encoding_ = true;
    std::weak_ptr<RemotePictureDesk> weak = weak_from_this();
    previewQueue_.async([weak, surface = std::move(surface)]() mutable {
        std::optional<RemoteBytes> jpeg = PreviewStill::encode(surface);
        surface = {};
        DispatchQueue::main().async([weak, jpeg = std::move(jpeg)] {
            const auto self = weak.lock();
            if (!self) return;
            // Cleared even when encoding gave nothing; otherwise every later still would be
            // refused.
            self->encoding_ = false;
            const Hooks& h = self->hooks_;
            if (jpeg && h.listening && h.listening() && h.sendStill) h.sendStill(*jpeg);
        });
    });
    return true;
}

} // namespace korvessa
