#pragma once
// Owns the outgoing preview and the camera's live flag; also tells screen capture whether an
// error text means a refused permission. Main thread only.

#include <memory>
#include <string_view>

#include "Korvessa/CameraFeed/OutgoingPreview.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

class CameraPublisher {
public:
    CameraPublisher();
    ~CameraPublisher();

    OutgoingPreview& preview() { return *preview_; }
    bool isLive() const { return isLive_; }
    // Stores the flag on the main thread and tells onLive when it changed.
    void setLive(bool live);
    Signal<bool> onLive;  // main thread

    // True when the lower-cased message mentions "declined", "tcc", "permission" or "denied".
    static bool permissionDenied(std::string_view message);

private:
    std::unique_ptr<OutgoingPreview> preview_;
    bool isLive_ = false;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
