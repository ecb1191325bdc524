#pragma once
// The words heard while a recording runs, on the recording's own timeline, and the SubRip files
// written from them beside the movie.

#include "KorvessaCore/Captions/SpeechRecogniser.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class UserDefaults;

struct CaptionCue {
    double start = 0;
    double end = 0;
    std::string text;
    bool operator==(const CaptionCue&) const = default;
};

class CaptionTranscript {
public:
    // Groups timed words into cues (`base`: the recording-clock time of the task's first
    // sample). Words of a session other than the current one are dropped. Any thread.
    void commit(const std::vector<SpeechWord>& words, int session, double base);
    // One cue taken out whole (untimed words), kept only for the current session; a negative
    // start counts as 0.
    void append(CaptionCue cue, int session);
    // The cues sorted by start; the transcript is emptied and a new session begins.
    std::vector<CaptionCue> finish();
    // A new recording: no cues, a new session.
    void reset();
    // The recording clock in seconds on the movie's timeline; none between recordings and
    // while paused.
    void setClock(std::function<double()> clock);
    std::function<double()> clock() const;
    int currentSession() const;

private:
    mutable std::mutex mutex_;
    std::function<double()> clock_;
    std::vector<CaptionCue> cues_;
    int session_ = 0;
};

namespace CaptionFiles {

// "korvessa.captions.srt": write subtitle files after a recording (true when absent).
bool enabled(const UserDefaults& defaults);
// "korvessa.captions.srtLanguages": the further languages of the files.
std::vector<std::string> languages(const UserDefaults& defaults);

// Each cue lingers 0.4 s and lasts at least 1.2 s, then ends 50 ms before the next (never
// below 0.3 s).
std::vector<CaptionCue> trimmed(std::vector<CaptionCue> cues);
std::string stamp(double seconds);
std::string srt(const std::vector<CaptionCue>& cues);

// Translates one line to a language, or none when it cannot.
using LineTranslator = std::function<std::optional<std::string>(const std::string& line)>;
// The translator from the spoken code to a language; none when the pair is not installed.
using TranslatorFor = std::function<std::optional<LineTranslator>(const std::string& from, const std::string& to)>;

// Writes <stem>.<spoken code>.srt beside `movie` and a translated copy for each further
// language whose pair is installed; each file is replaced atomically. Blocks while
// translating: call it off the main thread. Gives the number of files written (0 without cues).
int write(const std::vector<CaptionCue>& cues, const std::filesystem::path& movie, const std::string& spoken,
          const std::vector<std::string>& furtherLanguages, const TranslatorFor& translators = {});

} // namespace CaptionFiles

} // namespace korvessa
