#pragma once
// The process-wide browser engine: prepared once before the Qt application exists (switches,
// sandbox, software Qt Quick), then one profile for every page, its storage under the studio's
// cache folder. The engine's own event loop is Qt's: no pumping is needed.

#include "Platform/Expected.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace korvessa::WebRuntime {

struct Setup {
    std::string language = "en";                // the studio's interface language
    bool runningAsRoot = false;                 // the engine's sandbox cannot run as root
    std::optional<std::string> enableFeatures;  // KORVESSA_CEF_ENABLE_FEATURES
};

// The engine switches for a setup (pure; the sandbox is a separate variable).
std::vector<std::string> engineSwitches(const Setup& setup);
// "tr-TR,tr,en-US,en" for "tr"; "en-US,en" for "en".
std::string acceptLanguage(const std::string& language);
// The user agent the engine reports, without the embedding toolkit's own token.
std::string userAgent(const std::string& engineDefault);
// Run first in every main-frame document: the page sees the browser the user agent names (its
// brands and versions from `agent`, this machine's platform), not an embedded one.
std::string disguiseScript(const std::string& agent);

// Before QApplication: sets the switches, turns the sandbox off only as root, picks the software
// Qt Quick backend and readies the application for the engine, which opens at start(). Safe to
// call once; later calls do nothing.
void prepare(const Setup& setup);
// The setup of this process: the studio's language, the user, the environment.
Setup currentSetup();
bool isPrepared();

// After QApplication: the shared profile (a Qt Quick engine profile), made on first use; an error
// when prepare() was not called before the application existed or the engine does not open.
Expected<QObject*> start();
bool isRunning();
// Clears cookies and the HTTP cache now; the site storage folders go before the next start.
void clearBrowsingData();
// Drops the profile; pages must be gone. The engine's helper processes end with the application.
void shutdown();

// $XDG_CACHE_HOME/korvessa/com.quillamer.korvessa.cef
std::filesystem::path cacheRoot();

} // namespace korvessa::WebRuntime
