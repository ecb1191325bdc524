#include "Korvessa/TranslationPanels/CaptionsControl.hpp"

#include "Korvessa/TranslationPanels/CaptionLanguagePacks.hpp"

#include "KorvessaCore/Translation/PlaybackSubtitles.hpp"

#include "KorvessaCore/Captions/ApertiumPair.hpp"
#include "KorvessaCore/Captions/CaptionCard.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLocale>

#include <algorithm>

namespace korvessa {

namespace {

// The desk's caption voice, on the desk's captions thread, into the engine.
class EngineVoice final : public CaptionVoiceListener {
public:
    explicit EngineVoice(std::weak_ptr<LiveCaptions> engine) : engine_(std::move(engine)) {}
    void voice(std::span<const float> samples, double rate, std::int64_t) override {
        if (auto captions = engine_.lock()) captions->push(samples, rate);
    }

private:
    std::weak_ptr<LiveCaptions> engine_;
};

} // namespace

namespace {

constexpr std::size_t maximumTranslations = 3;

std::vector<std::string> storedList(const UserDefaults& defaults, const std::string& key) {
    std::vector<std::string> out;
    if (const auto value = defaults.object(key); value && value->is_array())
        for (const auto& entry : *value)
            if (entry.is_string()) out.push_back(entry.get<std::string>());
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string languageName(const std::string& identifier) {
    const QLocale locale(QString::fromStdString(identifier));
    const QString name = locale.language() == QLocale::C ? QString() : QLocale().languageToString(locale.language());
    return name.isEmpty() ? identifier : name.toStdString();
}

} // namespace

bool CaptionsControl::Studio::pairInstalled(const std::string& from, const std::string& to) {
    return ApertiumPair::installed(from, to);
}

std::unique_ptr<CaptionLanguagePacks> CaptionsControl::Studio::languagePacks() {
    return std::make_unique<CaptionLanguagePacks>();
}

std::shared_ptr<CaptionsControl> CaptionsControl::make(std::shared_ptr<LiveCaptions> engine, UserDefaults& defaults,
                                                       std::unique_ptr<Studio> studio, PlaybackSubtitles* subtitles) {
    return std::make_shared<CaptionsControl>(std::move(engine), defaults, std::move(studio), subtitles);
}

CaptionsControl::CaptionsControl(std::shared_ptr<LiveCaptions> engine, UserDefaults& defaults, std::unique_ptr<Studio> studio,
                                 PlaybackSubtitles* subtitles)
    : engine_(std::move(engine)), defaults_(defaults), studio_(std::move(studio)), subtitles_(subtitles),
      packs_(studio_ ? studio_->languagePacks() : std::make_unique<CaptionLanguagePacks>()),
      subtitleLanguages_(storedList(defaults_, "korvessa.captions.srtLanguages")) {}

CaptionsControl::~CaptionsControl() = default;

bool CaptionsControl::isOn() const { return defaults_.boolValue("korvessa.captions.on", false); }

void CaptionsControl::status(const std::string& text) const {
    onStatus(text);
}

void CaptionsControl::rebuildMenu() const {
    onMenuChanged();
}

bool CaptionsControl::pairInstalled(const std::string& from, const std::string& to) const {
    return studio_ ? studio_->pairInstalled(from, to) : ApertiumPair::installed(from, to);
}

void CaptionsControl::setCaptions(bool on) {
    running_ = on;
    defaults_.set("korvessa.captions.on", on);
    std::weak_ptr<CaptionsControl> weak = weak_from_this();
    if (on) {
        engine_->onStatus = [weak](const std::string& message) {
            if (auto self = weak.lock()) self->status(message);
        };
        engine_->onPackMissing = [weak](const std::string& from, const std::string& to, std::function<void()> done) {
            if (auto self = weak.lock()) self->offerPair(from, to, std::move(done));
        };
        engine_->onFailed = [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->running_ = false;
            self->defaults_.set("korvessa.captions.on", false);
            self->engine_->stop();
            if (self->studio_) self->studio_->setVoice(nullptr);
            if (const std::string missing = self->missingRecogniser(); !missing.empty()) self->status(missing);
            self->rebuildMenu();
        };
        if (studio_) studio_->setVoice(std::make_shared<EngineVoice>(engine_));
        engine_->start();
    } else {
        if (studio_) studio_->setVoice(nullptr);
        engine_->stop();
    }
    status(L10n::t(on ? "captions.on" : "captions.off"));
    rebuildMenu();
}

void CaptionsControl::setCaptionLanguage(const std::string& identifier) {
    if (identifier.empty()) return;
    defaults_.set("korvessa.captions.language", identifier);
    if (isOn()) {
        engine_->stop();
        engine_->start();
    }
    status(L10n::t("captions.languageSet", languageName(identifier)));
    rebuildMenu();
}

std::vector<std::string> CaptionsControl::heardLanguages() const { return LiveCaptions::recognisable(); }

bool CaptionsControl::hearsSpokenLanguage() const { return contains(heardLanguages(), LiveCaptions::language(defaults_)); }

std::string CaptionsControl::missingRecogniser() const {
    const std::vector<std::string> heard = heardLanguages();
    const std::string spoken = LiveCaptions::language(defaults_);
    if (contains(heard, spoken)) return {};
    if (heard.empty()) return L10n::t("captions.denied");
    std::vector<std::string> names;
    for (const std::string& id : heard) names.push_back(languageName(id));
    return L10n::t("captions.noRecogniser.pick", languageName(spoken), L10n::alternatives(names));
}

void CaptionsControl::listenFor(const std::string& identifier) {
    setCaptionLanguage(identifier);
    if (!isOn()) setCaptions(true);
}

bool CaptionsControl::captionScreenShows(const std::string& id) const {
    const auto translations = LiveCaptions::translations(defaults_);
    if (!id.empty()) return contains(translations, id);
    return contains(LiveCaptions::screen(defaults_), "") || translations.empty();
}

bool CaptionsControl::canTranslate(const std::string& code) const {
    const std::string spoken = LiveCaptions::language(defaults_).substr(0, 2);
    return !code.empty() && code != spoken && pairInstalled(spoken, code);
}

void CaptionsControl::setCaptionScreen(const std::string& id, bool on) {
    const auto translations = LiveCaptions::translations(defaults_);
    std::vector<std::string> kept;
    for (const std::string& entry : LiveCaptions::screen(defaults_))
        if (entry != id && (entry.empty() || contains(translations, entry))) kept.push_back(entry);
    if (captionScreenShows("") && !contains(kept, "")) kept.insert(kept.begin(), "");
    if (on) {
        if (!id.empty() && translations.size() >= maximumTranslations && !contains(translations, id)) {
            status(L10n::t(L10n::counted("captions.screen.max", static_cast<double>(maximumTranslations)), static_cast<int>(maximumTranslations)));
            rebuildMenu();
            return;
        }
        kept.push_back(id);
    } else if (id.empty()) {
        kept.erase(std::remove(kept.begin(), kept.end(), std::string()), kept.end());
    }
    defaults_.set("korvessa.captions.screen", nlohmann::json(kept));
    if (on && !id.empty() && !isOn()) offerLanguagePack(id);
    engine_->retarget();
    rebuildMenu();
}

void CaptionsControl::settingChanged(const std::string& key) {
    if (key == "korvessa.captions.on") {
        if (isOn() != running_) setCaptions(isOn());
    } else if (key == "korvessa.captions.language") {
        if (running_) {
            engine_->stop();
            engine_->start();
        }
        rebuildMenu();
    } else if (key == "korvessa.captions.screen") {
        engine_->retarget();
        rebuildMenu();
    } else if (key == "korvessa.captions.srtLanguages") {
        const std::vector<std::string> seen = subtitleLanguages_;
        subtitleLanguages_ = storedList(defaults_, key);
        for (const std::string& code : subtitleLanguages_)
            if (!contains(seen, code)) offerLanguagePack(code);
    }
}

void CaptionsControl::setSubtitleFiles(bool on) { defaults_.set("korvessa.captions.srt", on); }

void CaptionsControl::setSubtitleLanguage(const std::string& code, bool on) {
    if (code.empty()) return;
    std::vector<std::string> codes = storedList(defaults_, "korvessa.captions.srtLanguages");
    codes.erase(std::remove(codes.begin(), codes.end(), code), codes.end());
    if (on) codes.push_back(code);
    defaults_.set("korvessa.captions.srtLanguages", nlohmann::json(codes));
    subtitleLanguages_ = codes;
    if (on) offerLanguagePack(code);
}

void CaptionsControl::setSize(int index) { defaults_.set("korvessa.captions.size", index); }

void CaptionsControl::offerLanguagePack(const std::string& code) {
    const std::string spoken = LiveCaptions::language(defaults_).substr(0, 2);
    if (code == spoken || pairInstalled(spoken, code)) return;
    offerPair(spoken, code, {});
}

void CaptionsControl::offerPair(const std::string& from, const std::string& to, std::function<void()> done) {
    if (!packs_->packaged(from, to)) {
        status(L10n::t("captions.translate.unsupported"));
        return;
    }
    std::weak_ptr<CaptionsControl> weak = weak_from_this();
    packs_->checkInstallable(from, to, [weak, from, to, done](bool installable) {
        auto self = weak.lock();
        if (!self) return;
        if (installable) self->packs_->download(from, to, done);
        else self->status(L10n::t("captions.translate.unsupported"));
    });
}

std::optional<std::string> CaptionsControl::subtitleLine() {
    PlaybackSubtitles& subtitles = subtitles_ ? *subtitles_ : PlaybackSubtitles::shared();
    if (!subtitles.inCamera()) return std::nullopt;
    return subtitles.current();
}

std::optional<ProgramCaptions::Line> CaptionsControl::line() {
    const auto lines = engine_->current();
    if (!lines) return std::nullopt;
    return Line {lines->original, lines->translations};
}

double CaptionsControl::scale() { return LiveCaptions::size(defaults_); }

std::optional<CaptionPicture> CaptionsControl::card(Size size, const Line& line, double scale) {
    const auto made = CaptionCard::card(static_cast<int>(size.width), static_cast<int>(size.height), line.original,
                                        line.translations, static_cast<int>(scale));
    if (!made) return std::nullopt;
    // The compositor places the caption from the picture's lower-left corner, y upward.
    const double bottom = size.height - (made->rect.y() + made->rect.height());
    return CaptionPicture {made->image, Rect {static_cast<double>(made->rect.x()), bottom, static_cast<double>(made->rect.width()),
                                              static_cast<double>(made->rect.height())}};
}

void CaptionsControl::setTranscriptClock(std::function<double()> clock) { engine_->transcript().setClock(std::move(clock)); }

void CaptionsControl::freshTranscript() { engine_->transcript().reset(); }

void CaptionsControl::rollOver() { engine_->rollOverIfRunning(); }

void CaptionsControl::finishTranscript(std::optional<std::filesystem::path> movie, std::function<void(int written)> done) {
    const std::string spoken = LiveCaptions::language(defaults_);
    const bool enabled = CaptionFiles::enabled(defaults_);
    const std::vector<std::string> languages = CaptionFiles::languages(defaults_);
    engine_->finishTranscript([movie, done, spoken, enabled, languages](std::vector<CaptionCue> cues) {
        if (!movie || !enabled || cues.empty()) return;
        // Translating the copies takes a while: off the main thread, the count back on it.
        DispatchQueue::global(QoS::utility).async([movie, done, spoken, languages, cues = std::move(cues)] {
            const int written = CaptionFiles::write(cues, *movie, spoken, languages);
            DispatchQueue::main().async([done, written] {
                if (done) done(written);
            });
        });
    });
}

} // namespace korvessa
