#pragma once
// One web page as a live source: starts its off-screen page on demand, shows it in its page view
// and forwards the operator's input, loads typed text as an address or a web search, sends the
// page's sound to its bus through the page-sound bridge and keeps its newest picture in a source
// that outlives the page (the program's web source reads it). Main thread.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "Korvessa/Web/WebPageView.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>

namespace korvessa {

class WebPage;

class WebDeck {
public:
    // The search page typed words go to (scheme and host; the path is "/search?q=").
    static constexpr const char* searchBaseKey = "korvessa.web.searchBase";
    static constexpr const char* defaultSearchBase = "https://www.google.com";

    WebDeck();
    ~WebDeck();
    WebDeck(const WebDeck&) = delete;
    WebDeck& operator=(const WebDeck&) = delete;

    // The view the deck's page shows in; owned by whoever places it (the deck keeps a guard).
    WebPageView* view() const { return view_; }

    // Starts the engine and the page when there is none; false when the engine cannot start.
    bool ensureRunning();
    // Typed text: an address, or a search for it. Blank text does nothing.
    void load(const std::string& typed);
    // Keeps the page running at the view's size with its newest picture on air (the program shows it).
    void track();
    std::optional<SourceFrame> currentFrame() const;
    // Closes the page; the next use starts a fresh one.
    void closeSession();
    bool started() const { return page_ != nullptr; }
    WebPage* page() const { return page_.get(); }
    std::string currentURL() const;

    // The newest picture, whichever page made it.
    std::shared_ptr<LatestPicture> air() const { return air_; }

    // The page is told it runs on a phone (from the start of every document). Changing it while
    // a page runs reopens the page at its address.
    void setUsesPhoneAgent(bool phone);
    bool usesPhoneAgent() const { return usesPhoneAgent_; }
    static const char* phoneAgentScript();

    // Another path plays the page's sound in its place (its translation): the engine keeps it
    // off the speakers, as it does while translation takes the playback.
    void setSoundTaken(bool taken);
    bool soundTaken() const { return soundTaken_; }

    KorvessaAudioBus audioBus = KorvessaAudioBus::web;
    std::string startupScript;

    Signal<const std::string&> onAddressChange;
    Signal<const std::string&> onTitleChange;
    Signal<const std::string&> onConsoleMessage;
    Signal<bool> onLoadEnd;
    // Once set, a blank popup the page named as an element feed with its own token goes to
    // onFeedPopup (for a receiver to take; closed when none does); any other popup, or every
    // popup while this is unset, gets a window of its own.
    bool sortsFeedPopups = false;
    Signal<std::unique_ptr<WebPage>&, const std::string&> onFeedPopup;
    // Media of the site `host` plays in this deck's page, unheard in the program; an empty host
    // when a new document starts, so what was said of the old one no longer holds.
    Signal<WebDeck&, const std::string&> onMediaUnheard;
    // The page's renderer ended (false) and the page shows so; a click loaded it again (true).
    Signal<bool> onRendererChange;
    // Each new picture of the page.
    Signal<const SourceFrame&> onFrame;

    // Whether a page of `origin` gets the camera and microphone it asks for, without asking.
    class MediaGrants {
    public:
        virtual ~MediaGrants() = default;
        virtual bool grantsMedia(const std::string& origin) const = 0;
    };
    // Asked for each page started from now on; without it, or for origins it refuses, they are refused.
    const MediaGrants* mediaGrants = nullptr;

private:
    // Reads a blank popup's window name (Qt tells none) and hands it on as a feed or a window.
    void sortPopup(std::shared_ptr<std::unique_ptr<WebPage>> popup, std::string address, int width, int height, int tries);
    void takePopup(std::shared_ptr<std::unique_ptr<WebPage>> popup, const std::string& address, int width, int height, int tries,
                   const std::string& token, const std::string& name);

    QPointer<WebPageView> view_;
    std::unique_ptr<WebPage> page_;
    std::shared_ptr<LatestPicture> air_ = std::make_shared<LatestPicture>();
    Connection sound_;
    bool usesPhoneAgent_ = false;
    bool soundTaken_ = false, translatingMuted_ = false;
    LifetimeGuard lifetime_;
    // The view's size, swipe and zoom reports; a view kept by its pane outlives the deck.
    Connections viewLinks_;
};

} // namespace korvessa
