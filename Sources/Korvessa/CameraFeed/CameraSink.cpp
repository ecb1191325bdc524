/*
 * Keeps one connection to the camera service going and pushes frames through it. open and a send
 * without a connection both end in kick, which queues attempt on control_; attempt publishes
 * sender_ and starts the watch that drives onReadable. A lost connection, noticed there or by
 * send, is closed, its retry time cleared and kick called again. lock_ guards the sender and the
 * retry and size fields shared with the sending thread, while watch_ and lastNote_ stay on
 * control_ and need no lock.
 */
#include "Korvessa/CameraFeed/CameraSink.hpp"

#include "KorvessaCamera/SinkSender.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/FdWatch.hpp"
#include "Platform/HostClock.hpp"

namespace korvessa {

CameraSink::CameraSink(FrameBus::Channel channel, std::filesystem::path socket)
    : channel(channel), socket_(std::move(socket)),
      control_(std::make_unique<DispatchQueue>("korvessa.camera.sink", QoS::userInitiated)) {}

CameraSink::~CameraSink() {
    // Closing runs on the queue because watch_ belongs to it; a sink still open tells
    // onLive(false) from here.
    control_->sync([this] { close(); });
    control_.reset();
}


void CameraSink::open() {
    {
        std::lock_guard guard(lock_);
        wanted_ = true;
        retryAt_ = 0;
    }
    kick();
}

void CameraSink::kick() {
    const double now = HostClock::nowSeconds();
    {
        std::lock_guard guard(lock_);
        // opening_ is set below and stays set until attempt ends, so sends arriving meanwhile
        // queue no second attempt. After a kick at 10 s retryAt_ is 12: one at 11 s returns, one
        // at 12 s may try again.
        if (!wanted_ || opening_ || sender_ || now < retryAt_) return;
        opening_ = true;
        retryAt_ = now + retryInterval;
    }
    control_->async([this] { attempt(); });
}

void CameraSink::stop() {
    {
        std::lock_guard guard(lock_);
        wanted_ = false;
    }
    control_->async([this] { close(); });
}

void CameraSink::attempt() {
    auto sender = std::make_shared<SinkSender>(channel, socket_);
    if (const auto opened = sender->open(); !opened) {
        // No service at all, a service that does not speak this sink protocol, or a failure.
        const Error& error = opened.error();
        const std::string retry = ", retry every " + std::to_string(static_cast<int>(retryInterval)) + "s";
        // A service that closes or stays silent is most often one going down or still starting;
        // only one that answers in another protocol is an older install, and that says so itself.
        if (error.code == "camera.noService")
            note("no device" + retry);
        else if (error.code == "camera.noAnswer")
            note("the camera service did not answer" + retry);
        else if (error.code == "camera.closed")
            note("the camera service closed the connection" + retry);
        else
            note("start failed " + error.detail);
        std::lock_guard guard(lock_);
        opening_ = false;
        return;
    }
    const CameraStatus status = sender->status();
    {
        std::lock_guard guard(lock_);
        sender_ = sender;
        // A format counts only while a client runs; otherwise takesNV12 answers false.
        reportedFormat_ = status.clientsRunning ? status.format : PixelFormat::unsupported;
        if (status.width > 0 && status.height > 0) reported_ = std::pair {status.width, status.height};
        else reported_.reset();
    }
    // Pushed statuses: the client's size, and the service going away.
    watch_ = std::make_unique<FdWatch>(sender->pollFd(), *control_, [this] { onReadable(); });
    note("connected capacity=" + std::to_string(sender->capacity()));
    // Told without lock_ held, since a listener that calls isOpen or clientSize would lock the
    // same non-recursive mutex again; the size is already stored by then.
    onLive(true);
    std::lock_guard guard(lock_);
    opening_ = false;
}

void CameraSink::onReadable() {
    std::shared_ptr<SinkSender> sender;
    {
        std::lock_guard guard(lock_);
        sender = sender_;
    }
    if (!sender) return;
    const auto status = sender->readStatus();
    if (!sender->isOpen()) {
        // The service went away (or was replaced): reopen at once while still wanted.
        close();
        {
            std::lock_guard guard(lock_);
            retryAt_ = 0;
        }
        kick();
        return;
    }
    if (status) {
        std::lock_guard guard(lock_);
        reportedFormat_ = status->clientsRunning ? status->format : PixelFormat::unsupported;
    }
    // A status without a size leaves the last known one in place, though its format was taken
    // above.
    if (!status || status->width <= 0 || status->height <= 0) return;
    bool changed;
    {
        std::lock_guard guard(lock_);
        changed = !reported_ || reported_->first != status->width || reported_->second != status->height;
        reported_ = std::pair {status->width, status->height};
    }
    if (!changed) return;
    ShowTrace::say("camera.sink client size " + std::to_string(status->width) + "x" + std::to_string(status->height));
    onClientSize(status->width, status->height);
}

void CameraSink::close() {
    watch_.reset();
    std::shared_ptr<SinkSender> sender;
    {
        std::lock_guard guard(lock_);
        // Taking the sender out under the lock lets close run twice: the second call finds null
        // and tells nothing. reported_ is kept, so clientSize still answers after closing.
        sender = std::exchange(sender_, nullptr);
        reportedFormat_ = PixelFormat::unsupported;
    }
    if (!sender) return;
    sender->close();
    note("closed");
    onLive(false);
}

bool CameraSink::send(const PixelBuffer& surface) {
    std::shared_ptr<SinkSender> sender;
    {
        std::lock_guard guard(lock_);
        sender = sender_;
    }
    if (!sender) {
        kick();
        return false;
    }
    const SinkSender::SendResult result = sender->send(surface);
    if (sender->hasPendingStatus()) control_->async([this] { onReadable(); });
    switch (result) {
    case SinkSender::SendResult::sent: ShowTrace::count("camera.sink"); return true;
    case SinkSender::SendResult::dropped:
        // The camera's queue is full: the frame is dropped, never waited for.
        ShowTrace::count("camera.sink.full");
        // True as for a sent frame; false is left for a missing or closed connection and an
        // invalid picture.
        return true;
    case SinkSender::SendResult::invalid: return false;
    case SinkSender::SendResult::closed:
        control_->async([this, sender] {
            bool current;
            {
                std::lock_guard guard(lock_);
                // Several sends may fail on one connection and each queues this block; the first
                // clears sender_, and the rest must not close its successor. Holding the old
                // sender keeps its address from being reused, so the comparison is reliable.
                current = sender_ == sender;
            }
            if (!current) return;
            close();
            {
                std::lock_guard guard(lock_);
                retryAt_ = 0;
            }
            kick();
        });
        return false;
    }
    return false;
}

void CameraSink::note(const std::string& text) {
    // Five failed attempts in a row with the same cause give one note; a different text in between
    // lets the first one through again.
    if (text == lastNote_) return;
    lastNote_ = text;
    onNote(text);
}

bool CameraSink::isOpen() const {
    std::lock_guard guard(lock_);
    return sender_ != nullptr;
}

bool CameraSink::takesNV12(int width, int height) const {
    std::lock_guard guard(lock_);
    return sender_ && reportedFormat_ == PixelFormat::nv12Video && reported_ &&
           reported_->first == width && reported_->second == height;
}

bool CameraSink::hasTakenAll() const {
    std::shared_ptr<SinkSender> sender;
    {
        std::lock_guard guard(lock_);
        sender = sender_;
    }
    return sender && sender->hasTakenAll();
}

std::optional<std::pair<int, int>> CameraSink::clientSize() const {
    std::lock_guard guard(lock_);
    return reported_;
}

void CameraSink::settle() {
    control_->sync([] {});
}

} // namespace korvessa
