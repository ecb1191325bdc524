#pragma once
// The lossless cut editor as the recordings window hosts it. The editor module, when it is
// built into the studio, registers a factory at start-up; without one the window shows that
// the editor is not available in this build instead of the editor.

#include <filesystem>
#include <memory>
#include <optional>

class QWidget;

namespace korvessa {

class MoviePlayer;

class CutEditor {
public:
    virtual ~CutEditor() = default;
    // The editor's root view; the window places it in its right pane and owns it from then on.
    virtual QWidget* view() = 0;
    // Loads a movie of one of the editor's formats; other files are ignored.
    virtual void load(const std::filesystem::path& movie) = 0;
    virtual std::optional<std::filesystem::path> videoURL() const = 0;
    virtual bool isPlaying() const = 0;
    virtual void togglePlay() = 0;
    // The editor player's position in seconds, and its pause.
    virtual double currentTime() const = 0;
    virtual void pause() = 0;
};

namespace CutEditorHost {

// Makes the editor, which plays through the window's own player: the studio has one decoder
// per movie.
class Factory {
public:
    virtual ~Factory() = default;
    virtual std::unique_ptr<CutEditor> make(MoviePlayer& player) = 0;
};
// None: no editor is built in.
void setFactory(std::shared_ptr<Factory> factory);
bool available();
// A new editor over `player`, or none when no editor is built in.
std::unique_ptr<CutEditor> make(MoviePlayer& player);

} // namespace CutEditorHost

} // namespace korvessa
