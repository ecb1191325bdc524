#pragma once
// Named broadcast notifications inside the process. Observers are delivered on their own
// queue (or synchronously on the posting thread when they give none) and are removed when
// their token is released.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvessa {

class DispatchQueue;

struct Notification {
    std::string name;
    const void* object = nullptr;
    nlohmann::json userInfo;
};

class NotificationCenter;

// Removes its observer when released.
class NotificationObserver {
public:
    NotificationObserver() = default;
    ~NotificationObserver() { reset(); }
    NotificationObserver(NotificationObserver&& other) noexcept;
    NotificationObserver& operator=(NotificationObserver&& other) noexcept;
    NotificationObserver(const NotificationObserver&) = delete;
    NotificationObserver& operator=(const NotificationObserver&) = delete;
    void reset();
    explicit operator bool() const { return static_cast<bool>(entry_); }

private:
    friend class NotificationCenter;
    struct Entry;
    NotificationObserver(std::weak_ptr<NotificationCenter*> center, std::shared_ptr<Entry> entry)
        : center_(std::move(center)), entry_(std::move(entry)) {}
    std::weak_ptr<NotificationCenter*> center_;
    std::shared_ptr<Entry> entry_;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    static NotificationCenter& defaultCenter();

    // An empty name observes every notification; a null object matches any sender.
    [[nodiscard]] NotificationObserver addObserver(std::string name, const void* object,
                                                   DispatchQueue* queue, Handler handler);
    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, nlohmann::json userInfo = {});

private:
    friend class NotificationObserver;
    void remove(const std::shared_ptr<NotificationObserver::Entry>& entry);
    std::mutex mutex_;
    std::vector<std::shared_ptr<NotificationObserver::Entry>> entries_;
    std::shared_ptr<NotificationCenter*> self_;
};

} // namespace korvessa
