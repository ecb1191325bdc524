/*
 * Gathers cues under one mutex while a recording runs, then turns the finished list into SubRip
 * text and writes it beside the movie. Each batch arrives with a session number, and finish and
 * reset raise the current one, so late results of an earlier recording fall away. The CaptionFiles
 * functions keep no state of their own: write trims the cues once, writes the spoken language,
 * then swaps only the text in a copy for each further language, so the files share the same times.
 */
#include "KorvessaCore/Captions/CaptionTranscript.hpp"

#include "KorvessaCore/Captions/ApertiumPair.hpp"
#include "Platform/SaveTrouble.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvessa {

// Grouping works on locals, so the lock is held only for the session check and the insertion. Both
// happen under the same lock, so a finish or reset on another thread cannot slip between them and
// let old words in.
void CaptionTranscript::commit(const std::vector<SpeechWord>& words, int session, double base) {
    std::vector<CaptionCue> made;
    CaptionCue group;
    int count = 0;
    auto close = [&] {
        if (count > 0) made.push_back(group);
        group = {};
        count = 0;
    };
    for (const SpeechWord& word : words) {
        if (word.text.empty()) continue;
        const double start = base + word.start;
        const double end = start + std::max(word.duration, 0.1);
        // A new cue starts after a pause above 0.7 s, after twelve words, or when the word would
        // stretch the cue past 6 s. With a cue running from 10.0 to 15.8, a word from 15.9 to 16.2
        // opens a new one, because 16.2 is above 16.0. A single longer word still gets a cue of
        // its own.
        if (count > 0 && (start > group.end + 0.7 || count >= 12 || end > group.start + 6.0)) close();
        if (count == 0) group.start = start;
        group.end = end;
        group.text += (count == 0 ? "" : " ") + word.text;
        ++count;
    }
    close();
    std::lock_guard lock(mutex_);
    if (session != session_) return;
    cues_.insert(cues_.end(), made.begin(), made.end());
}

void CaptionTranscript::append(CaptionCue cue, int session) {
    cue.start = std::max(cue.start, 0.0);
    std::lock_guard lock(mutex_);
    if (session == session_) cues_.push_back(std::move(cue));
}

std::vector<CaptionCue> CaptionTranscript::finish() {
    std::lock_guard lock(mutex_);
    std::vector<CaptionCue> sorted = std::move(cues_);
    // A moved-from vector has no promised content, so it is emptied explicitly for the next
    // session.
    cues_.clear();
    // Cues are stored in order of arrival, which need not be order of time. The trimming step
    // compares each cue with the one after it and so needs them sorted; equal starts keep their
    // arrival order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    ++session_;
    return sorted;
}

void CaptionTranscript::reset() {
    std::lock_guard lock(mutex_);
    cues_.clear();
    ++session_;
}

void CaptionTranscript::setClock(std::function<double()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

// Hands out a copy, so callers run the clock outside this lock. It can be an empty function, which
// they must test for before calling.
std::function<double()> CaptionTranscript::clock() const {
    std::lock_guard lock(mutex_);
    return clock_;
}

int CaptionTranscript::currentSession() const {
    std::lock_guard lock(mutex_);
    return session_;
}

namespace CaptionFiles {

bool enabled(const UserDefaults& defaults) {
    const auto value = defaults.object("korvessa.captions.srt");
    // Only a stored boolean false switches the files off; a value of another type counts as
    // absent.
    return !value || !value->is_boolean() || value->get<bool>();
}

std::vector<std::string> languages(const UserDefaults& defaults) {
    std::vector<std::string> out;
    const auto value = defaults.object("korvessa.captions.srtLanguages");
    if (value && value->is_array())
        for (const auto& entry : *value)
            if (entry.is_string()) out.push_back(entry.get<std::string>());
    return out;
}

std::vector<CaptionCue> trimmed(std::vector<CaptionCue> cues) {
    for (CaptionCue& cue : cues) cue.end = std::max(cue.end + 0.4, cue.start + 1.2);
    // A cue from 2.0 to 2.5 first grows to 3.2. If the next starts at 3.0, it is cut to 2.95; if
    // the next starts at 2.1, the 0.3 s floor wins and it ends at 2.3. Writing i + 1 < size keeps
    // an empty list from wrapping the unsigned count.
    for (std::size_t i = 0; i + 1 < cues.size(); ++i) {
        const double limit = cues[i + 1].start - 0.05;
        if (cues[i].end > limit) cues[i].end = std::max(limit, cues[i].start + 0.3);
    }
    return cues;
}

std::string stamp(double seconds) {
    // Rounding to whole milliseconds comes before the split, so a carry reaches every field:
    // 59.9996 s gives 00:01:00,000. For 3725.5 s the parts are 1 hour, 62 - 60 = 2 minutes and
    // 3725 - 3720 = 5 seconds, giving 01:02:05,500.
    const long long ms = std::llround(std::max(seconds, 0.0) * 1000);
    const long long hours = ms / 3600000, minutes = ms / 60000 - hours * 60, secs = ms / 1000 - (ms / 60000) * 60;
    char text[96];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", hours, minutes, secs, ms % 1000);
    return text;
}

std::string srt(const std::vector<CaptionCue>& cues) {
    std::string out;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        if (i > 0) out += '\n';
        out += std::to_string(i + 1) + "\n" + stamp(cues[i].start) + " --> " + stamp(cues[i].end) + "\n" + cues[i].text + "\n";
    }
    return out;
}

namespace {

// A recording's side file: a write the disk refuses is told, kept and tried again.
bool writeAtomically(const std::filesystem::path& path, const std::string& text) {
    return SaveTrouble::write("recording", path, text);
}

std::optional<LineTranslator> apertiumLines(const std::string& from, const std::string& to) {
    std::shared_ptr<ApertiumPair> pair = ApertiumPair::open(from, to);
    if (!pair) return std::nullopt;
    // The function shares ownership of the pair, which stays open as long as a copy of the
    // translator exists.
    return LineTranslator([pair](const std::string& line) { return pair->translate(line); });
}

} // namespace

int write(const std::vector<CaptionCue>& cues, const std::filesystem::path& movie, const std::string& spoken,
          const std::vector<std::string>& furtherLanguages, const TranslatorFor& translators) {
    // Codes become part of file names: only two lower-case letters are taken.
    auto isCode = [](const std::string& code) {
        return code.size() == 2 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    };
    const std::string code = spoken.substr(0, 2);
    if (cues.empty() || !isCode(code)) return 0;
    const std::vector<CaptionCue> cut = trimmed(cues);
    std::filesystem::path stem = movie;
    stem.replace_extension();
    int count = writeAtomically(stem.string() + "." + code + ".srt", srt(cut)) ? 1 : 0;
    // Starting with the spoken code keeps a further language from overwriting the untranslated
    // file. Each code is noted before its pair is opened, so a repeated one is not tried again.
    std::vector<std::string> done {code};
    for (const std::string& language : furtherLanguages) {
        if (!isCode(language) || std::find(done.begin(), done.end(), language) != done.end()) continue;
        done.push_back(language);
        // Only pairs installed here get a copy; nothing is downloaded.
        std::optional<LineTranslator> translate = translators ? translators(code, language) : apertiumLines(code, language);
        if (!translate) continue;
        std::vector<CaptionCue> copy = cut;
        // A line without a translation keeps its spoken text, so no cue goes missing from the
        // copy.
        for (CaptionCue& cue : copy)
            if (auto text = (*translate)(cue.text); text && !text->empty()) cue.text = *text;
        if (writeAtomically(stem.string() + "." + language + ".srt", srt(copy))) ++count;
    }
    return count;
}

} // namespace CaptionFiles

} // namespace korvessa
