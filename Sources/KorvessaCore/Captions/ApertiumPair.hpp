#pragma once
// On-device translation of one language pair with Apertium. The pair's installed pipeline
// stays running with null-flush on every stage, so each line costs one write and one read.
// The `apertium` front script is not used for the running pipeline: its text deformatter
// holds input back until the end of the stream, which defeats null-flushing.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class ChildProcess;

class ApertiumPair {
public:
    // Apertium's name of a two-letter code ("en" → "eng"); empty when it has none here.
    static std::string threeLetter(const std::string& code);
    // The installed pairs, as `apertium -l` lists them ("eng-spa", older pairs "fr-es"); asked
    // once, and again after `rescan`.
    static std::vector<std::string> installedPairs();
    static bool installed(const std::string& from, const std::string& to);
    // Forgets the installed pairs, so that a pair installed since is found.
    static void rescan();
    // The distribution's package that carries the pair (both directions); none when there is none.
    static std::optional<std::string> package(const std::string& from, const std::string& to);

    // The running pipeline for an installed pair; none when it is not installed or cannot start.
    static std::unique_ptr<ApertiumPair> open(const std::string& from, const std::string& to);
    ~ApertiumPair();
    ApertiumPair(const ApertiumPair&) = delete;
    ApertiumPair& operator=(const ApertiumPair&) = delete;

    // One line of plain text in, its translation out; none when the pipeline failed or did not
    // answer in time (it is then closed, and later lines get none at once). Any thread; one
    // line at a time.
    std::optional<std::string> translate(const std::string& line,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    ApertiumPair() = default;
    void close();
    std::mutex mutex_;
    std::vector<std::unique_ptr<ChildProcess>> stages_;
    int input_ = -1;   // the first stage's standard input (owned by it)
    int output_ = -1;  // the last stage's standard output (owned by it)
};

} // namespace korvessa
