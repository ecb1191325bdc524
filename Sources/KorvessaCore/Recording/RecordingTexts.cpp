#include "KorvessaCore/Recording/RecordingTexts.hpp"

#include <array>

namespace korvessa::RecordingTexts {

namespace {

struct Entry {
    std::string_view key;
    std::array<std::string_view, 6> texts;  // en, tr, de, fr, es, ar
};

constexpr Entry kTable[] = {
    {"marks.start", {"Start", "Başlangıç", "Anfang", "Début", "Inicio", "البداية"}},
    {"marks.name", {"Marker %d", "İşaret %d", "Markierung %d", "Repère %d", "Marcador %d", "علامة %d"}},
    {"record.dot.recording",
     {"Recording", "Kayıt sürüyor", "Aufnahme läuft", "Enregistrement en cours", "Grabando", "التسجيل جارٍ"}},
    {"record.dot.paused",
     {"Recording paused", "Kayıt duraklatıldı", "Aufnahme pausiert", "Enregistrement en pause", "Grabación en pausa",
      "التسجيل متوقف مؤقتًا"}},
    {"record.countdown.running",
     {"Countdown running. Start again to cancel.", "Geri sayım başladı. İptal için tekrar başlat'a bas.",
      "Countdown läuft. Zum Abbrechen erneut starten.", "Compte à rebours en cours. Relancez pour annuler.",
      "Cuenta atrás en curso. Vuelve a iniciar para cancelar.", "العدّ التنازلي جارٍ. ابدأ مرة أخرى للإلغاء."}},
    {"record.countdown.cancelled",
     {"Countdown cancelled.", "Geri sayım iptal edildi.", "Countdown abgebrochen.", "Compte à rebours annulé.",
      "Cuenta atrás cancelada.", "تم إلغاء العدّ التنازلي."}},
    {"settings.record.countdown",
     {"3-2-1 countdown before recording", "Kayıttan önce 3-2-1 geri sayım", "3-2-1-Countdown vor der Aufnahme",
      "Compte à rebours 3-2-1 avant l\u2019enregistrement", "Cuenta atrás 3-2-1 antes de grabar",
      "عدّ تنازلي 3-2-1 قبل التسجيل"}},
};

} // namespace

std::string text(std::string_view key, AppLanguage language) {
    for (const auto& entry : kTable) {
        if (entry.key != key) continue;
        const auto localized = entry.texts[static_cast<std::size_t>(language.index())];
        return std::string(localized.empty() ? entry.texts[0] : localized);
    }
    return std::string(key);
}

std::string text(std::string_view key) { return text(key, AppLanguage::current()); }

std::string format(std::string_view key, long long number, AppLanguage language) {
    std::string pattern = text(key, language);
    const auto at = pattern.find("%d");
    if (at == std::string::npos) return pattern;
    return pattern.replace(at, 2, std::to_string(number));
}

} // namespace korvessa::RecordingTexts
