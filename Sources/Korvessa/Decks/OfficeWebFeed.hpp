#pragma once
// The off-screen viewer page of a page document (PDF, Word, Excel): the document server's stage
// page loaded at a fixed size, painted at 30 frames a second, each picture handed to `target`.
// The page is muted: the viewer views in the window play its sound. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvessa {

class LatestPicture;
class WebPage;

class OfficeWebFeed {
public:
    explicit OfficeWebFeed(std::shared_ptr<LatestPicture> target);
    ~OfficeWebFeed();
    OfficeWebFeed(const OfficeWebFeed&) = delete;
    OfficeWebFeed& operator=(const OfficeWebFeed&) = delete;

    // Shows the page at `address`, `width` x `height` pixels: a page that exists is resized when
    // the size differs and loaded only when the address differs. When the engine cannot start,
    // one line goes to the frame event log and the feed stays empty (the next show tries again).
    void show(const std::string& address, int width, int height);
    // Closes the page; the next show makes a new one and loads again.
    void stop();
    // Loads the page again when its renderer ended (its picture then says so).
    void reloadIfStopped();

    bool running() const { return page_ != nullptr; }
    const std::optional<std::string>& loaded() const { return loaded_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Addresses loaded since the feed was made.
    int loads() const { return loads_; }
    // Pictures painted by the current page.
    long frames() const;

private:
    std::shared_ptr<LatestPicture> target_;
    std::unique_ptr<WebPage> page_;
    std::optional<std::string> loaded_;
    int width_ = 0, height_ = 0;
    int loads_ = 0;
};

} // namespace korvessa
