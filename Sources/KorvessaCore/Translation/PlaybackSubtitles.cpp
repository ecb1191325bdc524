/*
 * Keeps one subtitle line with its deadline under a mutex, and reads and writes the subtitle
 * settings. Showing a line stores it, works out how long it stays and then announces it on the
 * main thread. No timer removes it: a reader compares the deadline with the clock when it asks.
 * The settings methods keep no copy and take no lock; they go to the defaults store on each call
 * and choose a fallback when a value is missing or of the wrong type.
 */
#include "KorvessaCore/Translation/PlaybackSubtitles.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <regex>
#include <string_view>
#include <system_error>

namespace korvessa {

namespace {

// The number a text starts with, read as strtod reads it ("1.5e" is 1.5, a leading "+" is
// allowed); none when there is none or it is out of range.
std::optional<double> leadingNumber(std::string_view text) {
    // from_chars does not accept a leading plus, so it is taken off here. The second sign check
    // keeps "+-5" from being read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    }
    double value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return std::nullopt;
    if (std::fpclassify(value) == FP_SUBNORMAL) return std::nullopt;  // strtod's range ends there too
    return value;
}

} // namespace

PlaybackSubtitles& PlaybackSubtitles::shared() {
    static PlaybackSubtitles subtitles;
    return subtitles;
}

PlaybackSubtitles::PlaybackSubtitles(std::function<double()> clock, UserDefaults* defaults)
    : clock_(std::move(clock)), defaults_(defaults) {}

double PlaybackSubtitles::now() const { return clock_ ? clock_() : HostClock::nowSeconds(); }

UserDefaults& PlaybackSubtitles::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

double PlaybackSubtitles::holdSeconds(const std::string& text) {
    int words = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        // After the last word find gives npos, which min turns into the text's size; start then
        // passes the size and the loop ends. Two spaces in a row enclose an empty piece, which is
        // not counted.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) ++words;
        start = end + 1;
    }
    // 4 words come to 1.8 s and are raised to 3, 10 words stay 4.5 s, and 30 words (13.5 s) are
    // cut to 9.
    return std::clamp(words * 0.45, 3.0, 9.0);
}

void PlaybackSubtitles::show(const std::string& text) {
    {
        // The guard ends before the post. On the main thread observers can run inside post(), and
        // one that calls current() would otherwise lock a mutex this thread already holds.
        std::lock_guard guard(lock_);
        text_ = text;
        until_ = now() + holdSeconds(text);
    }
    auto post = [text] { NotificationCenter::defaultCenter().post(didTranslate, nullptr, {{"text", text}}); };
    if (DispatchQueue::isMainThread()) post();
    else DispatchQueue::main().async(post);
}

std::optional<std::string> PlaybackSubtitles::current() const {
    std::lock_guard guard(lock_);
    // An expired line stays in text_ until the next show() or clear(); it is only withheld here.
    if (text_.empty() || now() > until_) return std::nullopt;
    return text_;
}

void PlaybackSubtitles::clear() {
    std::lock_guard guard(lock_);
    text_.clear();
}

bool PlaybackSubtitles::enabled() const {
    const auto value = defaults().object(enabledKey);
    // Missing or not a boolean counts as on, while inCamera() treats the same cases as off.
    return value && value->is_boolean() ? value->get<bool>() : true;
}

bool PlaybackSubtitles::inCamera() const {
    if (!enabled()) return false;
    const auto value = defaults().object(inCameraKey);
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> PlaybackSubtitles::language() const {
    const auto value = defaults().object(languageKey);
    if (!value || !value->is_string() || value->get<std::string>().empty()) return std::nullopt;
    return value->get<std::string>();
}

// No language is stored as an empty string, which language() reads back as none.
void PlaybackSubtitles::setLanguage(const std::optional<std::string>& code) { defaults().set(languageKey, code.value_or("")); }

std::pair<double, double> PlaybackSubtitles::parsePoint(const std::string& text) {
    static const std::regex point(R"(^\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*$)");
    std::smatch match;
    if (!std::regex_match(text, match, point)) return {0, 0};
    // The pattern only limits the characters, so "1-2" gets this far and is read as 1, while "e"
    // has no number and makes the whole point (0, 0).
    const auto x = leadingNumber(match[1].str()), y = leadingNumber(match[2].str());
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return {0, 0};
    return {*x, *y};
}

std::pair<double, double> PlaybackSubtitles::offset() const {
    const auto value = defaults().object(offsetKey);
    if (!value) return {0, 110};
    return value->is_string() ? parsePoint(value->get<std::string>()) : std::pair<double, double> {0, 0};
}

void PlaybackSubtitles::setOffset(std::pair<double, double> offset) {
    char text[96];
    // %g keeps six significant digits: 1234.567 is stored as 1234.57.
    std::snprintf(text, sizeof text, "{%g, %g}", offset.first, offset.second);
    defaults().set(offsetKey, std::string(text));
}

} // namespace korvessa
