#include "Platform/NotificationCenter.hpp"

#include "Platform/DispatchQueue.hpp"

#include <algorithm>
#include <atomic>

namespace korvessa {

struct NotificationObserver::Entry {
    std::string name;
    const void* object = nullptr;
    DispatchQueue* queue = nullptr;
    NotificationCenter::Handler handler;
    std::atomic<bool> alive{true};
};

NotificationObserver::NotificationObserver(NotificationObserver&& other) noexcept
    : center_(std::move(other.center_)), entry_(std::move(other.entry_)) {}

NotificationObserver& NotificationObserver::operator=(NotificationObserver&& other) noexcept {
    if (this != &other) {
        reset();
        center_ = std::move(other.center_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void NotificationObserver::reset() {
    if (!entry_) return;
    entry_->alive = false;
    if (auto center = center_.lock()) (*center)->remove(entry_);
    entry_.reset();
    center_.reset();
}

NotificationCenter::NotificationCenter() : self_(std::make_shared<NotificationCenter*>(this)) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter();  // outlives every static observer
    return *center;
}

NotificationObserver NotificationCenter::addObserver(std::string name, const void* object,
                                                     DispatchQueue* queue, Handler handler) {
    auto entry = std::make_shared<NotificationObserver::Entry>();
    entry->name = std::move(name);
    entry->object = object;
    entry->queue = queue;
    entry->handler = std::move(handler);
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    return NotificationObserver(self_, entry);
}

void NotificationCenter::remove(const std::shared_ptr<NotificationObserver::Entry>& entry) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
}

void NotificationCenter::post(std::string name, const void* object, nlohmann::json userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<NotificationObserver::Entry>> matches;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (!entry->name.empty() && entry->name != notification.name) continue;
            if (entry->object && entry->object != notification.object) continue;
            matches.push_back(entry);
        }
    }
    for (const auto& entry : matches) {
        if (!entry->alive) continue;
        if (!entry->queue || entry->queue->isCurrent()) {
            entry->handler(notification);
        } else {
            entry->queue->async([entry, notification] {
                if (entry->alive) entry->handler(notification);
            });
        }
    }
}

} // namespace korvessa
