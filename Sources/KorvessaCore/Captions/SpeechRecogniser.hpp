#pragma once
// Speech to text on this machine. A recogniser runs tasks one after another; each task takes
// the microphone's voice and reports partial lines while it listens and a final line with word
// times when the utterance ends (or its audio was ended).

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

struct SpeechWord {
    std::string text;
    double start = 0;     // seconds from the task's first sample
    double duration = 0;  // 0 while the word is not timed
    bool operator==(const SpeechWord&) const = default;
};

struct SpeechResult {
    std::string text;
    std::vector<SpeechWord> words;  // timed words; empty for partial results
    bool final = false;
};

class RecognitionTask {
public:
    virtual ~RecognitionTask() = default;
    // Audio thread: copies the block into the task's ring (no lock, no allocation). A block
    // that does not fit, or whose rate differs from the task's first block, is dropped (false).
    virtual bool append(std::span<const float> samples, double rate) = 0;
    // No more audio: what was appended is still decoded and the final result follows.
    virtual void endAudio() = 0;
    // Ends at once; nothing more is reported.
    virtual void cancel() = 0;
};

class SpeechRecogniser {
public:
    // A result, or none with `error` set when the task failed. Called on the recogniser's own
    // thread; after a final result or an error the task reports nothing more.
    using Handler = std::function<void(const std::optional<SpeechResult>& result, bool error)>;

    virtual ~SpeechRecogniser() = default;
    virtual std::shared_ptr<RecognitionTask> startTask(Handler handler) = 0;

    // The recogniser for a locale identifier ("en-US"); none when this machine has no model
    // for it.
    static std::shared_ptr<SpeechRecogniser> make(const std::string& locale);
    // This machine has a model for the locale; cheap, nothing is loaded.
    static bool available(const std::string& locale);
};

} // namespace korvessa
