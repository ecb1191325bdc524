#include "Korvessa/CameraFeed/CameraExtensionInstaller.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/SessionPolicy.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"
#include "KorvessaCamera/SinkSender.hpp"
#include "Platform/DispatchQueue.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UserDefaults.hpp"

#ifndef KORVESSA_CAMERA_BUILD
#define KORVESSA_CAMERA_BUILD 1
#endif
#ifndef KORVESSA_CAMERA_UNIT
#define KORVESSA_CAMERA_UNIT ""
#endif

namespace korvessa {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A decimal integer with an optional sign, nothing else.
std::optional<int> wholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// An argument for systemd's command lines: quoted, with its specifiers escaped.
std::string systemdQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';
        if (c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

// The installer made ahead of the launch's wiring (main thread only).
std::unique_ptr<CameraExtensionInstaller>& aheadSlot() {
    static std::unique_ptr<CameraExtensionInstaller> slot;
    return slot;
}

std::string reason(const std::optional<ChildProcess::Result>& result, const std::string& what) {
    if (!result) return what + " could not be started";
    const std::string err = trimmed(result->err);
    return err.empty() ? what + " failed (" + std::to_string(result->status) + ")" : err;
}

} // namespace

CameraExtensionInstaller::Environment CameraExtensionInstaller::Environment::standard() {
    Environment env;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    env.bundleDir = error ? fs::path() : self.parent_path();
    if (!env.bundleDir.empty()) env.unitTemplates.push_back(env.bundleDir.parent_path() / "lib/systemd/user" / unitName);
    if (std::string(KORVESSA_CAMERA_UNIT).size()) env.unitTemplates.emplace_back(KORVESSA_CAMERA_UNIT);
    const fs::path config = Paths::configDir().parent_path();  // $XDG_CONFIG_HOME
    env.userUnitDir = config / "systemd/user";
    env.configHome = config;
    env.build = KORVESSA_CAMERA_BUILD;
    env.socket = SinkProtocol::socketPath();
    env.run = [](const std::vector<std::string>& arguments) {
        return ChildProcess::run(arguments, {}, std::chrono::seconds(20));
    };
    return env;
}

CameraExtensionInstaller::CameraExtensionInstaller(Environment environment)
    : environment_(std::move(environment)),
      worker_(std::make_unique<DispatchQueue>("korvessa.camera.install", QoS::utility)) {
    // Without systemd the service is our child: a killed one is reaped and started again, and
    // the user is told it went and came back.
    HelperSupervisor::Options watch;
    watch.name = "camera";
    watch.start = [this] { return startService(); };
    supervisor_ = std::make_unique<HelperSupervisor>(std::move(watch));
    const auto told = [this, alive = lifetime_.token()](const char* key) {
        DispatchQueue::main().async([this, alive, key] {
            if (!alive) return;
            onStatus(L10n::t(key));
            refresh();
        });
    };
    supervisorLinks_ += supervisor_->onLost.connect([told](int) { told("helper.camera.lost"); });
    supervisorLinks_ += supervisor_->onBack.connect([told] { told("helper.camera.back"); });
}

CameraExtensionInstaller::~CameraExtensionInstaller() {
    lifetime_.end();
    supervisor_.reset();
    worker_.reset();
}

void CameraExtensionInstaller::settle() {
    worker_->sync([] {});
}

// ---- Bundle -----------------------------------------------------------------------------------

fs::path CameraExtensionInstaller::bundledProgram() const {
    return environment_.bundleDir.empty() ? fs::path() : environment_.bundleDir / programName;
}

std::optional<fs::path> CameraExtensionInstaller::unitTemplate() const {
    for (const fs::path& candidate : environment_.unitTemplates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::optional<int> CameraExtensionInstaller::bundledBuild() const {
    const fs::path program = bundledProgram();
    struct stat st {};
    if (program.empty() || ::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0)
        return std::nullopt;
    if (!unitTemplate()) return std::nullopt;
    return environment_.build;
}

std::string CameraExtensionInstaller::unitText(const std::string& templateText, const fs::path& program, int build) {
    std::istringstream in(templateText);
    std::string out;
    bool tagged = false;
    const std::string tag = std::string(buildField) + "=" + std::to_string(build) + "\n";
    for (std::string line; std::getline(in, line);) {
        const std::string bare = trimmed(line);
        if (bare.rfind(std::string(buildField) + "=", 0) == 0) continue;
        if (bare.rfind("ExecStart=", 0) == 0) line = "ExecStart=" + systemdQuoted(program.string());
        out += line + "\n";
        if (bare == "[Unit]" && !tagged) {
            out += tag;
            tagged = true;
        }
    }
    return tagged ? out : "[Unit]\n" + tag + out;
}

std::optional<int> CameraExtensionInstaller::buildOf(const std::string& text) {
    std::istringstream in(text);
    const std::string prefix = std::string(buildField) + "=";
    for (std::string line; std::getline(in, line);) {
        const std::string bare = trimmed(line);
        if (bare.rfind(prefix, 0) == 0) return wholeNumber(trimmed(std::string_view(bare).substr(prefix.size())));
    }
    return std::nullopt;
}

// ---- Requests ---------------------------------------------------------------------------------

void CameraExtensionInstaller::startAhead(Environment environment) {
    auto& slot = aheadSlot();
    if (slot) return;
    slot = std::make_unique<CameraExtensionInstaller>(std::move(environment));
    slot->installsAutomatically = true;
    slot->refresh();
}

std::unique_ptr<CameraExtensionInstaller> CameraExtensionInstaller::takeAhead() { return std::move(aheadSlot()); }

void CameraExtensionInstaller::refresh() {
    const std::uint64_t id = ++requests_;
    propertyRequest_ = id;
    // The choice installIfNeeded makes for a service none runs, taken on the worker at once: a
    // build that failed to start before is not tried again by itself.
    std::optional<std::int64_t> startFirst;
    if (installsAutomatically && !autoChecked && !startChecked_) {
        startChecked_ = true;
        startFirst = UserDefaults::standard().integer(failedBuildKey, 0);
    }
    worker_->async([this, id, startFirst] {
        std::optional<std::optional<std::string>> started;
        if (startFirst) started = startIfNoneRuns(*startFirst);
        Answer answer = queryProperties();
        DispatchQueue::main().async([this, alive = lifetime_.token(), id, started = std::move(started), answer = std::move(answer)] {
            if (!alive) return;
            if (started) {
                // Told as the automatic install it stands for; the answer below already sees it.
                autoChecked = startedInstall = true;
                onStatus(L10n::t("camera.install.installing"));
                if (*started) didFail(0, **started);
                else didFinish(0);
            }
            if (auto* entries = std::get_if<std::vector<Entry>>(&answer)) foundProperties(id, *entries);
            else didFail(id, std::get<std::string>(answer));
        });
    });
}

std::optional<std::optional<std::string>> CameraExtensionInstaller::startIfNoneRuns(std::int64_t failedBuild) {
    const auto bundled = bundledBuild();
    if (!bundled || *bundled == failedBuild || systemdRuns()) return std::nullopt;
    CameraStatusReader probe(FrameBus::Channel::main, environment_.socket);
    if (probe.open(std::chrono::milliseconds(500))) return std::nullopt;
    return install(false);
}

void CameraExtensionInstaller::activate() {
    startedInstall = true;
    const std::uint64_t id = ++requests_;
    request_ = id;
    worker_->async([this, id] {
        std::optional<std::string> failure = install();
        DispatchQueue::main().async([this, alive = lifetime_.token(), id, failure = std::move(failure)] {
            if (!alive) return;
            if (failure) didFail(id, *failure);
            else didFinish(id);
        });
    });
}

bool CameraExtensionInstaller::systemdRuns() const {
    auto result = environment_.run({"systemctl", "--user", "show-environment"});
    return result && result->status == 0 && !result->timedOut;
}

CameraExtensionInstaller::Answer CameraExtensionInstaller::queryProperties() {
    std::vector<Entry> entries;
    if (systemdRuns()) {
        auto result = environment_.run({"systemctl", "--user", "show", unitName,
                                        "--property=LoadState,UnitFileState,ActiveState,FragmentPath"});
        if (!result || result->status != 0) return reason(result, "systemctl");
        std::map<std::string, std::string> fields;
        std::istringstream in(result->out);
        for (std::string line; std::getline(in, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) fields[line.substr(0, equals)] = trimmed(line.substr(equals + 1));
        }
        const std::string load = fields["LoadState"];
        if (load == "loaded" || load == "masked") {
            Entry entry;
            entry.uninstalling = load == "masked";
            const std::string state = fields["UnitFileState"];
            entry.enabled = state.rfind("enabled", 0) == 0 || state.rfind("linked", 0) == 0 || state == "static" ||
                            fields["ActiveState"] == "active";
            std::string text;
            if (!fields["FragmentPath"].empty() && Paths::readFile(fields["FragmentPath"], text, 1 << 20)) entry.build = buildOf(text);
            entries.push_back(entry);
        }
        return entries;
    }
    // Without systemd the service counts as installed while one answers on its socket; only one
    // this studio started has a known build.
    CameraStatusReader probe(FrameBus::Channel::main, environment_.socket);
    if (probe.open(std::chrono::milliseconds(500))) {
        Entry entry;
        entry.enabled = true;
        if (supervisor_->running()) entry.build = environment_.build;
        entries.push_back(entry);
    }
    return entries;
}

std::optional<std::string> CameraExtensionInstaller::install() { return install(systemdRuns()); }

std::optional<std::string> CameraExtensionInstaller::install(bool systemd) {
    const auto build = bundledBuild();
    const auto unit = unitTemplate();
    // The user reads the sentence; what the system said goes to the log.
    auto fail = [](const char* key, const std::string& detail = {}) {
        if (!detail.empty()) SystemLog::warning("Camera service install: " + detail);
        return std::optional<std::string>(L10n::t(key));
    };
    if (!build || !unit) return fail("camera.install.noService");
    // Without it the cameras still work, their readers sharing one node each: said in the log only.
    if (auto policy = SessionPolicy::install(environment_.configHome); !policy)
        SystemLog::warning("Camera service install: the readers' policy was not installed: " + policy.error().detail);
    const fs::path program = bundledProgram();
    if (systemd) {
        std::string templateText;
        if (!Paths::readFile(*unit, templateText, 1 << 20)) return fail("camera.install.unitUnreadable", unit->string());
        if (program.string().find('\n') != std::string::npos) return fail("camera.install.folderName");
        if (!Paths::ensureDirectory(environment_.userUnitDir) ||
            !Paths::writeFileAtomically(environment_.userUnitDir / unitName, unitText(templateText, program, *build)))
            return L10n::t("camera.install.unitUnwritable", environment_.userUnitDir.string());
        for (const std::vector<std::string>& step :
             {std::vector<std::string> {"systemctl", "--user", "daemon-reload"},
              std::vector<std::string> {"systemctl", "--user", "enable", unitName},
              std::vector<std::string> {"systemctl", "--user", "restart", unitName}}) {
            auto result = environment_.run(step);
            if (!result || result->status != 0 || result->timedOut)
                return fail("camera.install.serviceManager", reason(result, "systemctl"));
        }
        return std::nullopt;
    }
    // Without systemd: the bundled program replaces the one this studio started.
    supervisor_->stop();
    auto child = startService();
    if (!child) return fail(child.error().code.c_str());
    supervisor_->adopt(std::move(*child));
    return std::nullopt;
}

Expected<std::unique_ptr<ChildProcess>> CameraExtensionInstaller::startService() {
    ChildProcess::Options options;
    options.arguments = {bundledProgram().string()};
    options.pipeStdout = false;
    options.pipeStderr = false;
    // Started from the installer's or the supervisor's queue, both as long-lived as the
    // studio: a killed studio takes its camera service along.
    options.endsWithParent = true;
    auto spawned = ChildProcess::spawn(options);
    if (!spawned) {
        SystemLog::warning("Camera service install: " + spawned.error().detail);
        return Error {"camera.install.notStarted", spawned.error().detail};
    }
    auto child = std::move(*spawned);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto status = child->tryWait()) {
            SystemLog::warning("Camera service install: stopped at once, status " + std::to_string(*status));
            return Error {"camera.install.stopped", "status " + std::to_string(*status)};
        }
        CameraStatusReader probe(FrameBus::Channel::main, environment_.socket);
        if (probe.open(std::chrono::milliseconds(300))) return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Error {"camera.install.noAnswer", "no answer in 10 s"};
}

// ---- Answers ------------------------------------------------------------------------------------

void CameraExtensionInstaller::foundProperties(std::uint64_t, const std::vector<Entry>& entries) {
    std::vector<Entry> kept;
    for (const Entry& e : entries)
        if (!e.uninstalling) kept.push_back(e);
    installed = !kept.empty();
    enabled = std::any_of(kept.begin(), kept.end(), [](const Entry& e) { return e.enabled; });
    awaitingApproval = std::any_of(kept.begin(), kept.end(), [](const Entry& e) { return e.awaitingApproval; });
    installedBuild.reset();
    for (const Entry& e : kept)
        if (e.build && (!installedBuild || *e.build > *installedBuild)) installedBuild = e.build;
    onChange();
    installIfNeeded();
}

void CameraExtensionInstaller::installIfNeeded() {
    if (!installsAutomatically) return;
    if (autoChecked) return;
    autoChecked = true;
    const auto bundled = bundledBuild();
    if (!bundled) return;
    if (awaitingApproval) return;
    // An installed service without a build number is never updated automatically.
    if (installed && (!installedBuild || *installedBuild >= *bundled)) return;
    if (UserDefaults::standard().integer(failedBuildKey, 0) == *bundled) return;
    onStatus(L10n::t(installed ? "camera.install.updating" : "camera.install.installing"));
    activate();
}

void CameraExtensionInstaller::didFinish(std::uint64_t) {
    UserDefaults::standard().remove(failedBuildKey);
    onStatus(L10n::t("camera.install.done"));
    refresh();
}

void CameraExtensionInstaller::didFail(std::uint64_t request, const std::string& description) {
    if (request == propertyRequest_) {
        installed = enabled = awaitingApproval = false;
        installedBuild.reset();
        onChange();
        installIfNeeded();
        return;
    }
    if (const auto bundled = bundledBuild()) UserDefaults::standard().set(failedBuildKey, *bundled);
    onStatus(L10n::t("camera.install.failed", description));
    std::fprintf(stderr, "Kamera uzantısı: %s\n", description.c_str());
}

bool CameraExtensionInstaller::reactivateIfUnlisted() {
    if (!installed || !enabled || awaitingApproval || startedInstall) return false;
    const auto bundled = bundledBuild();
    if (!bundled) return false;
    if (listedBySystem()) {
        UserDefaults::standard().remove(relistKey);
        return false;
    }
    if (UserDefaults::standard().integer(relistKey, 0) == *bundled) return false;
    UserDefaults::standard().set(relistKey, *bundled);
    onStatus(L10n::t("camera.install.relisting"));
    activate();
    return true;
}

bool CameraExtensionInstaller::listedBySystem() const {
    auto result = environment_.run({"pw-dump"});
    if (!result || result->status != 0) return false;
    const auto dump = nlohmann::json::parse(result->out, nullptr, false);
    if (!dump.is_array()) return false;
    const std::string device = lower(std::string(FrameBus::deviceID(FrameBus::Channel::main)));
    const std::string name(FrameBus::deviceName(FrameBus::Channel::main));
    for (const auto& object : dump) {
        if (!object.is_object()) continue;
        const auto props = object.value("/info/props"_json_pointer, nlohmann::json::object());
        if (!props.is_object() || props.value("media.class", "") != "Video/Source") continue;
        const auto id = props.find("korvessa.camera.device");
        if (id != props.end() && id->is_string() && lower(id->get<std::string>()) == device) return true;
        const auto description = props.find("node.description");
        if (description != props.end() && description->is_string() && description->get<std::string>() == name) return true;
    }
    return false;
}

} // namespace korvessa
