#include "Korvessa/Capture/CameraLookService.hpp"

#include <atomic>

namespace korvessa {
namespace {
// Installed once at launch, read from every camera's frame queue.
std::shared_ptr<CameraLookService> service;
std::atomic<CameraLookService*> current {nullptr};
} // namespace

CameraLookService* CameraLookService::installed() { return current.load(std::memory_order_acquire); }

void CameraLookService::install(std::shared_ptr<CameraLookService> next) {
    // The previous service stays alive: a frame queue may still be inside it.
    static std::vector<std::shared_ptr<CameraLookService>> retired;
    if (service) retired.push_back(service);
    service = std::move(next);
    current.store(service.get(), std::memory_order_release);
}

} // namespace korvessa
