#pragma once
// Translates the live caption line of one language pair. At most one translation is in flight;
// of the lines that arrive meanwhile only the newest is kept, and it is translated next.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvessa {

class CaptionTranslator : public std::enable_shared_from_this<CaptionTranslator> {
public:
    using Deliver = std::function<void(const std::string& line, const std::string& translation)>;
    // One line in, its translation or none out; runs on the translation thread.
    using Engine = std::function<std::optional<std::string>(const std::string& line)>;
    // The engine of a pair, or none when this machine cannot translate it.
    using EngineMaker = std::function<std::optional<Engine>(const std::string& from, const std::string& to)>;

    // Over Apertium unless another engine maker is given.
    static std::shared_ptr<CaptionTranslator> make(std::string from, std::string to, Deliver deliver,
                                                   EngineMaker engines = {});

    // A user-facing message; set before `prepare`. Never called under the translator's lock.
    std::function<void(const std::string&)> onProblem;
    // When no engine can be made: offers the pair's download and calls `done` (any thread) once
    // that is over, installed or not; when the pair cannot be had it says so itself and never
    // calls `done`. Set before `prepare`. Offered once: a pair still missing after its download
    // reports the problem instead, so a declined install is not asked for again and again.
    std::function<void(std::function<void()> done)> offerPack;

    const std::string& from() const { return from_; }
    const std::string& to() const { return to_; }

    // Opens the pair in the background; an unsupported pair reports its problem once.
    void prepare();
    // Any thread: translates the line now, or keeps it as the one waiting.
    void submit(const std::string& line);

    CaptionTranslator(std::string from, std::string to, Deliver deliver, EngineMaker engines);

private:
    const std::string from_, to_;
    const Deliver deliver_;
    const EngineMaker engines_;
    std::mutex mutex_;
    std::optional<Engine> engine_;
    bool busy_ = false;
    bool ready_ = false;
    bool offered_ = false;
    std::optional<std::string> waiting_;
};

} // namespace korvessa
