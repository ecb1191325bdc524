#pragma once
// The one translated line of the sound the studio plays, with how long it stays: longer lines
// stay longer (0.45 s a word, 3 to 9 s). The subtitle strip shows it, and the program picture
// may carry it too. Also the subtitle settings.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace korvessa {

class UserDefaults;

class PlaybackSubtitles {
public:
    static PlaybackSubtitles& shared();
    // `clock` gives host seconds; `defaults` the settings (the standard ones when null).
    explicit PlaybackSubtitles(std::function<double()> clock = {}, UserDefaults* defaults = nullptr);

    // Posted on the main thread after every `show`, with the line as userInfo "text".
    static constexpr const char* didTranslate = "korvessa.playback.subtitle";
    static constexpr const char* enabledKey = "korvessa.translate.subtitles";
    static constexpr const char* inCameraKey = "korvessa.translate.subtitles.camera";
    static constexpr const char* languageKey = "korvessa.translate.subtitles.language";
    static constexpr const char* offsetKey = "korvessa.translate.subtitles.offset";

    // How long a line stays: words are what single spaces separate.
    static double holdSeconds(const std::string& text);

    // Any thread.
    void show(const std::string& text);
    std::optional<std::string> current() const;
    void clear();

    bool enabled() const;
    // Never while the strip is off.
    bool inCamera() const;
    // The subtitles' language; none means the desk's own target language.
    std::optional<std::string> language() const;
    void setLanguage(const std::optional<std::string>& code);
    // The strip's centre from the main window's horizontal middle and bottom edge, stored as
    // "{x, y}"; (0, 110) when never stored, (0, 0) when the stored text is not a point.
    std::pair<double, double> offset() const;
    void setOffset(std::pair<double, double> offset);
    static std::pair<double, double> parsePoint(const std::string& text);

private:
    double now() const;
    UserDefaults& defaults() const;

    std::function<double()> clock_;
    UserDefaults* defaults_;
    mutable std::mutex lock_;
    std::string text_;
    double until_ = 0;
};

} // namespace korvessa
