/*
 * Keeps user shader texts as files in one folder per kind and serves them by file name through two
 * maps under lock_: loaded texts and check verdicts. A text meant for drawing goes through
 * liveSource(), which loads it by source() and then asks the check callback once per name.
 * install() and remove() change the disk first, then the maps, and post the store's notification
 * after the lock is released. Separately, compiler logs are reduced to the lines an author can act
 * on, and each kind of shader has a prompt text that states its rules.
 */
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"

#include <QString>
#include <QUtf8StringView>
#include <QUuid>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"

namespace korvessa {

namespace {

constexpr std::string_view kExtension = ".glsl";

bool endsWith(std::string_view text, std::string_view tail) {
    // The length test has to come first: with a shorter text the subtraction would wrap round and
    // substr would throw.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The views point into `text`, which must outlive them. CR and LF each end a line, so "a\r\nb\n"
// gives "a", "" and "b"; blank lines at the end are dropped and an empty text gives no lines.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        if (end == text.size()) break;
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// "0:12(5): error: x" -> {12, 5, "error: x"}.
struct MesaLine {
    int line = 0, column = 0;
    std::string_view rest;
};
// Splits a message on its first colon, which must follow digits only, and then on the parentheses.
// A log of another form, such as "0(12) : error", yields nothing, and callers treat that as a line
// without a position.
std::optional<MesaLine> parseMesa(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    std::size_t open = text.find('(', colon);
    std::size_t close = text.find(')', open == std::string_view::npos ? colon : open);
    if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
    if (close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    MesaLine parsed;
    auto a = std::from_chars(text.data() + colon + 1, text.data() + open, parsed.line);
    auto b = std::from_chars(text.data() + open + 1, text.data() + close, parsed.column);
    // Both numbers must fill their whole field, so "0:12 (5): x" is refused for the space. A minus
    // sign would pass here; userErrorLines() sorts out line numbers below 1.
    if (a.ec != std::errc() || a.ptr != text.data() + open || b.ec != std::errc() || b.ptr != text.data() + close)
        return std::nullopt;
    // The colon at close + 1 was checked above, so close + 2 is at most the text's size and substr
    // cannot throw.
    parsed.rest = text.substr(close + 2);
    while (!parsed.rest.empty() && parsed.rest.front() == ' ') parsed.rest.remove_prefix(1);
    return parsed;
}

// The file browser's order: case-insensitive, runs of digits compared by value ("9" < "10").
bool naturalLess(const std::string& a, const std::string& b) {
    // Folded copies are used for the comparison only; the titles themselves keep their case.
    const QString x = QString::fromStdString(a).toCaseFolded(), y = QString::fromStdString(b).toCaseFolded();
    qsizetype i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (x[i].isDigit() && y[j].isDigit()) {
            qsizetype i2 = i, j2 = j;
            while (i2 < x.size() && x[i2].isDigit()) ++i2;
            while (j2 < y.size() && y[j2].isDigit()) ++j2;
            QString u = x.mid(i, i2 - i), v = y.mid(j, j2 - j);
            while (u.size() > 1 && u.front() == '0') u.remove(0, 1);
            while (v.size() > 1 && v.front() == '0') v.remove(0, 1);
            // With leading zeros gone, the longer run is the larger number: "09" against "10"
            // becomes "9" against "10" and sorts first. Comparing strings rather than converting
            // them means that a very long run of digits cannot overflow.
            if (u.size() != v.size()) return u.size() < v.size();
            if (const int c = QString::compare(u, v); c != 0) return c < 0;
            // Runs of equal value may differ in length, as "007" and "7" do, so each index skips
            // its own run.
            i = i2;
            j = j2;
            continue;
        }
        if (x[i] != y[j]) return QString::localeAwareCompare(QString(x[i]), QString(y[j])) < 0;
        ++i;
        ++j;
    }
    // One text is used up, and the one with less left goes first: "Wave" before "Wave 2". "Wave
    // 07" and "Wave 7" are both used up and neither is less, so a stable sort leaves them as they
    // were.
    return x.size() - i < y.size() - j;
}

} // namespace

std::optional<std::string> ShowCustomShaderStore::readFile(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // Refuses a large file before any of it is read. The limit is exclusive: a file of exactly
    // kMaxBytes is turned down.
    if (error || size >= kMaxBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    std::string source = text.str();
    if (!in.good() && !in.eof()) return std::nullopt;
    // Checked again on what was really read, because the file may have grown since its size was
    // asked.
    if (source.size() >= kMaxBytes) return std::nullopt;
    // Whole-text check: a decoder fed the text at once keeps a cut sequence at its end as
    // state, not as an error.
    if (!QUtf8StringView(source.data(), static_cast<qsizetype>(source.size())).isValidUtf8()) return std::nullopt;
    return source;
}

std::string userErrorLines(std::string_view log, int wrapperLine, std::string_view contract) {
    std::vector<std::string> kept;
    std::vector<std::string> wrapper;  // what the wrapper's lines say, without their numbers
    bool anyError = false;
    for (std::string_view line : splitLines(log)) {
        if (kept.size() == 12) break;
        if (line.find("error") == std::string_view::npos) continue;
        // Set before parsing, so that errors without a position, such as a linker's, still count
        // when the contract message is chosen.
        anyError = true;
        auto parsed = parseMesa(line);
        if (!parsed) continue;
        if (parsed->line < 1 || parsed->line >= wrapperLine) {
            if (wrapper.size() < 3) wrapper.emplace_back(parsed->rest);
            continue;
        }
        kept.push_back("line " + std::to_string(parsed->line) + ":" + std::to_string(parsed->column) + ": " +
                       std::string(parsed->rest));
    }
    // Reached when no error lies in the user's lines. Errors in the wrapper are enough by
    // themselves; errors without a position count only if the caller named a contract.
    if (kept.empty() && (!wrapper.empty() || (anyError && !contract.empty()))) {
        // The user's lines compiled but the code around them did not: the file does not give
        // what it must, and the wrapper's own line numbers mean nothing to its author.
        kept.push_back(L10n::t("shader.contract", std::string(contract)));
        for (auto& line : wrapper) kept.push_back(std::move(line));
        // Moving the strings out did not change the vector's size, so this still tells whether the
        // wrapper had errors. If not, up to three errors without a position follow the contract
        // line, which already counts as one of the four.
        if (wrapper.empty())
            for (std::string_view line : splitLines(log))
                if (line.find("error") != std::string_view::npos && !parseMesa(line) && kept.size() < 4) kept.emplace_back(line);
    }
    // Nothing usable was found, for example a log without the word "error", or errors without a
    // position and no contract. The first 12 lines are passed on as they stand, so a log with text
    // in it never comes back empty.
    if (kept.empty()) {
        for (std::string_view line : splitLines(log)) {
            if (kept.size() == 12) break;
            kept.emplace_back(line);
        }
    }
    std::string out;
    for (const auto& line : kept) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

ShowCustomShaderStore::ShowCustomShaderStore(std::string folderName, std::string fallbackTitle, std::string didChange)
    : folderName_(std::move(folderName)), fallbackTitle_(std::move(fallbackTitle)), didChange_(std::move(didChange)) {}

// Falls back to the system's temporary directory when there is no data directory, so callers
// always have a path to build on.
std::filesystem::path ShowCustomShaderStore::graphicsFolder() {
    auto data = Paths::dataDir();
    if (data.empty()) data = std::filesystem::temp_directory_path();
    return data / "Graphics";
}

// Asks for the directory to be created on every call, reads included, so listing a store that was
// never used finds an empty folder.
std::filesystem::path ShowCustomShaderStore::folder() const {
    auto path = graphicsFolder() / folderName_;
    Paths::ensureDirectory(path);
    return path;
}

// Cuts the extension and then the last "__" with all that follows: "My__Wave__3FA2C1.glsl" gives
// "My__Wave". A file put there by hand without "__" keeps its whole stem, and a name shorter than
// the extension gives an empty title.
std::string ShowCustomShaderStore::titleOf(std::string_view file) {
    std::string_view rest = file.substr(0, file.size() >= kExtension.size() ? file.size() - kExtension.size() : 0);
    const auto cut = rest.rfind("__");
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    return std::string(rest);
}

std::vector<ShowCustomShader> ShowCustomShaderStore::all() const {
    std::vector<ShowCustomShader> list;
    std::error_code error;
    // If the folder cannot be opened, the error code form yields an end iterator and the list
    // stays empty.
    for (const auto& item : std::filesystem::directory_iterator(folder(), error)) {
        const std::string name = item.path().filename().string();
        if (endsWith(name, kExtension)) list.push_back({name, titleOf(name)});
    }
    // Only titles are compared. Files of equal title keep the order in which the directory listed
    // them.
    std::stable_sort(list.begin(), list.end(), [](const ShowCustomShader& a, const ShowCustomShader& b) {
        return naturalLess(a.title, b.title);
    });
    return list;
}

// Once a text is loaded it is answered from memory, so a later edit of the file on disk is not
// picked up here. Failures are not remembered: a file that was missing is looked for again at the
// next call.
std::optional<std::string> ShowCustomShaderStore::source(const std::string& name) {
    {
        std::lock_guard guard(lock_);
        if (auto found = sources_.find(name); found != sources_.end()) return found->second;
    }
    // A name that fails this test never reaches the disk.
    if (!Paths::isBareFileName(name)) return std::nullopt;
    std::string text;
    if (!Paths::readFile(folder() / name, text, kMaxBytes)) return std::nullopt;
    std::lock_guard guard(lock_);
    // The lock was free during the read, so another thread may have stored the same name
    // meanwhile. emplace then keeps the earlier text, and both callers return the same one.
    return sources_.emplace(name, std::move(text)).first->second;
}

// Gives the text only if it passed the check. Verdicts are kept by name, failures too, so a
// refused shader is not checked again until install() or remove() changes its entry.
std::optional<std::string> ShowCustomShaderStore::liveSource(const std::string& name) {
    auto text = source(name);
    if (!text || text->size() >= kMaxBytes) return std::nullopt;
    {
        std::lock_guard guard(lock_);
        if (auto found = checked_.find(name); found != checked_.end())
            return found->second ? text : std::nullopt;
    }
    // No verdict is stored without a callback, so the same name can still be checked once one is
    // set.
    if (!check) return std::nullopt;
    // Runs without the lock, so a slow check does not hold up other threads at the maps. Two
    // threads that ask for the same new name at once may both run it; each then writes its own
    // verdict.
    const bool passed = check(*text);
    std::lock_guard guard(lock_);
    checked_[name] = passed;
    return passed ? text : std::nullopt;
}

// Stores a text as a new file and never replaces a shader of the same title. Returns nothing if
// the file could not be written; in that case the maps are untouched and no notification is
// posted.
std::optional<ShowCustomShader> ShowCustomShaderStore::install(const std::string& source, const std::string& name) {
    std::string clean;
    // Separators become dashes, so "Sun/Sea" turns into "Sun-Sea" and the title stays a single
    // part of a path.
    for (char c : name) clean += (c == '/' || c == ':' || c == '\\') ? '-' : c;
    std::string title = clean;
    if (!clean.empty()) {
        std::set<std::string> titles;
        for (const auto& shader : all()) titles.insert(shader.title);
        // Numbers start at 2: with "Sun" and "Sun 2" present, the new title is "Sun 3".
        // titles.count() compares exactly, so "sun" does not clash with "Sun".
        for (int n = 2; titles.count(title); ++n) title = clean + " " + std::to_string(n);
    } else {
        title = fallbackTitle_;
    }
    // The first six hexadecimal digits of a fresh UUID tell files apart when their titles are
    // equal, as with the fallback title, which is not numbered. titleOf() removes the tag again.
    const std::string tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper().toStdString();
    const std::string file = title + "__" + tag + std::string(kExtension);
    if (!Paths::isBareFileName(file) || !Paths::writeFileAtomically(folder() / file, source)) return std::nullopt;
    {
        // Filled only after the write succeeded, so memory does not offer a shader that is not on
        // disk. The first use then needs neither a read nor a check.
        std::lock_guard guard(lock_);
        sources_[file] = source;
        checked_[file] = true;  // the editor tested it before installing
    }
    NotificationCenter::defaultCenter().post(didChange_);
    return ShowCustomShader {file, titleOf(file)};
}

// A failed deletion is not reported. The map entries are dropped and the notification goes out
// even if the name was refused or the file was already gone, so observers should list the store
// afresh.
void ShowCustomShaderStore::remove(const std::string& name) {
    if (name.find('/') == std::string::npos && Paths::isBareFileName(name)) {
        std::error_code error;
        // The file goes before the map entries: the other way round, a source() call in between
        // would load the text from disk again.
        std::filesystem::remove(folder() / name, error);
    }
    {
        std::lock_guard guard(lock_);
        sources_.erase(name);
        checked_.erase(name);
    }
    // Posted outside the guarded block, so an observer that calls back into the store finds lock_
    // free.
    NotificationCenter::defaultCenter().post(didChange_);
}

// ---- Backgrounds ------------------------------------------------------------------------------

ShowCustomShaders::ShowCustomShaders()
    : ShowCustomShaderStore("Shaders", "Shader", "KorvessaCustomShadersChanged") {}

ShowCustomShaders& ShowCustomShaders::shared() {
    // Initialised once even if several threads arrive together. As the object is not destroyed at
    // exit, code that runs late in shutdown can still use it.
    static ShowCustomShaders* store = new ShowCustomShaders();  // kept for the process
    return *store;
}

// The number must stay equal to kCustomWrapperLine in MotionShaders.hpp, which numbers the
// wrapper's lines. If they drift apart, wrapper errors are shown as the user's, or the reverse.
// kEntryPoint is the contract named when the user's lines have no error but the program does not
// build.
std::string ShowCustomShaders::compilerLines(std::string_view log) {
    // The user's file starts at line 1; the wrapper follows from line 100000 on.
    return userErrorLines(log, 100000, kEntryPoint);
}

// A localised request comes first, then fixed English rules. The signature, helper names and
// limits in the text have to follow the shader code: after a change there, files written to the
// old rules would no longer compile or pass. The raw string ends at the first closing parenthesis
// directly followed by a double quote, so the text must not contain that pair.
std::string ShowCustomShaders::aiPrompt() {
    return L10n::t("shader.prompt.ask") + "\n\n" + R"(You are writing a background shader for Korvessa, a live-broadcast app. The background sits behind camera and slide windows for a whole show, so it must be calm, smooth and cheap.

OUTPUT
- Reply with one GLSL code block holding the whole file and nothing after it. Start the file with a one-line comment naming the background.

LANGUAGE AND ENTRY POINT (GLSL 4.50 core, not Metal, HLSL or Shadertoy)
- The file must define exactly this function, with this exact name and signature:
  vec3 korvessa_custom(vec2 uv, float time, float aspect,
                       vec3 c1, vec3 c2, vec3 c3,
                       float intensity, float pulse)
- Helpers and const values may precede it; every helper name starts with my_.
- No #version line, no main(), no in/out/uniform/buffer declarations, no textures or samplers, no global variables that are not const.
- No names starting with m_ or korvessa_ except calls of the listed helpers. Float literals (1.0, not 1).
- No texture or iChannel calls, no fragCoord, iResolution or iTime.

INPUTS
- uv: 0...1 across the frame, origin at the BOTTOM-LEFT, y points up.
- aspect: width / height (about 1.78 for 16:9). For round shapes use vec2 p = vec2(uv.x * aspect, uv.y).
- time: seconds, keeps growing (wraps after 6 hours). Only feed it into smooth functions (sin, cos, noise); never fract(time) or step(time) in a way that jumps.
- c1, c2, c3: the operator's three colours (0...1 RGB). Build the palette from them so the colour pickers and palette chips work. You may add small amounts of white or black for highlights and depth.
- intensity: 0...1 slider, default 0.25. Scale the speed and amount of motion with it; 0 should be nearly still.
- pulse: 0...1, rises while someone speaks. Use it subtly (e.g. +10% glow), or ignore it; the app already brightens the picture slightly with the voice.

RETURN VALUE
- vec3 RGB in 0...1. Do not return alpha; the app applies the opacity slider, dithering and clamping.

LOOK (it runs behind people on camera for an hour)
- Slow and soft: features take several seconds to cross the screen at intensity 0.25.
- No flashing faster than about once per second, no hard cuts, no visible loop seam.
- Medium-to-low contrast, no large pure-white or saturated full-screen areas; optionally darker towards the edges.

PERFORMANCE BUDGET (checked on import: one 1080p frame must not take longer than the built-in backgrounds)
- At most about 64 loop iterations per pixel in total, no nested loops over large counts.
- No ray marching with more than 48 steps; at most 2 calls of m_fbm per pixel.
- Prefer analytic shapes, sin, cos and value noise.

HELPERS ALREADY AVAILABLE (call them, do not redefine them)
- float m_hash(vec2 p): random 0...1 per point
- vec2 m_hash2(vec2 p): two random values 0...1
- float m_noise(vec2 p): smooth value noise 0...1
- float m_fbm(vec2 p): 4-octave fractal noise 0...1
- vec3 m_base(vec2 uv, vec3 a, vec3 b, float angle): soft linear gradient from a to b
- float m_disc(vec2 p, vec2 centre, float radius, float softness): soft disc mask 0...1

WORKING EXAMPLE
```glsl
// Korvessa background shader. uv runs 0...1 from the bottom-left corner;
// time is in seconds; c1, c2, c3 are the picker colours; intensity is the slider;
// pulse rises while someone speaks. Helpers: m_hash, m_hash2, m_noise, m_fbm.
vec3 korvessa_custom(vec2 uv, float time, float aspect,
                     vec3 c1, vec3 c2, vec3 c3,
                     float intensity, float pulse) {
    vec2 p = vec2(uv.x * aspect, uv.y);
    float t = time * (0.1 + 0.4 * intensity);
    float wave = 0.5 + 0.5 * sin(3.0 * p.x + t + 2.0 * m_fbm(1.5 * p + 0.2 * t));
    return mix(mix(c1, c2, uv.y), c3, 0.6 * wave);
}
```
)";
}

// ---- Transitions ------------------------------------------------------------------------------

ShowCustomTransitions::ShowCustomTransitions()
    : ShowCustomShaderStore("TransitionShaders", "Transition", "KorvessaCustomTransitionsChanged") {}

ShowCustomTransitions& ShowCustomTransitions::shared() {
    static ShowCustomTransitions* store = new ShowCustomTransitions();  // kept for the process
    return *store;
}

// Built like the background prompt, but for vec4 transition(vec2 uv) and the names a transition
// may read. Its example keeps the stated end rule for the blend: at progress 0 the edge is at most
// 0, and at progress 1 a 16:9 corner lies about 1.02 from the centre, so the edge is still about
// 0.18, beyond the 0.05 where reveal reaches 1.
std::string ShowCustomTransitions::aiPrompt() {
    return L10n::t("transition.prompt.ask") + "\n\n" + R"(You are writing a scene transition for Korvessa, a live-broadcast app. The transition plays once for about a second when the operator switches scene: it blends the picture being left with the new scene.

OUTPUT
- Reply with one GLSL code block holding the whole file and nothing after it. Start the file with a one-line comment naming the transition.

LANGUAGE (GLSL 4.50 core, not Metal, HLSL or Shadertoy; the format is the one of the open gl-transitions collection)
- The file defines exactly vec4 transition(vec2 uv).
- Helpers and top-level const values may precede it; they may call getFromColor and getToColor and use progress, ratio, tint and seed, and their names start with my_.
- No #version line, no main(), no in/out/uniform/buffer declarations, no textures or samplers, no global variables that are not const.
- Types float, vec2, vec3, vec4, int, bool, mat2. Float literals (1.0, not 1).
- atan(y, x), fract, mix, smoothstep, clamp and mod are GLSL's own. Loops need a constant upper bound.

AVAILABLE (read only)
- getFromColor(vec2 uv): the picture being left, uv 0...1 with the origin at the bottom-left and y up, clamped at the edges.
- getToColor(vec2 uv): the new scene, in the same coordinates.
- progress (also p): 0 at the start, 1 at the end.
- ratio: width / height (about 1.78); use (uv - 0.5) * vec2(ratio, 1.0) for round shapes.
- tint: the operator's colour as 0...1 RGB, for glows and edges.
- seed: changes at every play.

RETURN VALUE
- vec4 colour; only rgb is used (alpha is ignored). progress 0 must look exactly like getFromColor and progress 1 exactly like getToColor, or the cut will visibly jump.

LOOK
- Smooth, lasting about one second; flashes are allowed but nothing faster than a few per second.
- Edges, glows and distortions that follow the motion rather than plain cross-fades.

PERFORMANCE BUDGET (checked on import: one 1080p frame must not take longer than the built-in transitions)
- At most about 64 texture reads per pixel in total (blurs: 16 to 24 taps along one direction, not a 2D kernel).
- No loops of more than 32 iterations.

WORKING EXAMPLE
```glsl
// Korvessa transition. uv runs 0...1 from the bottom-left corner.
// getFromColor(uv) is the scene being left, getToColor(uv) the new one.
// progress runs 0...1; ratio is width / height; tint is the picker colour; seed changes per play.
vec4 transition(vec2 uv) {
    vec2 centred = (uv - 0.5) * vec2(ratio, 1.0);
    float edge = 1.2 * progress - length(centred);
    float reveal = smoothstep(-0.05, 0.05, edge);
    vec4 glow = vec4(tint, 1.0) * (1.0 - abs(12.0 * edge)) * step(abs(edge), 0.08);
    return mix(getFromColor(uv), getToColor(uv), reveal) + 0.6 * glow;
}
```
)";
}

} // namespace korvessa
