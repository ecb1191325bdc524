#include "Korvessa/Shell/ProcessEntry.hpp"

#include "Korvessa/CameraFeed/CameraExtensionInstaller.hpp"
#include "Korvessa/ControlSurfaces/StreamDeckPlugin.hpp"
#include "Platform/SymbolImages.hpp"
#include "Korvessa/OutputWindows/StandbyDelegate.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/Shell/QuitSignals.hpp"
#include "Korvessa/Shell/RuntimeJanitor.hpp"
#include "Korvessa/Shell/SingleInstance.hpp"
#include "Korvessa/Theme/LanguageDirection.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "KorvessaWeb/WebRuntime.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/MemoryArenas.hpp"
#include "Platform/MemoryPolicy.hpp"
#include "Platform/ProcessorUse.hpp"
#include "Platform/Qt/MainQueueBridge.hpp"
#include "Platform/Qt/PaintHelpers.hpp"
#include "Platform/ThreadPriority.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace korvessa::ProcessEntry {

Role role(std::span<const std::string> arguments, std::string_view identifier) {
    const auto has = [&](std::string_view wanted) {
        return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) { return a == wanted; });
    };
    if (has(pluginArgument)) return Role::controlSurfacePlugin;
    if (has(standbyArgument) || identifier == standbyIdentifier) return Role::standby;
    return Role::studio;
}

int run(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string identifier = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string();
    const Role chosen = role(arguments, identifier);
    limitMemoryArenas();
    keepPictureBlocksOffTheHeap();
    sizeSoftwareRenderer();

    // The janitor of a studio's runtime files: no window, no lock, no application object.
    if (std::find(arguments.begin(), arguments.end(), RuntimeJanitor::argument) != arguments.end())
        return RuntimeJanitor::run(arguments);

    // The plug-in process opens no window and takes no lock: no application object.
    if (chosen == Role::controlSurfacePlugin) {
        std::signal(SIGPIPE, SIG_IGN);
        return StreamDeckPlugin::run(arguments);
    }

    std::signal(SIGPIPE, SIG_IGN);  // a closed socket or pipe is an error result, not a death
    if (chosen == Role::standby) {
        // Detached from the launching terminal; never takes the single-instance lock.
        std::signal(SIGHUP, SIG_IGN);
        ::setsid();
    }

    DispatchQueue::bindMainThread();
    const bool raised = chosen == Role::studio && raiseInteractivePriority();
    // Where the machine shares its processors between sessions first, the raised threads count
    // against other sessions' programs only once the studio's session has their level too.
    if (raised) (void)raiseSessionGroup(interactiveLevel());
    // The browser engine is set up before the application object exists.
    if (chosen == Role::studio) WebRuntime::prepare(WebRuntime::currentSetup());
    QApplication app(argc, argv);
    QApplication::setApplicationName("Korvessa Studio");
    QApplication::setOrganizationName("Korvessa");
    MainQueueBridge mainQueue;
    if (raised) {
        qt::startPaintHelpersHere();
        startOthersAtOrdinaryLevel();
    }

    if (chosen == Role::standby) {
        // The standby role stops its virtual display and ends at launch.
        StandbyDelegate standby;
        QTimer::singleShot(0, &app, [&standby] { standby.applicationDidFinishLaunching(); });
        app.exec();
        DispatchQueue::finishAll(std::chrono::seconds(3));
        return 0;
    }

    if (!SingleInstance::claim(arguments)) {
        restoreSessionGroup();
        return 0;
    }
    // Whatever ends the studio, its handshake and lock do not outlast it.
    RuntimeJanitor::start();
    // Started by the run script: its terminal keeps to its own lines, and the browser engine's,
    // the encoders' and Qt's diagnostics go to the trace (taken once this studio is the one).
    if (const char* quiet = std::getenv("KORVESSA_OUTPUT_TO_TRACE"); quiet && std::string_view(quiet) == "1") ShowTrace::takeOutput();
    // The cameras come up while the window is built: a reader waiting for them gets its first
    // picture without waiting for the whole launch. After the output is taken: the service's own
    // lines go to the trace too.
    if (AppDelegate::runsInstalled()) CameraExtensionInstaller::startAhead();
    SymbolImages::ensureIconTheme();
    applyLanguageDirection();
    QApplication::setQuitOnLastWindowClosed(false);  // the delegate decides when the studio quits

    {
        auto delegate = std::make_unique<AppDelegate>();
        QuitSignals quitSignals([&delegate] { delegate->requestQuit(); });
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&delegate] { delegate->applicationWillTerminate(); });
        QTimer::singleShot(0, &app, [&delegate] { delegate->applicationDidFinishLaunching(); });
        app.exec();
        UserDefaults::standard().synchronize();
    }
    // A camera installer made ahead that no program wiring took goes with the studio, not with
    // the statics.
    CameraExtensionInstaller::takeAhead().reset();
    restoreSessionGroup();
    // The studio is gone: background work still running as Qt and the statics go would crash
    // at exit. What the queues hold finishes; they take no more.
    DispatchQueue::finishAll(std::chrono::seconds(3));
    return 0;
}

} // namespace korvessa::ProcessEntry
