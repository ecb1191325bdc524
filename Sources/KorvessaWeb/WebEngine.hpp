#pragma once
// Qt WebEngine lives in a module of its own, lib/korvessa-studio/libkorvessa-web-engine.so, opened
// at the first page, deck viewer or profile: merely loading the engine's libraries costs a studio
// that never shows a page some 25 MB (their relocations and static data). Everything here works on
// QObject and QWidget, so nothing outside the module includes an engine header. Main thread.

#include "Platform/Expected.hpp"

#include <QString>
#include <functional>
#include <vector>

class QColor;
class QObject;
class QUrl;
class QWidget;

namespace korvessa {

class WebEngine {
public:
    struct Script {
        QString name;
        QString source;
    };

    virtual ~WebEngine() = default;

    // A profile kept on disk (storage, cache, persistent cookies), for the Qt Quick pages' `profile`.
    virtual QObject* makeProfile(const QString& storageName, const QString& storagePath, const QString& cachePath) = 0;
    // The HTTP cache and every cookie of a profile made above.
    virtual void clearCacheAndCookies(QObject* profile) = 0;

    // A widget view on `background` whose media play without a gesture, with `scripts` run at
    // document creation in every frame of the main world, and `channelObject` (which the view then
    // owns) reachable from the page as `channel.objects[channelName]` through the web channel.
    virtual QWidget* makeView(QWidget* parent, const QColor& background, const std::vector<Script>& scripts,
                              const QString& channelName, QObject* channelObject) = 0;
    // False when `view` is not a view made above.
    virtual bool load(QWidget* view, const QUrl& address) = 0;
    virtual bool runJavaScript(QWidget* view, const QString& code) = 0;
    // Tells `changed(false)` when the view's renderer process ends other than normally (killed,
    // crashed: the view is then blank), and `changed(true)` once reload() brought it back.
    virtual void watchRenderer(QWidget* view, std::function<void(bool running)> changed) = 0;
    virtual bool rendererStopped(QWidget* view) const = 0;
    // Loads the view's page again; false when `view` is not a view made above.
    virtual bool reload(QWidget* view) = 0;

    // The module, opened on first call and kept to the end; an error when it cannot be opened.
    static Expected<WebEngine*> open();
};

} // namespace korvessa

// The module's one entry.
extern "C" korvessa::WebEngine* korvessa_web_engine();
