/*
 * Translates lines through a chain of child processes that stays alive between calls. A language
 * pair is first matched to an installed mode through a list cached for the whole process; the
 * mode's stages are then spawned in order, each reading its predecessor's output. A line goes into
 * the first stage and its answer comes out of the last, with a null byte marking the end of both.
 * One lock guards the cached list, and each pipeline has its own, so that a single line is under
 * way in it at a time.
 */
#include "KorvessaCore/Captions/ApertiumPair.hpp"

#include "Platform/ChildProcess.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <sstream>

namespace korvessa {

namespace {

constexpr const char* modesFolder = "/usr/share/apertium/modes";

// Splits one stage of a mode file into its arguments: single-quoted words keep their spaces.
std::vector<std::string> words(const std::string& stage) {
    std::vector<std::string> out;
    std::string word;
    // `any` records that a word has begun, even an empty one, so '' still yields an empty argument
    // while a run of blanks yields none.
    bool quoted = false, any = false;
    for (char c : stage) {
        if (c == '\'') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (any) out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) out.push_back(word);
    return out;
}

// Characters that carry meaning in Apertium's stream format are escaped; line breaks and nulls
// would end the line early.
std::string streamText(const std::string& line) {
    std::string out;
    for (char c : line) {
        if (c == '\0' || c == '\n' || c == '\r') c = ' ';
        // This runs after the replacement above, so a line break becomes a plain blank; "a*b"
        // becomes "a\*b".
        if (std::string_view("^$@[]{}<>/\\*").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    return text.substr(start);
}

} // namespace

std::string ApertiumPair::threeLetter(const std::string& code) {
    static const std::map<std::string, std::string> codes {{"en", "eng"}, {"es", "spa"}, {"tr", "tur"},
                                                           {"de", "deu"}, {"fr", "fra"}, {"ar", "ara"}};
    const auto it = codes.find(code);
    return it == codes.end() ? std::string() : it->second;
}

namespace {

std::mutex pairsLock;
// No value means the list has not been asked for; an empty list means it was, and nothing was
// found or the command failed.
std::optional<std::vector<std::string>> knownPairs;  // guarded by pairsLock

// The mode of an installed pair: newer pairs name it with three-letter codes, older ones with two.
std::string modeName(const std::string& from, const std::string& to) {
    const std::string a = ApertiumPair::threeLetter(from), b = ApertiumPair::threeLetter(to);
    // Both languages must be in the code table, even when only the two-letter mode name would
    // match. For "es" to "fr" the search tries "spa-fra", then "es-fr".
    if (a.empty() || b.empty() || a == b) return {};
    const auto pairs = ApertiumPair::installedPairs();
    for (const std::string& mode : {a + "-" + b, from + "-" + to})
        if (std::find(pairs.begin(), pairs.end(), mode) != pairs.end()) return mode;
    return {};
}

} // namespace

std::vector<std::string> ApertiumPair::installedPairs() {
    {
        std::lock_guard lock(pairsLock);
        if (knownPairs) return *knownPairs;
    }
    std::vector<std::string> found;
    // The command runs with the lock released, so other threads are not held up by it. Two threads
    // may therefore both run it; the list stored first wins and both return that one.
    const auto result = ChildProcess::run({"apertium", "-l"}, {}, std::chrono::seconds(20));
    if (result && result->status == 0) {
        std::istringstream in(result->out);
        for (std::string name; in >> name;) found.push_back(name);
    }
    std::lock_guard lock(pairsLock);
    // A failed run stores an empty list too, so the command is not repeated until rescan.
    if (!knownPairs) knownPairs = found;
    return *knownPairs;
}

void ApertiumPair::rescan() {
    std::lock_guard lock(pairsLock);
    knownPairs.reset();
}

// May run the listing command when no list is cached, so the first call can be slow.
bool ApertiumPair::installed(const std::string& from, const std::string& to) { return !modeName(from, to).empty(); }

std::optional<std::string> ApertiumPair::package(const std::string& from, const std::string& to) {
    // Debian's pairs among the studio's languages; a package holds both directions.
    static const std::map<std::pair<std::string, std::string>, std::string> packages {
        {{"en", "es"}, "apertium-eng-spa"}, {{"es", "fr"}, "apertium-fr-es"}};
    // The two codes are put in alphabetical order for the lookup, so ("fr", "es") finds the ("es",
    // "fr") entry. New keys in the table must be written in that order.
    const auto it = packages.find(from < to ? std::pair(from, to) : std::pair(to, from));
    if (it == packages.end()) return std::nullopt;
    return it->second;
}

std::unique_ptr<ApertiumPair> ApertiumPair::open(const std::string& from, const std::string& to) {
    const std::string name = modeName(from, to);
    if (name.empty()) return nullptr;
    const std::string mode = std::string(modesFolder) + "/" + name + ".mode";
    // The pair's pipeline with null-flush on every stage, as the installed tools describe it.
    const auto described = ChildProcess::run({"apertium-wblank-mode", "-z", mode}, {}, std::chrono::seconds(20));
    if (!described || described->status != 0) return nullptr;
    std::vector<std::vector<std::string>> stages;
    std::istringstream in(described->out);
    for (std::string stage; std::getline(in, stage, '|');) {
        std::vector<std::string> arguments;
        for (std::string& word : words(stage)) {
            // $1: generation without unknown-word marks; $2: the tagger's default mode.
            if (word == "$1") arguments.push_back("-n");
            else if (word != "$2") arguments.push_back(std::move(word));
        }
        // A stage left without arguments names no program to start, so it is dropped.
        if (!arguments.empty()) stages.push_back(std::move(arguments));
    }
    if (stages.empty()) return nullptr;

    std::unique_ptr<ApertiumPair> pair(new ApertiumPair());
    int previous = -1;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        ChildProcess::Options options;
        options.arguments = stages[i];
        // Only the first stage gets an input pipe from here; later ones receive the previous
        // stage's output descriptor as their standard input.
        options.pipeStdin = i == 0;
        options.pipeStdout = true;
        options.pipeStderr = false;
        if (i > 0) options.passDescriptors = {{previous, STDIN_FILENO}};
        auto started = ChildProcess::spawn(options);
        // Returning here destroys the pair, whose destructor stops the stages already started.
        if (!started) return nullptr;
        auto stage = std::move(*started);
        if (i == 0) pair->input_ = stage->stdinFd();
        previous = stage->stdoutFd();
        pair->stages_.push_back(std::move(stage));
    }
    pair->output_ = previous;
    return pair;
}

ApertiumPair::~ApertiumPair() {
    std::lock_guard lock(mutex_);
    close();
}

// Call with mutex_ held. The descriptors belong to the stages, so they are reset along with them,
// and the negative input_ makes later translate calls return none at once.
void ApertiumPair::close() {
    for (auto& stage : stages_) stage->stop(std::chrono::milliseconds(500));
    stages_.clear();
    input_ = output_ = -1;
}

std::optional<std::string> ApertiumPair::translate(const std::string& line, std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    if (input_ < 0) return std::nullopt;
    // The bilingual stage answers a null only after a blank, so each line ends with one.
    const std::string message = streamText(line) + "\n" + std::string(1, '\0');
    // The clock starts before the write, so time spent sending is taken from the wait for the
    // answer.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (std::size_t sent = 0; sent < message.size();) {
        const ssize_t n = ::write(input_, message.data() + sent, message.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close();
            return std::nullopt;
        }
        // A write may take only part of the message, so the loop goes on from the first unsent
        // byte.
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    // An answer may arrive in several reads and is complete once its last byte is the null.
    // Checking just the last byte suffices because the lock lets no second line in before this
    // answer is read.
    while (answer.empty() || answer.back() != '\0') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd descriptor {output_, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&descriptor, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        const ssize_t n = ready > 0 ? ::read(output_, buffer, sizeof buffer) : -1;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The pipeline is given up as a whole, because an answer arriving late would otherwise
            // be read as the translation of the next line.
            close();
            return std::nullopt;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    answer.pop_back();
    return trimmed(answer);
}

} // namespace korvessa
