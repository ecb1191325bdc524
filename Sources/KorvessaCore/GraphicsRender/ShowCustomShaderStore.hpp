#pragma once
// The operator's own shader files: user backgrounds (ShowCustomShaders, folder "Shaders") and
// user transitions (ShowCustomTransitions, folder "TransitionShaders"), both inside the graphics
// folder. The folder's content is the whole state. File names are the title, "__", a six-digit
// tag and ".glsl"; a file placed in the folder by hand keeps its plain name as its title.
//
// Thread contract: all(), install() and remove() run on the main thread; source() and
// liveSource() on any thread but a render queue (they read the file, never under the lock).

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

struct ShowCustomShader {
    std::string file;   // the identity everywhere: background customShader, "custom:" styles
    std::string title;
    bool operator==(const ShowCustomShader&) const = default;
};

class ShowCustomShaderStore {
public:
    // Texts at or above this size are refused by the editor and by liveSource().
    static constexpr std::size_t kMaxBytes = 256000;

    // The graphics folder ("Korvessa/Graphics" in the data folder).
    static std::filesystem::path graphicsFolder();
    std::filesystem::path folder() const;

    // A shader file's text as the editor imports it: none when it cannot be read, reaches
    // kMaxBytes (checked before it is read) or is not UTF-8.
    static std::optional<std::string> readFile(const std::filesystem::path& file);

    std::vector<ShowCustomShader> all() const;
    // The file's text, cached after the first read; none for a name with "/" or a missing file.
    std::optional<std::string> source(const std::string& name);
    // The text for live drawing: as source(), but a file that was not installed through
    // install() is first run through `check` (a child process with a deadline) once; a file
    // that fails it is never handed out. None while unchecked and no check is set.
    std::optional<std::string> liveSource(const std::string& name);
    // Writes a new file (after the editor's test); none when it cannot be written.
    std::optional<ShowCustomShader> install(const std::string& source, const std::string& name);
    void remove(const std::string& name);

    // True when a text may be drawn live. Set by the renderer that owns the wrapper.
    std::function<bool(const std::string& text)> check;

    static std::string titleOf(std::string_view file);
    const std::string& changeNotification() const { return didChange_; }

protected:
    ShowCustomShaderStore(std::string folderName, std::string fallbackTitle, std::string didChange);

private:
    std::string folderName_, fallbackTitle_, didChange_;
    mutable std::mutex lock_;
    std::map<std::string, std::string> sources_;
    std::map<std::string, bool> checked_;   // name -> passed
};

// User backgrounds: "KorvessaCustomShadersChanged".
class ShowCustomShaders : public ShowCustomShaderStore {
public:
    static ShowCustomShaders& shared();
    // The authoring instructions, copied for an assistant.
    static std::string aiPrompt();
    // The user's error lines from a compiler log of a background program (see compilerLines).
    static std::string compilerLines(std::string_view log);
    // What every background file must define.
    static constexpr std::string_view kEntryPoint =
        "vec3 korvessa_custom(vec2 uv, float time, float aspect, vec3 c1, vec3 c2, vec3 c3, float intensity, float pulse)";

private:
    ShowCustomShaders();
};

// User transitions: "KorvessaCustomTransitionsChanged".
class ShowCustomTransitions : public ShowCustomShaderStore {
public:
    static ShowCustomTransitions& shared();
    static std::string aiPrompt();

private:
    ShowCustomTransitions();
};

// Compiler messages of Mesa ("0:12(5): error: ...") reduced to the user's error lines, written
// "line 12:5: error: ...". Lines at or above `wrapperLine` belong to the wrapper and are not the
// user's: when every error lies there (or in the link), the file does not define `contract` as
// it must, which is said instead, with the wrapper's messages but not its line numbers. A log
// without errors is kept as it is (its first 12 lines).
std::string userErrorLines(std::string_view log, int wrapperLine, std::string_view contract);

} // namespace korvessa
