#pragma once
// One off-screen web page: a web view rendered by software Qt Quick into a BGRA picture at the
// page's paint rate, published as the newest picture of its picture source (a pool buffer that
// is never written again while anyone holds it). Sound comes from the injected tap as ordered
// stereo float blocks; tagged page messages that carry this page's token reach onConsoleMessage.
// A hidden page is not rendered. Main thread, except picture() on the source (any thread).

#include "KorvessaCore/Picture/PictureSource.hpp"

#include <QtCore/qnamespace.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

class QEvent;
class QObject;

namespace korvessa {

class WebPage {
public:
    enum class Permission { camera, microphone, cameraAndMicrophone, other };

    struct Options {
        int width = 1280, height = 720;
        int frameRate = 30;
        bool startsHidden = false;
        // Run at the start of every main-frame document, after the page bridge.
        std::string startupScript;
        // White behind pages that paint no background of their own.
        bool opaqueBackground = true;
    };

    // The most popups one page may hold open; further ones load in the page.
    static constexpr int maxPopups = 8;

    explicit WebPage(Options options);
    WebPage() : WebPage(Options {}) {}
    ~WebPage();
    WebPage(const WebPage&) = delete;
    WebPage& operator=(const WebPage&) = delete;

    // False when the engine could not start (the page then shows nothing).
    bool isValid() const;

    void loadURL(const std::string& address);
    void evaluateJavaScript(const std::string& script);
    // Its result as text (empty for undefined and null), later on the main thread; none when the
    // page goes first.
    void evaluateJavaScript(const std::string& script, std::function<void(const std::string&)> answer);
    void goBack();
    void goForward();
    void reload();
    // After the engine's cache and cookies were cleared: a reload that has not ended a few
    // seconds later is stopped and made again, a few times.
    void reloadAfterClearing();
    bool canGoBack() const;
    bool canGoForward() const;
    bool isLoading() const;
    std::string currentURL() const;
    std::string title() const;

    // Sides at least 2.
    void resize(int width, int height);
    int width() const;
    int height() const;
    // Hidden: nothing is rendered and the page is told it is not seen.
    void setPaintHidden(bool hidden);
    bool paintHidden() const;
    // Clamped to 1 ... 60.
    void setFrameRate(int fps);
    int frameRate() const;
    void setAudioMuted(bool muted);
    // Zoom in the engine's level units: 0 is 100 %, each unit a factor of 1.2.
    double zoomLevel() const;
    void setZoomLevel(double level);
    void adjustZoomBy(double amount);
    void setPageFocused(bool focused);

    // Input in page coordinates, handed to the page as the user's own.
    void sendEvent(QEvent* event);

    // The newest picture; also registered by owners in the program's picture sources.
    std::shared_ptr<LatestPicture> pictures() const;
    std::optional<SourceFrame> latest() const;
    // Pictures rendered so far.
    long framesRendered() const;
    // Drops the newest picture (no page is on air).
    void dropPicture();
    // Renders one picture now, if anything changed (tests and owners that cannot wait a tick);
    // like every picture it reaches `latest` and `onFrame` once copied out, a moment later.
    void renderNow();

    // The size the opener asked for, while this is a popup (0 = not asked).
    std::pair<int, int> askedSize() const;

    // The page's token of the injected scripts.
    const std::string& token() const;

    std::function<void(const std::string&)> onAddressChange;
    std::function<void(const std::string&)> onTitleChange;
    std::function<void(bool loading)> onLoadingChange;
    std::function<void(bool ok)> onLoadEnd;
    // A tagged page message with this page's token, the token removed (JSON text).
    std::function<void(const std::string&)> onConsoleMessage;
    // Every console line of the page as it was written, before any check (development aids
    // that read a test page of their own; nothing in it is trusted).
    std::function<void(const std::string&)> onRawConsoleMessage;
    // Page sound: interleaved stereo floats, in order.
    std::function<void(std::span<const float>, double rate)> onAudio;
    // Media of the site `host` plays in the page, but its sound cannot be taken from it.
    std::function<void(const std::string& host)> onMediaUnheard;
    std::function<void(const SourceFrame&)> onFrame;
    // The page opened a popup or a new window; without it the address loads in the page.
    std::function<void(std::unique_ptr<WebPage> popup, const std::string& address, int width, int height)> onPopupReady;
    // Camera or microphone asked by the page's origin; without it, refused.
    std::function<bool(const std::string& origin, Permission)> onPermission;
    // The pointer shape the page shows under the last forwarded pointer position.
    std::function<void(Qt::CursorShape)> onCursorChange;
    // The page asked to close (a popup's window.close()).
    std::function<void()> onCloseRequested;
    // Its renderer process ended other than normally (killed, crashed): the picture says so and
    // the next click (or reload) loads the page again, which onRendererBack tells.
    std::function<void()> onRendererEnded;
    std::function<void()> onRendererBack;
    bool rendererStopped() const;

    class Impl;

private:
    explicit WebPage(Options options, bool popupHost);
    void watchReload(int attemptsLeft);
    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
