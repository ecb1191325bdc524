/*
 * Runs ffmpeg and ffprobe as child processes and builds a cut export that copies video packets
 * where a range allows it and re-encodes the stretches between a cut and the nearest usable
 * keyframe. Both export entry points clamp their ranges to the measured length, fetch keyframe
 * times if none came in, and meet in exportRanges, which plans pieces, writes them to a work
 * folder, joins them, renders the sound as one track, muxes and validates. The tools are started
 * by run, which splits their output into lines, turns progress lines into fractions and enforces
 * time limits. A shared cancellation token lists the running children under its lock, and failures
 * travel as FFmpegError.
 */
#include "KorvessaCut/FFmpegService.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/FileLock.hpp"

#include <QUuid>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvessa {

namespace fs = std::filesystem;

namespace {

std::string toolText(std::string_view key) { return L10n::t(key); }

template <typename Argument>
std::string toolText(std::string_view key, const Argument& argument) {
    return L10n::t(key, argument);
}

// Strips a fixed set of ASCII blanks from both ends, so the result does not depend on the locale.
// It returns its own copy, which stays valid after the viewed text is gone.
std::string trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Checks the byte pattern: the top bits of a lead byte tell how many continuation bytes must
// follow, and the encoded value itself is not examined. An empty string passes.
bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        if (c >= 0x80) {
            if ((c >> 5) == 0x6) extra = 1;
            else if ((c >> 4) == 0xE) extra = 2;
            else if ((c >> 3) == 0x1E) extra = 3;
            else return false;
            // The last continuation byte must still lie inside the string. With E2 82 at the very
            // end, i is 0, extra is 2 and the size is 2, so the cut-off character is refused
            // before the loop below could read past the end.
            if (i + extra >= s.size()) return false;
        }
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// Accepts the text only if all of it is one finite number: "12.5" passes, while "12.5s", "N/A" and
// "inf" give none. from_chars takes no leading plus, hence the step that removes it, and it
// ignores the locale, so the decimal sign is a point.
std::optional<double> readNumber(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The whole-number counterpart of readNumber. Trailing characters and values too large for a long
// long give none instead of a partial or wrapped result.
std::optional<long long> readInteger(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::vector<std::string> splitDropEmpty(std::string_view s, char separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    // The comparison includes the end position, so a trailing separator leads to one last empty
    // part, which is dropped like the others. "a//b/" gives "a" and "b", and empty input gives an
    // empty list.
    while (from <= s.size()) {
        const size_t at = s.find(separator, from);
        const auto part = s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (!part.empty()) parts.emplace_back(part);
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
    return parts;
}

// ffprobe's default writer: key=value lines, a later key replacing an earlier one.
std::map<std::string, std::string> keyValues(const std::string& answer) {
    std::map<std::string, std::string> values;
    for (const std::string& rawLine : splitDropEmpty(answer, '\n')) {
        const std::string line = trimmed(rawLine);
        // The first '=' splits the line, so a value may contain further ones. Lines with an empty
        // key or an empty value are skipped, which makes an empty value look the same as a missing
        // key to value().
        const size_t at = line.find('=');
        if (at == std::string::npos || at == 0 || at + 1 == line.size()) continue;
        values[line.substr(0, at)] = line.substr(at + 1);
    }
    return values;
}

// A missing key reads as an empty string, which readNumber and readInteger then turn into none, so
// callers need a single fallback for both cases.
std::string value(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

// Six decimals give microsecond steps in fixed notation: a very small time is written out in
// digits and not with an exponent.
std::string seconds6(double s) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", s);
    return buffer;
}

// The regular-file test is needed because a folder can pass the X_OK check too. File system errors
// count as "not executable" and do not throw.
bool executable(const std::string& path) {
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// A tool lying beside the running program wins over one found through PATH, so a bundled ffmpeg is
// used before the system's. The folders in PATH are tried in order and the first executable match
// is returned.
std::optional<std::string> findTool(const std::string& name) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        // readlink writes no terminating zero. The call above was given one byte less than the
        // buffer holds, so this write stays inside it even for a path that fills it.
        self[length] = 0;
        const std::string beside = (fs::path(self).parent_path() / name).string();
        if (executable(beside)) return beside;
    }
    const char* path = std::getenv("PATH");
    for (const std::string& folder : splitDropEmpty(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
        if (folder.front() != '/') continue;  // a relative PATH entry would depend on the working folder
        const std::string candidate = (fs::path(folder) / name).string();
        if (executable(candidate)) return candidate;
    }
    return std::nullopt;
}

// Removes a folder tree when the operation that made it ends, whatever the outcome.
struct FolderRemoval {
    fs::path folder;
    ~FolderRemoval() {
        // The non-throwing form is needed because this destructor also runs while an FFmpegError
        // is unwinding the stack, where a second exception would end the program.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// Does not return: callers rely on the throw to leave their function and put no return after the
// call. The text comes from the system, so it goes through reported() and is not translated.
void throwFileError(const std::string& what, const std::error_code& error) {
    throw FFmpegError::reported(what + ": " + error.message());
}

} // namespace

FFmpegError::FFmpegError(Kind kind, std::string key, std::vector<FormatArg> arguments, std::string words)
    : kind_(kind), key_(std::move(key)), arguments_(std::move(arguments)), words_(std::move(words)) {
    // Builds the log form once, from the raw key and not from a translation. Key "cut.error.tool"
    // with the arguments "ffmpeg" and 1 and the words "bad data" gives "cut.error.tool ffmpeg, 1:
    // bad data". Without a key the words themselves are the line.
    logLine_ = key_.empty() ? words_ : key_;
    const char* separator = " ";
    for (const FormatArg& argument : arguments_) {
        // exchange hands out the current separator and stores the next one: a space before the
        // first argument, a comma before the later ones.
        logLine_ += std::exchange(separator, ", ");
        std::visit(
            [this](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) logLine_ += v;
                else logLine_ += std::to_string(v);
            },
            argument.value());
    }
    if (!key_.empty() && !words_.empty()) logLine_ += ": " + words_;
}

// The detail goes into the log line but not into message(), which is built from the key and the
// arguments.
FFmpegError FFmpegError::failed(std::string key, std::vector<FormatArg> arguments, std::string detail) {
    return FFmpegError(Kind::failed, std::move(key), std::move(arguments), std::move(detail));
}
// For text that is already worded, such as a system error: with no key, message() returns it
// unchanged.
FFmpegError FFmpegError::reported(std::string words) { return FFmpegError(Kind::failed, {}, {}, std::move(words)); }
FFmpegError FFmpegError::missingBinary() { return FFmpegError(Kind::missingBinary, "cut.error.missingBinary", {}, {}); }
FFmpegError FFmpegError::cancelled() { return FFmpegError(Kind::cancelled, "cut.error.cancelled", {}, {}); }

// The translation is looked up at the call and not stored in the error, so the same error object
// can serve both the log and the screen.
std::string FFmpegError::message() const { return key_.empty() ? words_ : L10n::t(key_, std::span<const FormatArg>(arguments_)); }

void FFmpegCancellation::cancel() {
    // Signalled under the lock: a registered child is never reaped before it is unregistered,
    // so its process id cannot have been reused.
    std::lock_guard guard(lock_);
    // The flag stays set for the life of the token, so a run started with it later throws before
    // it spawns anything. One token therefore serves one operation.
    cancelled_ = true;
    for (ChildProcess* process : processes_) process->signal(SIGTERM);
    // With the list emptied, a second cancel sends no second signal, and the later unregistering
    // in run finds nothing to erase.
    processes_.clear();
}

bool FFmpegCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

size_t KeyframeIndex::nearestIndex(double t) const {
    const size_t n = times.size();
    if (n == 0 || t <= times.front()) return 0;
    if (t >= times.back()) return n - 1;
    long lo = 0, hi = static_cast<long>(n) - 1;
    while (lo <= hi) {
        const long mid = (lo + hi) / 2;
        if (std::fabs(times[static_cast<size_t>(mid)] - t) < 0.0005) return static_cast<size_t>(mid);
        if (t > times[static_cast<size_t>(mid)]) lo = mid + 1;
        else hi = mid - 1;
    }
    // The bounds have crossed here: hi is the last time below t and lo the first one above it. An
    // exact tie goes to the earlier keyframe.
    const auto a = static_cast<size_t>(std::max(hi, 0L));
    const auto b = static_cast<size_t>(std::min(lo, static_cast<long>(n) - 1));
    return std::fabs(times[a] - t) <= std::fabs(times[b] - t) ? a : b;
}

FFmpegService& FFmpegService::shared() {
    // The tools are looked up once, at the first call. A missing ffmpeg is replaced by a path that
    // requireFFmpeg recognises, while a missing ffprobe stays empty, so that duration and
    // loadKeyframes can fall back to ffmpeg.
    static FFmpegService service(findTool("ffmpeg").value_or("/usr/bin/false"), findTool("ffprobe"));
    return service;
}

FFmpegService::FFmpegService(std::string ffmpeg, std::optional<std::string> ffprobe)
    : ffmpeg_(std::move(ffmpeg)), ffprobe_(std::move(ffprobe)) {}

std::optional<double> FFmpegService::progressSeconds(const std::string& line) {
    // ffmpeg writes microseconds under both names, in spite of the "ms", so both are divided by a
    // million: "out_time_ms=1500000" is 1.5 seconds.
    for (const char* key : {"out_time_us=", "out_time_ms="}) {
        if (line.rfind(key, 0) == 0) {
            const auto number = readNumber(std::string_view(line).substr(std::strlen(key)));
            // Before the first frame is out, the value can be "N/A", which gives none and hence no
            // progress call.
            if (!number) return std::nullopt;
            return *number / 1000000.0;
        }
    }
    // The clock form: "out_time=00:01:02.5" splits into three numbers and gives 62.5. The 9 is the
    // length of the prefix.
    if (line.rfind("out_time=", 0) == 0) {
        const auto parts = splitDropEmpty(std::string_view(line).substr(9), ':');
        if (parts.size() != 3) return std::nullopt;
        const auto h = readNumber(parts[0]), m = readNumber(parts[1]), s = readNumber(parts[2]);
        if (!h || !m || !s) return std::nullopt;
        return *h * 3600 + *m * 60 + *s;
    }
    return std::nullopt;
}

// Reads a fraction or a plain number: "30000/1001" gives about 29.97 and "25" gives 25. For "0/0"
// the division is skipped and the whole text is no number either, so the answer is 0, which
// callers treat as "rate unknown".
double FFmpegService::parseFrameRate(const std::string& rate) {
    const auto parts = splitDropEmpty(rate, '/');
    if (parts.size() == 2) {
        const auto a = readNumber(parts[0]), b = readNumber(parts[1]);
        if (a && b && *b != 0) return *a / *b;
    }
    return readNumber(rate).value_or(0);
}

// Starts one tool, feeds its output to the callbacks while it runs, and returns the collected
// standard output. It blocks until the child has ended or the limit has passed. A non-zero exit
// becomes an FFmpegError carrying the tool's error text, except with combineStderr, where the text
// is returned whatever the exit status.
std::string FFmpegService::run(const std::string& tool, std::vector<std::string> arguments,
                               const RunOptions& options) const {
    // The flags go in front of the last argument because that is the output file, and ffmpeg
    // expects options before the output they belong to. A call that sets progressDuration must
    // therefore put its destination last.
    if (options.progressDuration && !arguments.empty())
        arguments.insert(arguments.end() - 1, {"-progress", "pipe:1", "-nostats"});
    ChildProcess::Options spawnOptions;
    spawnOptions.arguments.push_back(tool);
    spawnOptions.arguments.insert(spawnOptions.arguments.end(), arguments.begin(), arguments.end());
    // An empty standard input: ffmpeg would otherwise read keys from ours.
    spawnOptions.pipeStdin = true;

    FFmpegCancellation* token = options.cancellation;
    std::unique_ptr<ChildProcess> child;
    std::string spawnError;
    const auto start = [&] {
        auto started = ChildProcess::spawn(spawnOptions);
        if (started) child = std::move(*started);
        else spawnError = started.error().detail;
    };
    // The cancelled test, the spawn and the registration happen under one lock. Otherwise a cancel
    // could fall between the test and the registration, find no child to signal, and leave the
    // tool running to its end.
    if (token) {
        std::lock_guard guard(token->lock_);
        if (token->cancelled_) throw FFmpegError::cancelled();
        start();
        if (child) token->processes_.push_back(child.get());
    } else {
        start();
    }
    if (!child) throw spawnError.empty() ? FFmpegError::failed("cut.error.missingBinary") : FFmpegError::reported(spawnError);
    child->closeStdin();
    // Takes the child off the token's list. After a cancel the list is already empty, and the
    // erase then does nothing.
    const auto unregister = [&] {
        if (!token) return;
        std::lock_guard guard(token->lock_);
        std::erase(token->processes_, child.get());
    };

    // A duration of 0 means that the length is unknown: the progress lines are still requested
    // from the tool, but no fraction is computed, which avoids dividing by zero.
    const bool reportFraction = options.progressDuration && *options.progressDuration > 0 && options.onFraction;
    const auto deliver = [&](const std::string& line) {
        if (options.onLine) options.onLine(line);
        if (reportFraction)
            if (const auto s = progressSeconds(line)) options.onFraction(std::min(*s / *options.progressDuration, 1.0));
    };
    std::string out, err, pendingOut, pendingErr;
    // Delivers the complete lines in pending and keeps the unfinished rest for the next read. A
    // read can end in the middle of a line or of a multi-byte character, so "fra" followed by
    // "me=1\n" is delivered once as "frame=1", and UTF-8 is checked on whole lines. With flush
    // set, a last line without a newline is delivered too.
    const auto cut = [&](std::string& pending, bool flush) {
        size_t at;
        while ((at = pending.find('\n')) != std::string::npos) {
            const std::string raw = pending.substr(0, at);
            pending.erase(0, at + 1);
            if (const std::string line = validUtf8(raw) ? trimmed(raw) : std::string(); !line.empty()) deliver(line);
        }
        if (flush && !pending.empty()) {
            const std::string line = validUtf8(pending) ? trimmed(pending) : std::string();
            pending.clear();
            if (!line.empty()) deliver(line);
        }
    };

    const auto started = std::chrono::steady_clock::now();
    // Both pipes are watched together: if one were read to its end first, the child could block on
    // the other once that pipe's buffer is full, and neither side would go on.
    pollfd fds[2] = {{child->stdoutFd(), POLLIN, 0}, {child->stderrFd(), POLLIN, 0}};
    bool timedOut = false;
    char buffer[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // The poll below returns after 200 ms at the latest, so the limit is also noticed when the
        // tool prints nothing.
        if (options.limit && std::chrono::steady_clock::now() - started > *options.limit) {
            timedOut = true;
            break;
        }
        const int ready = ::poll(fds, 2, 200);
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // End of stream or a read error. poll ignores negative descriptors, so setting -1
            // retires this pipe while the other is still read, and the loop ends when both are
            // retired.
            if (n <= 0) {
                fds[i].fd = -1;
                continue;
            }
            const std::string_view bytes(buffer, static_cast<size_t>(n));
            if (i == 0 || options.combineStderr) {
                out.append(bytes);
                // The two streams share out but keep separate line buffers, so half a line from
                // one is not glued to half a line from the other.
                std::string& pending = i == 0 ? pendingOut : pendingErr;
                pending.append(bytes);
                cut(pending, false);
            } else {
                err.append(bytes);
            }
        }
    }
    if (timedOut) {
        // Unregistered before the child is stopped, so that a cancel from another thread no longer
        // finds this process on the list while it is being ended.
        unregister();
        child->stop();
        throw FFmpegError::failed("cut.error.timeout");
    }
    // Wait without reaping, so a cancel racing with the end never signals a reused id.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    unregister();
    const int status = child->wait();
    // The tool has ended, so an unterminated last line is now complete and can be delivered.
    cut(pendingOut, true);
    if (options.combineStderr) cut(pendingErr, true);
    const bool cancelled = token && token->isCancelled();
    // One invalid byte discards the whole collected text, whereas the line callbacks have lost
    // just the line that contained it.
    if (!validUtf8(out)) out.clear();
    if (!validUtf8(err)) err.clear();
    // Filled in before any of the throws below, so a caller can read the error text on success and
    // on failure alike.
    if (options.stderrText) *options.stderrText = err;
    // The exit status is not looked at in this mode. duration needs that: "ffmpeg -i file" without
    // an output prints the file's details and then ends with an error status.
    if (options.combineStderr) {
        if (cancelled) throw FFmpegError::cancelled();
        return out;
    }
    // Success is tested before the cancel: a tool that finished before the signal reached it has a
    // complete result. The cancel is not lost, since exportRanges asks the token again between its
    // steps.
    if (status == 0) return out;
    if (cancelled) throw FFmpegError::cancelled();
    // Said in the studio's words; what the tool wrote stays with the error for the log.
    throw FFmpegError::failed("cut.error.tool", {fs::path(tool).filename().string(), status}, trimmed(err));
}

// Uses ffprobe_ without testing it, so callers have to make sure first that it is set. The time
// limit keeps a damaged or unreachable file from holding up the caller for good.
std::string FFmpegService::probe(std::vector<std::string> arguments, FFmpegCancellation* token) const {
    RunOptions options;
    options.cancellation = token;
    options.limit = probeLimit;
    return run(*ffprobe_, std::move(arguments), options);
}

double FFmpegService::duration(const std::string& path, FFmpegCancellation* token) const {
    if (ffprobe_ && executable(*ffprobe_)) {
        const std::string answer = probe({"-v", "error", "-show_entries", "format=duration", "-of",
                                          "default=noprint_wrappers=1:nokey=1", path},
                                         token);
        // An answer that is not a number, such as "N/A", leads on to the ffmpeg way below. An
        // ffprobe run that fails throws from here and does not reach it.
        if (const auto seconds = readNumber(trimmed(answer))) return *seconds;
    }
    RunOptions options;
    options.combineStderr = true;
    options.cancellation = token;
    options.limit = probeLimit;
    const std::string answer = run(ffmpeg_, {"-i", path}, options);
    // Matches ffmpeg's own report: "Duration: 00:01:30.50" gives 90.5, while "Duration: N/A" does
    // not match and ends in the error below. The pattern is static because compiling a regex is
    // slow compared with using it.
    static const std::regex line(R"(Duration:\s*(\d+):(\d+):(\d+\.\d+))");
    std::smatch match;
    if (std::regex_search(answer, match, line)) {
        const auto h = readNumber(match[1].str()), m = readNumber(match[2].str()), s = readNumber(match[3].str());
        if (h && m && s) return *h * 3600 + *m * 60 + *s;
    }
    throw FFmpegError::failed("cut.error.duration");
}

// Returns the keyframe times of the first video stream in seconds. An empty list is a possible
// answer and not an error: planPieces then finds nothing to copy from and encodes the ranges
// completely.
std::vector<double> FFmpegService::loadKeyframes(const std::string& path, FFmpegCancellation* token) const {
    std::vector<double> times;
    if (ffprobe_ && executable(*ffprobe_)) {
        // One "time,flags" row per packet, read without decoding; keyframes carry "K".
        RunOptions options;
        options.cancellation = token;
        options.limit = probeLimit;
        options.onLine = [&times](const std::string& row) {
            // A row such as "4.004000,K__" adds 4.004. The search for "K" begins after the comma,
            // so that it looks at the flags alone. A packet without a time ("N/A") is left out.
            const size_t comma = row.find(',');
            if (comma == std::string::npos || row.find('K', comma + 1) == std::string::npos) return;
            if (const auto t = readNumber(trimmed(std::string_view(row).substr(0, comma))); t && *t >= 0)
                times.push_back(*t);
        };
        run(*ffprobe_,
            {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0", path},
            options);
        if (!times.empty()) return times;
    }
    RunOptions options;
    options.combineStderr = true;
    options.cancellation = token;
    options.limit = probeLimit;
    options.onLine = [&times](const std::string& line) {
        // showinfo prints one log line per decoded frame with its time after "pts_time:", which is
        // 9 characters long. The digits are cut out up to the first other character, so
        // "pts_time:4.004 duration" gives 4.004.
        const size_t at = line.find("pts_time:");
        if (at == std::string::npos) return;
        size_t end = at + 9;
        while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '.' || line[end] == '-'))
            ++end;
        if (const auto t = readNumber(std::string_view(line).substr(at + 9, end - at - 9))) times.push_back(*t);
    };
    // The slower way, used without ffprobe or when it found no keyframes: ffmpeg decodes the
    // keyframes alone and throws the pictures away. showinfo writes to the error stream, which is
    // why the options combine both streams.
    run(ffmpeg_, {"-hide_banner", "-nostats", "-skip_frame", "nokey", "-i", path, "-vf", "showinfo", "-f", "null", "-"},
        options);
    return times;
}

// Collects what is needed to make encoded pieces match the source. The codec is the one required
// value. The others fall back to 0, an empty string or a default, and the code that uses them has
// a rule for each such case.
VideoStreamInfo FFmpegService::probeVideo(const std::string& path, FFmpegCancellation* token) const {
    if (!ffprobe_) throw FFmpegError::failed("cut.error.missingBinary");
    const auto values = keyValues(probe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "stream=codec_name,pix_fmt,bit_rate,avg_frame_rate,width,height,profile,level,has_b_frames",
                                         "-of", "default=noprint_wrappers=1", path},
                                        token));
    VideoStreamInfo info;
    info.codec = value(values, "codec_name");
    if (info.codec.empty()) throw FFmpegError::failed("cut.error.stream");
    info.bitRate = readInteger(value(values, "bit_rate")).value_or(0);
    // Some containers store no bit rate per stream, so the rate of the whole file stands in, sound
    // included. If that is missing too, 0 remains, and encodeArguments raises it to its minimum.
    if (info.bitRate < 1) {
        try {
            const std::string answer =
                probe({"-v", "error", "-show_entries", "format=bit_rate", "-of", "default=noprint_wrappers=1:nokey=1", path},
                      token);
            info.bitRate = readInteger(trimmed(answer)).value_or(0);
        } catch (const FFmpegError& error) {
            // A cancel has to reach the caller. Any other failure costs just this optional value,
            // and the probe goes on.
            if (error.kind() == FFmpegError::Kind::cancelled) throw;
            info.bitRate = 0;
        }
    }
    std::string audio;
    try {
        audio = trimmed(probe({"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of",
                               "default=noprint_wrappers=1:nokey=1", path},
                              token));
    } catch (const FFmpegError& error) {
        if (error.kind() == FFmpegError::Kind::cancelled) throw;
    }
    // No answer, "N/A" or a failed query count as a file without sound, and the export then writes
    // video alone.
    info.hasAudio = !audio.empty() && audio != "N/A";
    info.pixelFormat = value(values, "pix_fmt");
    info.frameRate = parseFrameRate(value(values, "avg_frame_rate"));
    info.width = static_cast<int>(readInteger(value(values, "width")).value_or(0));
    info.height = static_cast<int>(readInteger(value(values, "height")).value_or(0));
    info.profile = value(values, "profile");
    // A negative or missing level becomes 0, which makes encodeArguments leave the level to the
    // encoder.
    info.level = static_cast<int>(std::max(0LL, readInteger(value(values, "level")).value_or(0)));
    // The upper bound keeps the time derived from it in exportRanges within reason. If the value
    // is missing, this reads 0 while reordered below reads true, so copies may end anywhere and
    // the encoder is not told to do without B-frames.
    info.reorderFrames = static_cast<int>(std::clamp(readInteger(value(values, "has_b_frames")).value_or(0), 0LL, 16LL));
    info.reordered = readInteger(value(values, "has_b_frames")).value_or(1) != 0;
    return info;
}

// None means that there is no sound to export: no ffprobe, no audio stream or no codec name. A
// missing bit rate stays 0, which audioBedFor replaces with its default, and missing channels
// count as 2.
std::optional<AudioStreamInfo> FFmpegService::probeAudio(const std::string& path, FFmpegCancellation* token) const {
    if (!ffprobe_) return std::nullopt;
    const auto values = keyValues(probe({"-v", "error", "-select_streams", "a:0", "-show_entries",
                                         "stream=codec_name,bit_rate,channels", "-of", "default=noprint_wrappers=1", path},
                                        token));
    AudioStreamInfo info;
    info.codec = value(values, "codec_name");
    if (info.codec.empty() || info.codec == "N/A") return std::nullopt;
    info.bitRate = readInteger(value(values, "bit_rate")).value_or(0);
    info.channels = static_cast<int>(readInteger(value(values, "channels")).value_or(2));
    return info;
}

void FFmpegService::validate(const std::string& path, FFmpegCancellation* token, const Fraction& onFraction,
                             const std::vector<double>& joins) const {
    // Deletes the finished file and throws, so a file that fails these checks is not left at the
    // destination. The lambda does not return, and the code after each call depends on that.
    const auto reject = [&path] {
        std::error_code ignored;
        fs::remove(path, ignored);
        throw FFmpegError::failed("cut.error.write", {fs::path(path).filename().string()});
    };
    if (ffprobe_) {
        const auto values = keyValues(probe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "stream=codec_name,avg_frame_rate,nb_frames", "-of", "default=noprint_wrappers=1",
                                             path},
                                            token));
        if (value(values, "codec_name").empty()) reject();
        // Broken timing from the join: a rate no camera makes, or a length of more than 12 hours.
        const double fps = parseFrameRate(value(values, "avg_frame_rate"));
        if (fps > 240) reject();
        const auto frames = readInteger(value(values, "nb_frames"));
        // The length comes from the frame count and the rate: 90000 frames at a broken rate of 2
        // per second would last 45000 seconds, over the 43200 allowed. A container that stores no
        // frame count skips this test.
        if (frames && *frames >= 1 && fps > 0 && static_cast<double>(*frames) / fps > 43200) reject();
    }
    // The joined file must decode: a piece whose parameter sets the track lacks shows as decoder
    // errors here, never as a silent grey stretch for the user. Around each join is enough: a
    // window starts a second before it (decoding from the key frame before that) and runs three.
    // Only the decoding counts: the null output's fixed clock would take two close frames of a
    // variable-rate file for one and complain, so it gets fresh times ("drop").
    if (!joins.empty()) {
        for (size_t i = 0; i < joins.size(); ++i) {
            RunOptions window;
            window.cancellation = token;
            std::string errors;
            window.stderrText = &errors;
            try {
                // A join at 10 s is decoded from 9 to 12. For one at 0.4 s the start is held at 0,
                // since a negative seek position would mean something else.
                run(ffmpeg_, {"-v", "error", "-ss", seconds6(std::max(joins[i] - 1.0, 0.0)), "-i", path, "-t", "3", "-map", "0:v:0",
                              "-fps_mode:v", "drop", "-f", "null", "-"},
                    window);
            } catch (const FFmpegError& error) {
                if (error.kind() == FFmpegError::Kind::cancelled) throw;
                reject();
            }
            // ffmpeg can meet damaged frames and still end with status 0. At "-v error" it prints
            // nothing for a good stream, so any text at all counts as a failure.
            if (!trimmed(errors).empty()) reject();
            if (onFraction) onFraction(static_cast<double>(i + 1) / static_cast<double>(joins.size()));
        }
        return;
    }
    // Without joins the file is decoded from start to end. Its length is needed for the progress
    // display alone, so failing to read it is no reason to reject: 0 then means that no fractions
    // are reported.
    RunOptions options;
    options.cancellation = token;
    std::optional<double> length;
    if (ffprobe_) {
        try {
            length = duration(path, token);
        } catch (const FFmpegError& error) {
            if (error.kind() == FFmpegError::Kind::cancelled) throw;
        }
    }
    options.progressDuration = length.value_or(0);
    options.onFraction = onFraction;
    std::string errors;
    options.stderrText = &errors;
    try {
        run(ffmpeg_, {"-v", "error", "-i", path, "-fps_mode:v", "drop", "-f", "null", "-"}, options);
    } catch (const FFmpegError& error) {
        if (error.kind() == FFmpegError::Kind::cancelled) throw;
        reject();
    }
    if (!trimmed(errors).empty()) reject();
}

// Goes by the file extension, ignoring case. These are the containers whose index can be moved to
// the front of the file, and finalMuxArguments asks for that when this is true.
bool FFmpegService::supportsFastStart(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == ".mov" || extension == ".mp4" || extension == ".m4v";
}

// ---- The lossless export ----

namespace {

// One time base for the pieces, the joined file and the result, because packets are joined without
// re-encoding and the pieces must agree on it. 90000 ticks per second fits common rates exactly: a
// frame at 30000/1001 lasts 3003 ticks, one at 25 lasts 3600.
const std::vector<std::string> commonTimescaleArgs{"-video_track_timescale", "90000"};

// Gives the extension without its dot, so "Clip.MOV" yields "mov", and a name without an extension
// yields an empty string.
std::string lowerExtension(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension;
}

// Every piece carries its parameter sets in its key frames, so a joined track decodes across
// pieces written by different encoders although it keeps one sample description.
std::vector<std::string> inBandParameterSets(const std::string& codec) {
    if (codec == "h264") return {"-bsf:v", "h264_mp4toannexb"};
    if (codec == "hevc") return {"-bsf:v", "hevc_mp4toannexb"};
    return {};
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) { to.insert(to.end(), more.begin(), more.end()); }

// Translates the profile names that ffprobe prints into those that x264 takes. An unknown name
// gives an empty string, and the caller then leaves the option out and lets the encoder choose.
std::string x264Profile(const std::string& profile) {
    static const std::map<std::string, std::string> names{
        {"Baseline", "baseline"}, {"Constrained Baseline", "baseline"}, {"Main", "main"}, {"High", "high"},
        {"High 10", "high10"},    {"High 4:2:2", "high422"},            {"High 4:4:4 Predictive", "high444"}};
    const auto found = names.find(profile);
    return found == names.end() ? std::string() : found->second;
}

std::string x265Profile(const std::string& profile) {
    if (profile == "Main") return "main";
    if (profile == "Main 10") return "main10";
    return {};
}

std::string decimalLevel(double level) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", level);
    return buffer;
}

} // namespace

// How far two times may lie apart and still mean the same frame. It is just under half a frame, so
// it cannot reach the neighbour: 0.015 s at 30 frames per second. The lower bound takes over above
// about 560 frames per second, and an unknown rate of 0 gets the wide fixed value.
double FFmpegService::frameTolerance(double frameRate) {
    if (!(frameRate > 1)) return 0.45;
    return std::max(0.45 / frameRate, 0.0008);
}

// Turns the removed ranges into the ranges that stay. With a duration of 10 and (2,4), (3,5),
// (8,12) removed, the last is clamped to (8,10), the first two merge to (2,5), and the result is
// (0,2) and (5,8).
std::vector<std::pair<double, double>> FFmpegService::keptRanges(std::vector<std::pair<double, double>> removed,
                                                                 double duration) {
    std::vector<std::pair<double, double>> clamped;
    for (auto [s, e] : removed) {
        s = std::max(s, 0.0);
        e = std::min(e, duration);
        // Drops ranges that are empty, reversed or entirely outside the movie.
        if (s < e) clamped.emplace_back(s, e);
    }
    std::stable_sort(clamped.begin(), clamped.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<double, double>> merged;
    for (const auto& range : clamped) {
        // Relies on the sort above: a range can overlap or touch the last merged one and no
        // earlier one. The max is needed for a range lying inside its predecessor, which must not
        // shorten it.
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    std::vector<std::pair<double, double>> kept;
    double cursor = 0;
    for (const auto& [s, e] : merged) {
        // Gaps of half a millisecond or less between two removed ranges are rounding and not
        // material to keep, so they produce no range.
        if (s > cursor + 0.0005) kept.emplace_back(cursor, s);
        cursor = e;
    }
    if (cursor < duration - 0.0005) kept.emplace_back(cursor, duration);
    return kept;
}

// Splits each range into stretches to copy and stretches to encode, since a copy can begin on a
// keyframe only. With keyframes at 0, 2, 4, 6, the range 1 to 5 becomes encode 1–2 and copy 2–5.
// If copies must also end on keyframes, as keyframeEndsBefore demands, it becomes encode 1–2, copy
// 2–4 and encode 4–5. Keyframes must be in ascending order.
std::vector<FFmpegService::Piece> FFmpegService::planPieces(const std::vector<std::pair<double, double>>& ranges,
                                                            const std::vector<double>& keyframes, double tol,
                                                            std::optional<double> keyframeEndsBefore) {
    std::vector<Piece> plan;
    // Nothing decodable comes before the first keyframe (often a little after 0 when the file
    // starts with primed sound): a stretch there would repeat the keyframe's picture.
    const double first = keyframes.empty() ? 0.0 : keyframes.front();
    for (auto [s, e] : ranges) {
        // The inner min keeps the start from passing the end. A range lying wholly before the
        // first keyframe becomes empty this way and is dropped by the next line.
        s = std::max(s, std::min(first, e));
        if (!(s + tol < e)) continue;
        const auto k = std::find_if(keyframes.begin(), keyframes.end(), [&](double t) { return t >= s - tol; });
        // No keyframe inside the range, or one that coincides with its end: there is nothing to
        // copy, so the whole range is encoded, as with 2.5 to 3.5 between keyframes at 2 and 4.
        if (k == keyframes.end() || *k >= e - tol) {
            plan.push_back({PieceKind::encode, s, e});
            continue;
        }
        if (s < *k - tol) plan.push_back({PieceKind::encode, s, *k});
        // A range reaching the end of the movie may be copied to its end even when frames are
        // reordered, because no later frames exist that the copy could pick up.
        if (!keyframeEndsBefore || e >= *keyframeEndsBefore - tol) {
            plan.push_back({PieceKind::copy, *k, e});
            continue;
        }
        // The last keyframe after the run's start and not after the range's end (within a frame).
        const auto last = std::find_if(keyframes.rbegin(), keyframes.rend(), [&](double t) { return t <= e + tol; });
        const double end = last == keyframes.rend() ? *k : *last;
        // The range holds a single keyframe, the one the copy would start on, so there is none to
        // end it. With keyframes at 2 and 4, a range 2 to 3 is encoded.
        if (end <= *k + tol) {
            plan.push_back({PieceKind::encode, *k, e});
        } else if (end >= e - tol) {
            // The end of the range and a keyframe are the same frame within tolerance, so the copy
            // ends at the keyframe's time and no tiny encoded rest follows.
            plan.push_back({PieceKind::copy, *k, end});
        } else {
            plan.push_back({PieceKind::copy, *k, end});
            plan.push_back({PieceKind::encode, end, e});
        }
    }
    return plan;
}

std::vector<std::string> FFmpegService::encodeArguments(const VideoStreamInfo& info) {
    // The stretch matches the source's stream (profile, level, pixel format; the size and time
    // base follow from the source) so that one sample description serves the joined track.
    std::vector<std::string> args;
    if (info.codec == "h264") {
        // The minimum also covers an unknown bit rate of 0, so a short encoded stretch does not
        // come out visibly worse than the copied ones beside it.
        args = {"-c:v", "libx264", "-b:v", std::to_string(std::max(info.bitRate, 2000000LL))};
        if (const std::string profile = x264Profile(info.profile); !profile.empty()) append(args, {"-profile:v", profile});
        // ffprobe reports H.264 levels times ten: 41 becomes "4.1".
        if (info.level > 0) append(args, {"-level", decimalLevel(info.level / 10.0)});
        // A source without reordered frames gets an encoded piece without B-frames, so both kinds
        // of piece have the same relation between decoding and display order.
        if (!info.reordered) append(args, {"-bf", "0"});
        append(args, {"-pix_fmt", info.pixelFormat.empty() ? std::string("yuv420p") : info.pixelFormat});
    } else if (info.codec == "hevc") {
        args = {"-c:v", "libx265", "-b:v", std::to_string(std::max(info.bitRate, 4000000LL)), "-tag:v", "hvc1"};
        if (const std::string profile = x265Profile(info.profile); !profile.empty()) append(args, {"-profile:v", profile});
        std::string params = "log-level=error";
        if (!info.reordered) params += ":bframes=0";
        // HEVC levels are stored times thirty: 153 becomes "5.1".
        if (info.level > 0) params += ":level-idc=" + decimalLevel(info.level / 30.0);
        append(args, {"-x265-params", params});
        if (info.pixelFormat.find("10") != std::string::npos || info.pixelFormat.find("p010") != std::string::npos)
            append(args, {"-pix_fmt", "yuv420p10le"});
        else if (!info.pixelFormat.empty())
            append(args, {"-pix_fmt", info.pixelFormat});
    } else if (info.codec == "prores") {
        args = {"-c:v", "prores_ks", "-profile:v", "3"};
    } else {
        // Reached when a piece has to be encoded. A source in another codec can still be exported
        // if its ranges need copied pieces alone.
        throw FFmpegError::failed("cut.error.codec", {info.codec});
    }
    return args;
}

std::vector<std::string> FFmpegService::copyPieceArguments(const std::string& source, const Piece& piece,
                                                           const std::string& codec, const std::string& destination,
                                                           double endLead) {
    std::vector<std::string> args{"-y", "-hide_banner", "-loglevel", "error"};
    // Seeks are file timestamps, like the keyframe times: a file whose first timestamp is not 0
    // (sound priming in Matroska) would otherwise be cut beside the chosen frame.
    if (piece.start > 0.0005) append(args, {"-seek_timestamp", "1", "-ss", seconds6(piece.start)});
    // Placed before "-i", the end is a position in the source and not a length. endLead pulls it
    // ahead of the closing keyframe's packet: with a lead of 0.1 s, a piece ending at 4 is read up
    // to 3.9.
    append(args, {"-to", seconds6(piece.end - endLead), "-i", source, "-c:v", "copy"});
    // Pieces keep their first picture at 0 (the muxer's edit list takes decoding that runs
    // ahead); shifting them to a first decode time of 0 would leave a gap at every join.
    append(args, inBandParameterSets(codec));
    // Pieces are written without sound. exportRanges makes the sound separately, as one track over
    // all ranges.
    append(args, {"-an"});
    append(args, commonTimescaleArgs);
    append(args, {"-avoid_negative_ts", "auto", destination});
    return args;
}

std::vector<std::string> FFmpegService::encodePieceArguments(const std::string& source, const Piece& piece,
                                                             const VideoStreamInfo& info,
                                                             const std::vector<double>& keyframes, double tol,
                                                             const std::string& destination) {
    // Decoding has to begin on a keyframe, so the seek goes to the last one at or before the
    // piece, and the trim filter drops what comes too early. With keyframes at 0, 4, 8 and a piece
    // from 5.2 to 7, it seeks to 4, reads 3.5 s and keeps 5.2 to 7. Without a keyframe list,
    // reading starts at the beginning of the file.
    double seek = 0;
    for (auto k = keyframes.rbegin(); k != keyframes.rend(); ++k)
        if (*k <= piece.start + tol) {
            seek = *k;
            break;
        }
    const std::vector<std::string> encoder = encodeArguments(info);
    std::vector<std::string> args{"-y", "-hide_banner", "-loglevel", "error"};
    if (seek > 0.0005) append(args, {"-seek_timestamp", "1", "-ss", seconds6(seek)});
    // Frames are picked by their own timestamps (kept by -copyts): a duration counted from the
    // first kept frame would take one frame too many whenever the cut falls between frames.
    // Reading stops a little after the end instead of running through the rest of the file.
    // Each frame keeps its distance to the cut: where the cut falls between two frames (a
    // recording that dropped frames), the first opens the piece a little after its start.
    append(args, {"-t", seconds6(std::max(piece.end - seek, 0.001) + 0.5), "-copyts", "-i", source, "-vf",
                  "trim=start=" + seconds6(piece.start) + ":end=" + seconds6(piece.end) + ",setpts=PTS-" +
                      seconds6(piece.start) + "/TB"});
    // Each picture keeps its own time: a recording made on a busy machine has uneven steps, and
    // a fixed rate would move its pictures onto a grid of its own.
    append(args, {"-fps_mode:v", "passthrough", "-enc_time_base:v", "1:90000"});
    append(args, encoder);
    append(args, inBandParameterSets(info.codec));
    append(args, {"-an"});
    append(args, commonTimescaleArgs);
    append(args, {"-avoid_negative_ts", "auto", destination});
    return args;
}

// Writes the input list for ffmpeg's concat demuxer. The stated duration decides where the next
// piece starts, so the joined timeline follows the planned lengths and not what each piece file
// reports about itself.
std::string FFmpegService::concatList(const std::vector<ListedPiece>& pieces) {
    std::string list;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) list += '\n';
        std::string quoted;
        // Within single quotes a quote cannot be escaped, so it closes the string, adds an escaped
        // quote and opens it again: it's becomes it'\''s.
        for (char c : pieces[i].file) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        list += "file '" + quoted + "'\ninpoint 0\nduration " + seconds6(pieces[i].seconds);
    }
    return list;
}

// Chooses the sound codec by the destination's container: lossless for mov and mkv, AAC for the
// rest. The AAC rate follows the source within bounds, so 128000 becomes 192000, and an unknown
// rate becomes 256000. The work file's container suits the codec, so the final step can copy the
// sound.
FFmpegService::AudioBed FFmpegService::audioBedFor(const std::string& destination, long long sourceBitRate) {
    const std::string extension = lowerExtension(destination);
    if (extension == "mov") return {{"-c:a", "alac"}, "audio.m4a"};
    if (extension == "mkv") return {{"-c:a", "flac"}, "audio.mka"};
    const long long rate = sourceBitRate < 1 ? 256000 : std::clamp(sourceBitRate, 192000LL, 320000LL);
    return {{"-c:a", "aac", "-b:a", std::to_string(rate)}, "audio.m4a"};
}

// Cuts all ranges out of the sound in one filter graph and joins them before encoding. The encoder
// therefore runs once over the whole track and adds no padding at the joins. Two ranges give
// chains labelled [a0] and [a1], then "[a0][a1]concat=n=2:v=0:a=1[out]". The list of ranges must
// not be empty.
std::vector<std::string> FFmpegService::audioBedArguments(const std::vector<std::pair<double, double>>& ranges,
                                                          const AudioBed& bed, const std::string& workFile) {
    std::string graph, labels;
    for (size_t i = 0; i < ranges.size(); ++i) {
        graph += "[0:a]atrim=start=" + seconds6(ranges[i].first) + ":end=" + seconds6(ranges[i].second) +
                 ",asetpts=PTS-STARTPTS[a" + std::to_string(i) + "];";
        labels += "[a" + std::to_string(i) + "]";
    }
    graph += labels + "concat=n=" + std::to_string(ranges.size()) + ":v=0:a=1[out]";
    std::vector<std::string> args{"-filter_complex", graph, "-map", "[out]", "-vn"};
    append(args, bed.codecArguments);
    args.push_back(workFile);
    return args;
}

// Puts the joined video and the sound into the final container without re-encoding. The explicit
// maps take one video stream from the first input and, if there is one, one audio stream from the
// second.
std::vector<std::string> FFmpegService::finalMuxArguments(const std::string& video,
                                                          const std::optional<std::string>& audio,
                                                          const std::string& destination) {
    std::vector<std::string> args{"-y", "-hide_banner", "-loglevel", "error", "-i", video};
    if (audio) append(args, {"-i", *audio});
    append(args, {"-map", "0:v:0"});
    if (audio) append(args, {"-map", "1:a:0"});
    append(args, {"-c", "copy"});
    append(args, commonTimescaleArgs);
    if (supportsFastStart(destination)) append(args, {"-movflags", "+faststart"});
    args.push_back(destination);
    return args;
}

void FFmpegService::requireFFmpeg() const {
    if (!executable(ffmpeg_) || ffmpeg_ == "/usr/bin/false") throw FFmpegError::missingBinary();
}

// Exports what is left after the given ranges are removed. Work files and joins are left to
// exportRanges. This function settles the kept ranges, the case where nothing is removed, and the
// keyframe times.
void FFmpegService::exportLossless(const std::string& source, const std::vector<std::pair<double, double>>& removeRanges,
                                   std::vector<double> keyframes, const std::string& destination,
                                   FFmpegCancellation* token, const Progress& progress) const {
    requireFFmpeg();
    if (token && token->isCancelled()) throw FFmpegError::cancelled();
    const double d = duration(source, token);
    const auto kept = keptRanges(removeRanges, d);
    if (kept.empty()) throw FFmpegError::failed("cut.error.nothingLeft");
    // A single kept range from the start to within 0.05 s of the end counts as "nothing removed",
    // which allows for small differences in the measured length. The source is then duplicated as
    // it is, without a plan or a decoding check.
    if (kept.size() == 1 && std::fabs(kept[0].first) < 0.001 && std::fabs(kept[0].second - d) < 0.05) {
        std::error_code error;
        fs::remove(destination, error);
        if (error) throwFileError(destination, error);
        fs::copy_file(source, destination, error);
        if (error) throwFileError(destination, error);
        return;
    }
    // Times handed in by the caller are used as they are, which saves reading through the whole
    // file again.
    if (keyframes.empty()) keyframes = loadKeyframes(source, token);
    exportRanges(source, kept, keyframes, d, destination, token, progress);
}

// Exports the given ranges themselves, one after the other. Unlike keptRanges it neither sorts nor
// merges, so the parts appear in the caller's order, and overlapping parts repeat their common
// stretch.
void FFmpegService::exportParts(const std::string& source, const std::vector<std::pair<double, double>>& ranges,
                                std::vector<double> keyframes, const std::string& destination,
                                FFmpegCancellation* token, const Progress& progress) const {
    requireFFmpeg();
    if (token && token->isCancelled()) throw FFmpegError::cancelled();
    const double d = duration(source, token);
    std::vector<std::pair<double, double>> kept;
    for (auto [s, e] : ranges) {
        s = std::max(s, 0.0);
        e = std::min(e, d);
        if (s + 0.0005 < e) kept.emplace_back(s, e);
    }
    if (kept.empty()) throw FFmpegError::failed("cut.error.noPart");
    if (keyframes.empty()) keyframes = loadKeyframes(source, token);
    exportRanges(source, kept, keyframes, d, destination, token, progress);
}

// The common path of both exports. It expects ranges already clamped to the movie. Progress is
// shared out by phase: the pieces take 0 to 0.9, the sound 0.9 to 0.98, saving and checking the
// rest.
void FFmpegService::exportRanges(const std::string& source, const std::vector<std::pair<double, double>>& ranges,
                                 const std::vector<double>& keyframes, double duration,
                                 const std::string& destination, FFmpegCancellation* token,
                                 const Progress& progress) const {
    const auto report = [&progress](const std::string& phase, double fraction) {
        if (progress) progress(phase, fraction);
    };
    const auto checkCancelled = [token] {
        if (token && token->isCancelled()) throw FFmpegError::cancelled();
    };
    const VideoStreamInfo info = probeVideo(source, token);
    const std::optional<AudioStreamInfo> audio = info.hasAudio ? probeAudio(source, token) : std::nullopt;

    std::error_code error;
    const fs::path work = fs::temp_directory_path(error) /
                          ("CutExport_" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    if (error) throwFileError("temp", error);
    fs::create_directories(work, error);
    if (error) throwFileError(work.string(), error);
    fs::permissions(work, fs::perms::owner_all, error);
    // Declared before the lock below, so it is destroyed after it: on any way out the lock is
    // released first and the folder is deleted next.
    const FolderRemoval removal{work};
    // Held while the folder is in use, so that a start-up sweep elsewhere leaves it alone.
    const std::optional<FileLock> busy = FileLock::tryLock(work / FFmpegService::busyMark);

    const double tol = frameTolerance(info.frameRate);
    // A copy is cut by decoding order: with frames stored out of display order it would carry
    // the frames decoded ahead of the cut, so copied runs end on keyframes, just before the
    // keyframe's own packet.
    const bool keyframeEnds = info.reorderFrames > 0 && info.frameRate > 1;
    // Time taken off a copy's end, half a frame more than the reordering depth: with 2 reordered
    // frames at 25 per second it is 2.5 / 25 = 0.1 s.
    const double endLead = keyframeEnds ? (info.reorderFrames + 0.5) / info.frameRate : 0;
    const std::vector<Piece> plan =
        planPieces(ranges, keyframes, tol, keyframeEnds ? std::optional<double>(duration) : std::nullopt);
    std::vector<ListedPiece> written;
    // Every piece gets an equal share whatever its length. Four pieces move the display by 0.225
    // each.
    const double step = plan.empty() ? 0 : 0.9 / static_cast<double>(plan.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        checkCancelled();
        const Piece& piece = plan[i];
        char name[32];
        std::snprintf(name, sizeof name, "part_%03zu.mov", i + 1);
        const std::string file = (work / name).string();
        const std::string phase =
            piece.kind == PieceKind::encode ? toolText("cut.progress.encode") : toolText("cut.progress.copy", static_cast<int>(i + 1));
        const double base = step * static_cast<double>(i);
        report(phase, std::min(base, 0.9));
        RunOptions options;
        options.cancellation = token;
        // The small minimum keeps the divisor above zero, since run reports no fractions for a
        // duration of 0.
        options.progressDuration = std::max(piece.end - piece.start, 0.001);
        options.onFraction = [&](double f) { report(phase, std::min(base + std::clamp(f, 0.0, 1.0) * step, 0.9)); };
        if (piece.kind == PieceKind::copy) {
            // A copy running to the end of the movie has no following keyframe to stay clear of,
            // so it gets no lead. Taking one off would lose the last frames.
            const bool endsOnKeyframe = keyframeEnds && piece.end < duration - tol;
            run(ffmpeg_, copyPieceArguments(source, piece, info.codec, file, endsOnKeyframe ? endLead : 0), options);
        } else {
            run(ffmpeg_, encodePieceArguments(source, piece, info, keyframes, tol, file), options);
        }
        report(phase, std::min(step * static_cast<double>(i + 1), 0.9));
        // Records the planned length. The concat list and the sound ranges are both built from
        // planned times, which keeps picture and sound in step.
        written.push_back({file, piece.end - piece.start});
    }

    // Happens when the ranges are shorter than the frame tolerance or end before the first
    // keyframe, so that planPieces returned nothing.
    if (written.empty()) throw FFmpegError::failed("cut.error.nothingLeft");
    checkCancelled();
    const std::string video = (work / "video.mov").string();
    report(toolText("cut.progress.joining"), 0.9);
    if (written.size() > 1) {
        const fs::path list = work / "concat.txt";
        {
            const fs::path partial = work / "concat.txt.partial";
            std::ofstream file(partial, std::ios::binary | std::ios::trunc);
            file << concatList(written);
            file.close();
            // Tested after close, because buffered text may fail to reach the disk only then. The
            // rename that follows puts a complete list under the final name.
            if (!file) throw FFmpegError::failed("cut.error.write", {"concat.txt"});
            fs::rename(partial, list, error);
            if (error) throwFileError(list.string(), error);
        }
        RunOptions options;
        options.cancellation = token;
        // The list holds absolute paths, which the concat demuxer refuses unless "-safe 0" is
        // given.
        std::vector<std::string> args{"-y", "-hide_banner", "-loglevel", "error", "-f", "concat", "-safe", "0",
                                      "-i", list.string(), "-c", "copy"};
        append(args, commonTimescaleArgs);
        args.push_back(video);
        run(ffmpeg_, args, options);
    } else {
        // A single piece needs no join. Both names lie in the work folder, so the rename moves no
        // data.
        fs::rename(written.front().file, video, error);
        if (error) throwFileError(video, error);
    }

    std::optional<std::string> audioFile;
    if (audio) {
        checkCancelled();
        const std::string phase = toolText("cut.progress.audio");
        report(phase, 0.9);
        const AudioBed bed = audioBedFor(destination, audio->bitRate);
        audioFile = (work / bed.workFile).string();
        std::vector<std::string> args{"-y", "-hide_banner", "-loglevel", "error", "-i", source};
        // The sound is cut from the source by the original ranges and not from the pieces, which
        // carry none.
        append(args, audioBedArguments(ranges, bed, *audioFile));
        double total = 0;
        for (const auto& [s, e] : ranges) total += e - s;
        RunOptions options;
        options.cancellation = token;
        options.progressDuration = total;
        options.onFraction = [&](double f) { report(phase, 0.9 + std::clamp(f, 0.0, 1.0) * 0.08); };
        run(ffmpeg_, args, options);
    }

    checkCancelled();
    const std::string saving = toolText("cut.progress.saving");
    report(saving, 0.98);
    // An existing file at the destination is replaced at this late point, so a failure or a cancel
    // during the earlier steps leaves it untouched.
    if (fs::exists(destination, error)) {
        fs::remove(destination, error);
        if (error) throwFileError(destination, error);
    }
    // Always remuxed, with or without sound: the file's container follows its name.
    RunOptions options;
    options.cancellation = token;
    run(ffmpeg_, finalMuxArguments(video, audioFile, destination), options);
    // Where the pieces meet in the finished file, and its start.
    std::vector<double> joins {0.0};
    double at = 0;
    // Adds up the lengths of all pieces but the last. Pieces of 2, 3 and 1 seconds give joins at
    // 0, 2 and 5.
    for (size_t i = 0; i + 1 < plan.size(); ++i) joins.push_back(at += plan[i].end - plan[i].start);
    // The factor 0.99 holds the checking phase at 0.9998 at most, so 1.0 is reported after the
    // file has passed and not before.
    validate(destination, token, [&](double f) { report(saving, 0.98 + std::clamp(f, 0.0, 1.0) * 0.02 * 0.99); }, joins);
    report(saving, 1.0);
}


} // namespace korvessa
