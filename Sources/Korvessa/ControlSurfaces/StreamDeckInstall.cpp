/*
 * Writes the studio's plug-in bundle under the data directory: manifest, scene page, launcher
 * script and key pictures. `install` takes the steps in order and returns the text of the first
 * failure, leaving the files already written in place, or nothing on success. The parts are tied
 * by name: the manifest refers to the page, the launcher and the pictures by paths relative to the
 * bundle, so a name changed there must change where the file is written too. The bundle has no
 * program of its own, as the launcher starts the given executable with `--streamdeck-plugin`.
 */
#include "Korvessa/ControlSurfaces/StreamDeckInstall.hpp"

#include "Korvessa/ControlSurfaces/StreamDeckKeyArt.hpp"
#include "Platform/Paths.hpp"

#include <nlohmann/json.hpp>

#include <QColor>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

namespace korvessa::StreamDeckInstall {

namespace fs = std::filesystem;

namespace {

constexpr const char* fallbackExecutable = "/usr/bin/korvessa-studio";

nlohmann::ordered_json manifest() {
    using J = nlohmann::ordered_json;
    // A null tooltip or inspector leaves its key out instead of writing a JSON null. Each image
    // makes one state, so the record action, with two images, has two states.
    const auto action = [](const char* uuid, const char* name, const char* icon, const char* tooltip, const char* inspector,
                           std::initializer_list<const char*> images) {
        J out;
        out["Icon"] = icon;
        out["Name"] = name;
        if (tooltip) out["Tooltip"] = tooltip;
        out["UUID"] = uuid;
        if (inspector) out["PropertyInspectorPath"] = inspector;
        J states = J::array();
        for (const char* image : images) states.push_back(J {{"Image", image}, {"TitleAlignment", "middle"}});
        out["States"] = states;
        return out;
    };
    J m;
    m["SDKVersion"] = 2;
    m["Author"] = "Quillamer";
    m["Name"] = "Korvessa Studio";
    m["Description"] = "Control Korvessa scenes, slides, overlays, recording, and streaming.";
    m["UUID"] = "com.quillamer.korvessa";
    m["Version"] = "1.2.3";
    m["Icon"] = "imgs/plugin";
    m["Category"] = "Korvessa";
    m["CategoryIcon"] = "imgs/category";
    m["CodePath"] = "plugin";
    m["CodePathMac"] = "plugin";
    m["OS"] = J::array({J {{"Platform", "linux"}, {"MinimumVersion", "12.0"}}});
    m["Software"] = J {{"MinimumVersion", "6.1"}};
    m["Actions"] = J::array({
        action("com.quillamer.korvessa.scene", "Scene", "imgs/scene", "Switch an Korvessa scene", "pi/scene.html", {"imgs/scene"}),
        action("com.quillamer.korvessa.slide.next", "Next slide", "imgs/next", nullptr, nullptr, {"imgs/next"}),
        action("com.quillamer.korvessa.slide.prev", "Previous slide", "imgs/prev", nullptr, nullptr, {"imgs/prev"}),
        action("com.quillamer.korvessa.overlay", "Overlays", "imgs/overlay", nullptr, nullptr, {"imgs/overlay"}),
        action("com.quillamer.korvessa.stinger", "Stinger", "imgs/stinger", nullptr, nullptr, {"imgs/stinger"}),
        action("com.quillamer.korvessa.record", "Record", "imgs/record", nullptr, nullptr, {"imgs/record", "imgs/recordOn"}),
        action("com.quillamer.korvessa.pause", "Pause", "imgs/pause", "Pause or resume the recording", nullptr, {"imgs/pause", "imgs/pauseOn"}),
        action("com.quillamer.korvessa.stream", "Stream", "imgs/stream", nullptr, nullptr, {"imgs/stream", "imgs/streamOn"}),
    });
    return m;
}

// The page asks the plug-in for the scenes when its socket opens and again after 200, 800 and 1600
// ms, so an early question left unanswered is repeated. `fill` takes an array or an object with
// numeric keys, sorted as numbers so that "10" follows "2". Indexes start at 1, and a stored 7
// with five scenes selects 5. A change stores index and name, then sends a "run" request, so
// choosing a scene also asks for it to be run. The name is cut from the option's text: "3 · Intro"
// gives "Intro".
constexpr std::string_view inspectorPage = R"HTML(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<style>
body { background: #202020; color: #d8d8d8; font: 13px sans-serif; margin: 12px; }
label { display: block; }
select { width: 100%; margin-top: 4px; background: #2c2c2c; color: #d8d8d8; border: 1px solid #444; }
#note { color: #9a9a9a; margin-top: 8px; }
</style>
</head>
<body>
<label>Scene <select id="scene"></select></label>
<p id="note">Korvessa sahneleri yükleniyor…</p>
<script>
var socket = null, uuid = "", action = "", settings = {};
function read(value) {
  if (value && typeof value === "object") return value;
  try { return JSON.parse(value) || {}; } catch (e) { return {}; }
}
function ask() {
  if (!socket || socket.readyState !== 1) return;
  socket.send(JSON.stringify({event: "sendToPlugin", action: action, uuid: uuid, context: uuid, payload: {want: "scenes"}}));
}
function fill(scenes) {
  var list = [];
  if (Array.isArray(scenes)) list = scenes;
  else if (scenes && typeof scenes === "object")
    list = Object.keys(scenes).sort(function (a, b) { return Number(a) - Number(b); }).map(function (k) { return scenes[k]; });
  var select = document.getElementById("scene");
  select.innerHTML = "";
  var count = Math.max(list.length, 1);
  for (var n = 1; n <= count; n++) {
    var entry = list[n - 1] || {};
    var option = document.createElement("option");
    option.value = String(n);
    option.textContent = n + " · " + (entry.name || ("Scene " + n));
    select.appendChild(option);
  }
  var note = document.getElementById("note");
  if (list.length > 0) {
    select.value = String(Math.min(Number(settings.index) || 1, list.length));
    note.textContent = list.length + " sahne";
  } else {
    note.textContent = "Sahne listesi bekleniyor. Korvessa açık olsun.";
  }
}
function connectElgatoStreamDeckSocket(port, registration, registerEvent, info, actionInfo) {
  uuid = registration;
  var a = read(actionInfo);
  action = a.action || "";
  settings = (a.payload && a.payload.settings) || {};
  socket = new WebSocket("ws://127.0.0.1:" + port);
  socket.onopen = function () {
    socket.send(JSON.stringify({event: registerEvent, uuid: uuid}));
    ask(); setTimeout(ask, 200); setTimeout(ask, 800); setTimeout(ask, 1600);
  };
  socket.onmessage = function (message) {
    var data = read(message.data), payload = data.payload || {};
    if (payload.scenes) fill(payload.scenes);
    if (data.event === "didReceiveSettings" && payload.settings) {
      settings = payload.settings;
      if (Number(settings.index)) document.getElementById("scene").value = String(settings.index);
    }
  };
}
document.getElementById("scene").addEventListener("change", function (e) {
  var option = e.target.options[e.target.selectedIndex];
  var index = Math.max(1, Math.floor(Number(e.target.value)) || 1);
  var text = option ? option.textContent : "", cut = text.indexOf(" · ");
  var name = cut >= 0 ? text.slice(cut + 3) : "";
  settings = {index: index, name: name};
  if (!socket || socket.readyState !== 1) return;
  socket.send(JSON.stringify({event: "setSettings", context: uuid, payload: settings}));
  socket.send(JSON.stringify({event: "sendToPlugin", action: action, uuid: uuid, context: uuid, payload: {want: "run", index: index, name: name}}));
});
</script>
</body>
</html>
)HTML";

// `name` is the picture's file name without its ending, the colour parts run from 0 to 1, and
// `mark` is zero-terminated UTF-16, as `QString::fromUtf16` expects when no length is given.
struct IconLook {
    const char* name;
    double r, g, b;
    const char16_t* mark;
};
// A picture newly named in the manifest needs an entry here, or no file is written for it. The 13
// entries give 26 files.
constexpr IconLook icons[] = {
    {"plugin", 0.12, 0.42, 0.86, u"KV"},      {"category", 0.12, 0.42, 0.86, u"KV"},
    {"scene", 0.18, 0.55, 0.34, u"S"},        {"next", 0.20, 0.38, 0.72, u">"},
    {"prev", 0.20, 0.38, 0.72, u"<"},         {"overlay", 0.55, 0.32, 0.72, u"O"},
    {"stinger", 0.78, 0.48, 0.12, u"!"},      {"record", 0.72, 0.16, 0.18, u"\u25CF"},
    {"recordOn", 0.90, 0.18, 0.20, u"\u25A0"}, {"pause", 0.78, 0.52, 0.12, u"\u275A\u275A"},
    {"pauseOn", 0.22, 0.62, 0.32, u"\u25B6"}, {"stream", 0.72, 0.22, 0.12, u"\u25B6"},
    {"streamOn", 0.90, 0.32, 0.12, u"\u25A0"},
};

std::optional<std::string> writePlain(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may fail only when they are flushed. A file
    // that could not be opened is caught here too, since the stream is then already in a failed
    // state.
    out.close();
    if (!out) return "Could not write " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
}

std::optional<std::string> writeAtomic(const fs::path& path, std::string_view bytes) {
    if (!Paths::writeFileAtomically(path, bytes)) return "Could not write " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
}

} // namespace

fs::path pluginFolder() { return Paths::dataDir() / "StreamDeck" / "Plugins"; }
fs::path bundleFolder() { return pluginFolder() / bundleName; }

bool pluginPresent() {
    std::error_code ec;
    // Tests the manifest alone, the first file that `install` writes; an error from the file
    // system counts as absent.
    return fs::exists(bundleFolder() / "manifest.json", ec);
}

bool streamDeckInstalled() { return false; }

std::string launcher(const std::string& executable) {
    std::string quoted;
    // Inside single quotes the shell takes everything literally except the quote itself, which has
    // to close the text, add an escaped quote and open it again: `/opt/it's` becomes
    // `'/opt/it'\''s'`. `exec` puts the program in the shell's place, under the same process id,
    // and `"$@"` passes the arguments on unsplit after the option.
    for (char c : executable) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "#!/bin/bash\nexec '" + quoted + "' --streamdeck-plugin \"$@\"\n";
}

std::string executablePath() {
    std::error_code ec;
    // Linux's link to the running program; the fixed path serves only when the link cannot be
    // read.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec || self.empty() ? std::string(fallbackExecutable) : self.string();
}

std::optional<std::string> install(const std::string& executable) {
    const fs::path bundle = bundleFolder();
    // The folders come first because the files below go into them, and making them makes the
    // bundle folder as well. Folders that already exist are no error, so an install can run over
    // an earlier one.
    for (const char* folder : {"imgs", "pi"}) {
        std::error_code ec;
        fs::create_directories(bundle / folder, ec);
        if (ec) return "Could not create " + (bundle / folder).string() + ": " + ec.message();
    }
    if (auto failed = writeAtomic(bundle / "manifest.json", manifest().dump(2) + "\n")) return failed;
    if (auto failed = writeAtomic(bundle / "pi" / "scene.html", inspectorPage)) return failed;
    if (auto failed = writeAtomic(bundle / "plugin", launcher(executable))) return failed;
    std::error_code ec;
    // Done after the write, since `Paths` creates files as 0600 and a script needs the execute bit
    // to be started. `replace` sets exactly 0755, whatever the mode was before.
    fs::permissions(bundle / "plugin", fs::perms(0755), fs::perm_options::replace, ec);
    if (ec) return "Could not make " + (bundle / "plugin").string() + " runnable: " + ec.message();
    for (const IconLook& look : icons) {
        const QColor color = QColor::fromRgbF(float(look.r), float(look.g), float(look.b));
        const QString mark = QString::fromUtf16(look.mark);
        for (const auto& [size, suffix] : {std::pair {72, ".png"}, std::pair {144, "@2x.png"}}) {
            const QByteArray png = StreamDeckKeyArt::icon(size, color, mark);
            // The view borrows the bytes of `png`, which lives until the end of this pass. The
            // length is given because PNG data contains zero bytes, where a plain C string would
            // end.
            if (auto failed = writePlain(bundle / "imgs" / (std::string(look.name) + suffix), std::string_view(png.constData(), static_cast<std::size_t>(png.size()))))
                return failed;
        }
    }
    return std::nullopt;
}

} // namespace korvessa::StreamDeckInstall
