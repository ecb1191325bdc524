#pragma once
// One page of the hidden tab browser: a page of the studio's engine that is never rendered, with
// the tab scripts (pointer, scroll and selection reports, the video site's fill, the translation
// tap) or, for the mirror, only a script that keeps every media element muted. Messages that
// carry the page's token reach onMessage as (name, body); anything else a page logs is ignored.
// Main thread.

#include "Platform/Signal.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace korvessa {

class WebPage;

class TabPage {
public:
    enum class Role { tab, mirror };

    explicit TabPage(Role role);
    ~TabPage();
    TabPage(const TabPage&) = delete;
    TabPage& operator=(const TabPage&) = delete;

    // False when the engine could not start.
    bool isValid() const;
    void load(const std::string& address);
    void loadHTML(const std::string& html, const std::string& baseAddress);
    // Runs a script in the page without waiting for its result.
    void run(const std::string& script);
    // The page's own size in CSS pixels (its viewport).
    void resize(int width, int height);
    std::string currentURL() const;
    std::string title() const;
    void setAudioMuted(bool muted);

    // A tagged message of this page: its name ("pointer", "selection", "appAudio") and body.
    Signal<const std::string&, const nlohmann::json&> onMessage;
    Signal<> onCommit;
    Signal<bool> onLoadEnd;
    Signal<> onTitleChange;
    // The page opens a new window: a receiver takes the page made for it; one nobody takes closes.
    Signal<std::unique_ptr<TabPage>&> onPopup;

    // The page's scripts (run at the start of every document).
    static std::string watchScript();
    static std::string startScript();
    static const char* muteScript();

private:
    class Impl;
    explicit TabPage(std::unique_ptr<WebPage> popup);
    // The page's reports; a tab also adopts popups, and a popup runs the start script after each load.
    void wire(bool tab, bool popup);
    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
