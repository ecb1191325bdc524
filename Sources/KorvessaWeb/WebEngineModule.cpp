// The one place that speaks Qt WebEngine's own classes; the studio opens it as a module.
#include "KorvessaWeb/WebEngine.hpp"

#include <QFile>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

namespace korvessa {
namespace {

QString webChannelScript() {
    // The script is a resource built into Qt's web channel library. If it cannot be opened the
    // source is empty, and the page then has no QWebChannel class to reach the object with.
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void insertScript(QWebEnginePage* page, const QString& name, const QString& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    // Document creation comes before the page's own scripts run, and the main world shares its
    // globals with them.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(true);
    script.setWorldId(QWebEngineScript::MainWorld);
    page->scripts().insert(script);
}

// Holds no fields of its own: what must be remembered of a view lives in a RendererWatch child of
// that view. Callers pass plain QObject and QWidget pointers, so the methods cast them back, and a
// null or foreign object leads to false or to no action.
class Engine final : public WebEngine {
public:
    QObject* makeProfile(const QString& storageName, const QString& storagePath, const QString& cachePath) override {
        // Made without a parent, and nothing in this class deletes it.
        auto* profile = new QQuickWebEngineProfile();
        profile->setStorageName(storageName);
        profile->setPersistentStoragePath(storagePath);
        profile->setCachePath(cachePath);
        profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::AllowPersistentCookies);
        return profile;
    }

    void clearCacheAndCookies(QObject* object) override {
        auto* profile = qobject_cast<QQuickWebEngineProfile*>(object);
        if (!profile) return;
        // The engine goes on clearing the cache after this call has returned.
        profile->clearHttpCache();
        if (QWebEngineCookieStore* cookies = profile->cookieStore()) cookies->deleteAllCookies();
    }

    QWidget* makeView(QWidget* parent, const QColor& background, const std::vector<Script>& scripts,
                      const QString& channelName, QObject* channelObject) override {
        auto* view = new QWebEngineView(parent);
        view->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
        QWebEnginePage* page = view->page();
        // Scripts are added before the caller can load an address, because they reach only
        // documents created after the insertion.
        for (const Script& script : scripts) insertScript(page, script.name, script.source);
        if (channelObject) {
            // The named object replaces any earlier one of that name.
            auto* channel = page->webChannel() ? page->webChannel() : new QWebChannel(page);
            if (QObject* earlier = channel->registeredObjects().value(channelName)) channel->deregisterObject(earlier);
            // The parent decides the lifetime: a channel made here belongs to the page, so the
            // object goes with it and the caller must not delete it.
            channelObject->setParent(channel);
            // Registered before the channel is given to the page, so the page does not meet a
            // channel that lacks the object.
            channel->registerObject(channelName, channelObject);
            page->setWebChannel(channel, QWebEngineScript::MainWorld);
            insertScript(page, QStringLiteral("korvessa-web-channel"), webChannelScript());
        }
        page->setBackgroundColor(background);
        return view;
    }

    bool load(QWidget* widget, const QUrl& address) override {
        auto* view = qobject_cast<QWebEngineView*>(widget);
        if (!view) return false;
        view->load(address);
        return true;
    }

    bool runJavaScript(QWidget* widget, const QString& code) override {
        auto* view = qobject_cast<QWebEngineView*>(widget);
        if (!view) return false;
        view->page()->runJavaScript(code);
        return true;
    }

    void watchRenderer(QWidget* widget, std::function<void(bool running)> changed) override {
        auto* view = qobject_cast<QWebEngineView*>(widget);
        if (!view || !changed) return;
        // A child of the view, so it is deleted with it. As the context of the connection below it
        // also ends the connection, and the lambda never runs on a deleted watch.
        auto* watch = new RendererWatch(view);
        watch->setObjectName(QString::fromLatin1(RendererWatch::name));
        watch->changed = std::move(changed);
        QObject::connect(view->page(), &QWebEnginePage::renderProcessTerminated, watch,
                         [watch](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                             if (status == QWebEnginePage::NormalTerminationStatus) return;
                             watch->stopped = true;
                             watch->changed(false);
                         });
    }

    bool rendererStopped(QWidget* widget) const override {
        const RendererWatch* watch = RendererWatch::of(widget);
        // A view that watchRenderer() was not called for answers false, whatever became of its
        // renderer.
        return watch && watch->stopped;
    }

    bool reload(QWidget* widget) override {
        auto* view = qobject_cast<QWebEngineView*>(widget);
        if (!view) return false;
        view->reload();
        RendererWatch* watch = RendererWatch::of(view);
        if (watch && watch->stopped) {
            // Cleared before the callback, so rendererStopped() is already false when asked from
            // inside it. The callback means that a reload was requested, not that the page has
            // loaded.
            watch->stopped = false;
            watch->changed(true);
        }
        return true;
    }

private:
    // What a view's owner is told of its renderer, kept with the view.
    class RendererWatch : public QObject {
    public:
        using QObject::QObject;
        // watchRenderer() sets this name and of() searches for it, so both must use the same
        // constant.
        static constexpr const char* name = "korvessaRendererWatch";
        // Found by name: the class has no meta-object of its own for a typed look-up.
        static RendererWatch* of(QWidget* view) {
            // A plain QObject is looked up by name among the direct children, and dynamic_cast
            // then confirms the class. A null view gives null.
            return view ? dynamic_cast<RendererWatch*>(view->findChild<QObject*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly))
                        : nullptr;
        }
        std::function<void(bool running)> changed;
        bool stopped = false;
    };
};

} // namespace
} // namespace korvessa

// C linkage keeps the name unmangled for the look-up by dlsym(), and default visibility exports it
// even when the module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) korvessa::WebEngine* korvessa_web_engine() {
    // Built on the first call and returned by later ones; the caller must not delete it.
    static korvessa::Engine engine;
    return &engine;
}
