/*
 * Builds the outgoing preview, moves changes of the live flag to the main thread, and looks for
 * refusal words in error texts.
 */
#include "Korvessa/CameraFeed/CameraPublisher.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "Platform/DispatchQueue.hpp"

namespace korvessa {

CameraPublisher::CameraPublisher() : preview_(std::make_unique<OutgoingPreview>()) {}

CameraPublisher::~CameraPublisher() { lifetime_.end(); }

void CameraPublisher::setLive(bool live) {
    // The token is tested when the block runs, since a queued block can outlive the publisher;
    // isLive_ is compared there too.
    auto apply = [this, alive = lifetime_.token(), live] {
        if (!alive || isLive_ == live) return;
        isLive_ = live;
        onLive(live);
    };
    if (DispatchQueue::isMainThread()) apply();
    else DispatchQueue::main().async(apply);
}

bool CameraPublisher::permissionDenied(std::string_view message) {
    std::string lower(message);
    // tolower is undefined for negative char values, hence unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* word : {"declined", "tcc", "permission", "denied"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

} // namespace korvessa
