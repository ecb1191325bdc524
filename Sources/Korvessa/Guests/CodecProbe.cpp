/*
 * Loads a local HTML file into a muted off-screen page and turns the probe reports among its
 * console lines into JSON files. runIfRequested builds the page and hooks its console to reportOf,
 * which filters and formats a line, and write, which stores the result. The page sits in one
 * static holder; while that is filled, a further request does nothing.
 */
#include "Korvessa/Guests/CodecProbe.hpp"

#include "KorvessaWeb/WebPage.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"

#include <QCoreApplication>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>

namespace korvessa::CodecProbe {

namespace {

constexpr std::string_view kPrefix = "__KORVESSA__";

std::unique_ptr<WebPage>& probePage() {
    static std::unique_ptr<WebPage> page;
    return page;
}

} // namespace

std::optional<Write> reportOf(const std::string& line) {
    // The prefix is tested first, so ordinary console output is never parsed as JSON.
    if (line.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
    // With exceptions turned off, malformed text gives a discarded value; is_object() is false for
    // it, so it leaves by the same return as an array or a number.
    const auto message = nlohmann::json::parse(line.substr(kPrefix.size()), nullptr, false);
    if (!message.is_object()) return std::nullopt;
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string() || type->get<std::string>() != "probe") return std::nullopt;
    const auto report = message.find("report");
    if (report == message.end()) return std::nullopt;
    const auto done = message.find("done");
    // A missing or non-boolean "done" counts as not done: {"done": 1} still goes to the partial
    // file.
    const bool final = done != message.end() && done->is_boolean() && done->get<bool>();
    // nlohmann keeps object members sorted, so the text lists them in key order.
    return Write {final ? finalName : partName,
                  report->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"};
}

bool write(const Write& report, const std::filesystem::path& folder) {
    const std::filesystem::path dir = folder.empty() ? Paths::runtimeDir() : folder;
    // A name with a folder part is refused, so the report lands directly in dir.
    if (dir.empty() || !Paths::isBareFileName(report.name)) return false;
    return Paths::writeFileAtomically(dir / report.name, report.text);
}

void runIfRequested() {
    const char* value = std::getenv(variable);
    if (!value || !*value || probePage()) return;
    const std::string path = value;
    WebPage::Options options;
    options.width = 1280;
    options.height = 720;
    auto page = std::make_unique<WebPage>(options);
    if (!page->isValid()) {
        SystemLog::error("Korvessa CodecProbe: runtime failed: the browser engine did not start");
        return;
    }
    page->setAudioMuted(true);
    page->onRawConsoleMessage = [](const std::string& line) {
        if (const auto report = reportOf(line)) write(*report);
    };
    page->onTitleChange = [](const std::string& title) { SystemLog::info("Korvessa CodecProbe: title " + title); };
    page->onLoadEnd = [](bool) { SystemLog::info("Korvessa CodecProbe: load end"); };
    const auto absolute = std::filesystem::absolute(path);
    page->loadURL(QUrl::fromLocalFile(QString::fromStdString(absolute.string())).toString().toStdString());
    // The holder is filled last: a failed start above leaves it empty, and a later call may try
    // again.
    probePage() = std::move(page);
    // The page goes with the browser engine at quit, not after the application object.
    if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, [] { probePage().reset(); });
    SystemLog::info("Korvessa CodecProbe: running " + path);
}

void stop() { probePage().reset(); }

} // namespace korvessa::CodecProbe
