#include "KorvessaWeb/WebRuntime.hpp"

#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaWeb/WebEngine.hpp"
#include "Platform/Paths.hpp"

#include <QCoreApplication>
#include <QQuickWindow>

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace korvessa::WebRuntime {
namespace {

bool g_prepared = false;
QObject* g_profile = nullptr;

// Feature names only: the value joins a space-separated switch list and must not add switches.
bool isFeatureList(const std::string& text) {
    static const std::regex names("[A-Za-z0-9_]+(,[A-Za-z0-9_]+)*");
    return std::regex_match(text, names);
}

const char* regionOf(const std::string& language) {
    if (language == "tr") return "tr-TR";
    if (language == "de") return "de-DE";
    if (language == "fr") return "fr-FR";
    if (language == "es") return "es-ES";
    if (language == "ar") return "ar";
    return "en-US";
}

std::filesystem::path clearMarker() { return cacheRoot() / "clear-storage"; }

void dropStorageIfAsked() {
    std::error_code error;
    if (!std::filesystem::exists(clearMarker(), error)) return;
    std::filesystem::remove_all(cacheRoot() / "storage", error);
    std::filesystem::remove_all(cacheRoot() / "cache", error);
    std::filesystem::remove(clearMarker(), error);
}

QtMessageHandler nextHandler = nullptr;

// The application's note, as it starts, that it made no shared context: it was asked for none.
void withoutTheContextNote(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context"))) return;
    if (nextHandler) nextHandler(type, context, message);
}

} // namespace

std::vector<std::string> engineSwitches(const Setup& setup) {
    std::vector<std::string> switches {
        "--disable-gpu-shader-disk-cache",
        // Pages play without a gesture; the web tabs' quiet-start script keeps tabs silent.
        "--autoplay-policy=no-user-gesture-required",
        "--lang=" + std::string(regionOf(setup.language)),
        "--disable-blink-features=AutomationControlled",
        "--disable-popup-blocking",
        "--no-first-run",
        "--no-default-browser-check",
    };
    if (setup.enableFeatures && !setup.enableFeatures->empty() && isFeatureList(*setup.enableFeatures))
        switches.push_back("--enable-features=" + *setup.enableFeatures);
    return switches;
}

std::string acceptLanguage(const std::string& language) {
    const std::string region = regionOf(language);
    if (language == "en" || region == "en-US") return "en-US,en";
    if (region == language) return language + ",en-US,en";
    return region + "," + language + ",en-US,en";
}

std::string userAgent(const std::string& engineDefault) {
    static const std::regex toolkit(" ?QtWebEngine/[^ ]+");
    return std::regex_replace(engineDefault, toolkit, "");
}

std::string disguiseScript(const std::string& agent) {
    std::smatch found;
    static const std::regex chrome("Chrome/(([0-9]+)[0-9.]*)");
    const std::string full = std::regex_search(agent, found, chrome) ? found[1].str() : std::string("0");
    const std::string major = std::regex_search(agent, found, chrome) ? found[2].str() : std::string("0");
    std::string architecture = "x86", release;
    struct utsname machine {};
    if (::uname(&machine) == 0) {
        const std::string name = machine.machine;
        if (name.rfind("arm", 0) == 0 || name.rfind("aarch64", 0) == 0) architecture = "arm";
        static const std::regex version("^[0-9]+(\\.[0-9]+)*");
        const std::string text = machine.release;
        if (std::smatch part; std::regex_search(text, part, version)) release = part.str();
    }
    // The texts are digits and dots only, so they go into the script as they are.
    return R"JS((function () {
  try { Object.defineProperty(Navigator.prototype, 'webdriver', { get: function () { return undefined; }, configurable: true }); } catch (e) {}
  try { if (!window.chrome) Object.defineProperty(window, 'chrome', { value: { runtime: {} }, configurable: true, writable: true }); } catch (e) {}
  try {
    var brands = function () {
      return [{ brand: 'Google Chrome', version: ')JS" + major + R"JS(' }, { brand: 'Chromium', version: ')JS" + major +
           R"JS(' }, { brand: 'Not=A?Brand', version: '99' }];
    };
    var data = {
      get brands() { return brands(); },
      get mobile() { return false; },
      get platform() { return 'Linux'; },
      getHighEntropyValues: function () {
        return Promise.resolve({ architecture: ')JS" + architecture + R"JS(', bitness: '64', brands: brands(), mobile: false,
                                 model: '', platform: 'Linux', platformVersion: ')JS" + release + R"JS(',
                                 uaFullVersion: ')JS" + full + R"JS(' });
      }
    };
    Object.defineProperty(Navigator.prototype, 'userAgentData', { get: function () { return data; }, configurable: true });
  } catch (e) {}
})();)JS";
}

Setup currentSetup() {
    Setup setup;
    setup.language = std::string(AppLanguage::current().rawValue());
    setup.runningAsRoot = ::geteuid() == 0;
    if (const char* features = std::getenv("KORVESSA_CEF_ENABLE_FEATURES")) setup.enableFeatures = std::string(features);
    return setup;
}

void prepare(const Setup& setup) {
    if (g_prepared || QCoreApplication::instance()) return;
    std::string flags;
    if (const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) flags = existing;
    for (const std::string& entry : engineSwitches(setup)) flags += (flags.empty() ? "" : " ") + entry;
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    // The engine's sandbox refuses to run as root (CI); every other user keeps it.
    if (setup.runningAsRoot) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The engine is opened later, as a module: what it needs of the application object is a
    // context shared with it, which only this attribute set now gives.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // With it the application makes that context at once. The engine composites in software
    // (above) and never draws with it, nor does anything else here: on X the context would bring
    // up a second software renderer, with its own drawing threads and a few MB, for nothing.
    // Without X's OpenGL integration the application makes none. A setting of the user's stands.
    if (!std::getenv("QT_XCB_GL_INTEGRATION")) {
        ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
        nextHandler = qInstallMessageHandler(withoutTheContextNote);
    }
    g_prepared = true;
}

bool isPrepared() { return g_prepared; }

Expected<QObject*> start() {
    if (g_profile) return g_profile;
    auto engine = WebEngine::open();
    if (!engine) return engine.error();
    Paths::ensureDirectory(cacheRoot());
    dropStorageIfAsked();
    QObject* profile = (*engine)->makeProfile(QStringLiteral("korvessa"), QString::fromStdString((cacheRoot() / "storage").string()),
                                              QString::fromStdString((cacheRoot() / "cache").string()));
    const QString engineAgent = profile->property("httpUserAgent").toString();
    profile->setProperty("httpUserAgent", QString::fromStdString(userAgent(engineAgent.toStdString())));
    profile->setProperty("httpAcceptLanguage",
                         QString::fromStdString(acceptLanguage(std::string(AppLanguage::current().rawValue()))));
    g_profile = profile;
    return g_profile;
}

bool isRunning() { return g_profile != nullptr; }

void clearBrowsingData() {
    std::error_code error;
    if (!g_profile) {
        std::filesystem::remove_all(cacheRoot(), error);
        return;
    }
    if (auto engine = WebEngine::open()) (*engine)->clearCacheAndCookies(g_profile);
    // Local storage and databases are in use while pages run: they go before the next start.
    Paths::ensureDirectory(cacheRoot());
    std::ofstream(clearMarker()) << "1\n";
}

void shutdown() {
    delete g_profile;
    g_profile = nullptr;
}

std::filesystem::path cacheRoot() { return Paths::cacheDir() / "com.quillamer.korvessa.cef"; }

} // namespace korvessa::WebRuntime
