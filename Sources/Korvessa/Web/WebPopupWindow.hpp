#pragma once
// A popup that a web page opened (a sign-in or chat window) shown as a small window of its own:
// its page view shows the popup's pictures and takes the operator's input, the title follows the
// page, and its sound goes to the web bus. The open windows keep themselves alive until closed.
// Main thread.

#include "Platform/Signal.hpp"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace korvessa {

class WebPage;
class WebPageView;

class WebPopupWindow : public QWidget {
public:
    // Shows the popup and lists it among the open ones.
    static WebPopupWindow* open(std::unique_ptr<WebPage> page, const std::string& address, int width, int height);
    // The open popup windows, oldest first.
    static std::vector<WebPopupWindow*> sessions();
    // Closes every popup (quit: before the engine goes).
    static void closeAll();

    ~WebPopupWindow() override;
    WebPage* page() const { return page_.get(); }
    WebPageView* view() const { return view_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    WebPopupWindow(std::unique_ptr<WebPage> page, const std::string& address, int width, int height);
    void forget();

    std::unique_ptr<WebPage> page_;
    WebPageView* view_ = nullptr;
    std::shared_ptr<void> sound_;
    // The view's size and zoom reports to the page; they end before the page does.
    Connections viewLinks_;
};

} // namespace korvessa
