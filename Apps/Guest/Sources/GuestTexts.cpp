/*
 * Looks up interface texts in a fixed English and Turkish table, and decodes the guest logo built
 * into the program. L() finds the key's row, then asks guestTextsAreTurkish() which half of the
 * pair to return; that goes through preferredLanguage() to the environment, which is read again at
 * each successful lookup and not cached. The table and the decoded picture are function-local
 * statics, built at first use and shared unchanged by later callers, so no setup call is needed. A
 * missing key or an unreadable picture is no error: the caller gets the key itself or an empty
 * image.
 */
#include "Guest/Sources/GuestTexts.hpp"

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <utility>

namespace korvessa {

namespace {

using Table = std::map<std::string, std::pair<std::string, std::string>, std::less<>>;

// A row holds the key, then the English text, then the Turkish one; L() relies on that order. A
// key entered twice would keep just one of its rows, with no error to point it out. The texts must
// be UTF-8, because guestText() turns them into a QString with fromStdString, which reads UTF-8.
const Table& table() {
    // A function-local static: built once, safe against concurrent first lookups.
    static const Table rows {
        {"guest.default", {"Guest", "Konuk"}},
        {"name", {"Your name", "Adın"}},
        {"code", {"Link or code from the host", "Sunucunun gönderdiği bağlantı veya kod"}},
        {"join", {"Join", "Katıl"}},
        {"leave", {"Leave", "Ayrıl"}},
        // The guest's input is always the studio's virtual microphone, never a desktop device.
        {"mic.silent",
         {"No sound from the Korvessa virtual microphone. Check that the studio's program has sound.",
          "Korvessa sanal mikrofonundan ses gelmiyor. Stüdyonun programında ses olup olmadığını kontrol et."}},
        {"mic.default", {"System default", "Sistem varsayılanı"}},
        {"cam.retry", {"Try the camera again", "Kamerayı tekrar dene"}},
        {"phase.connecting", {"Connecting…", "Bağlanıyor…"}},
        {"phase.waiting", {"Waiting for the host to let you in…", "Sunucunun seni içeri alması bekleniyor…"}},
        {"phase.live.wait", {"You are in. Waiting for the host's picture…", "İçerdesin. Sunucunun görüntüsü bekleniyor…"}},
        {"phase.live.slot",
         {"You are in, but all of the host's guest places are taken. You will be seen and heard once one is free.",
          "İçerdesin, ama sunucunun bütün konuk yerleri dolu. Bir yer boşalınca görülüp duyulacaksın."}},
        {"phase.reconnecting", {"Connection lost. Reconnecting…", "Bağlantı koptu. Yeniden bağlanıyor…"}},
        {"phase.denied", {"The host did not let you in.", "Sunucu girişine izin vermedi."}},
        {"phase.banned", {"You can not join this room.", "Bu odaya katılamazsın."}},
        {"phase.kicked", {"The host removed you from this room.", "Sunucu seni odadan çıkardı."}},
        {"phase.closed", {"The host closed the room.", "Sunucu odayı kapattı."}},
        {"phase.notFound", {"This room is closed or the code is wrong.", "Oda kapalı ya da kod yanlış."}},
        {"phase.busy", {"The room is full or busy. Try again in a moment.", "Oda dolu ya da meşgul. Birazdan tekrar dene."}},
        {"phase.noAccess",
         {"Microphone access is needed. Allow it in the desktop's sound settings.",
          "Mikrofon izni gerekiyor. Masaüstünün ses ayarlarından izin ver."}},
        {"access.camera",
         {"Camera access is off for Korvessa Guest. Turn it on in the desktop's settings, then join again.",
          "Korvessa Konuk için kamera izni kapalı. Masaüstünün ayarlarından aç, sonra tekrar katıl."}},
        {"access.microphone",
         {"Microphone access is off for Korvessa Guest. Turn it on in the desktop's sound settings, then join again.",
          "Korvessa Konuk için mikrofon izni kapalı. Masaüstünün ses ayarlarından aç, sonra tekrar katıl."}},
        {"access.audio",
         {"The microphone or speakers could not be started. Check the sound settings and try again.",
          "Mikrofon ya da hoparlör başlatılamadı. Ses ayarlarını kontrol edip tekrar dene."}},
        {"phase.failed", {"Could not join. Check the link and your connection.", "Katılınamadı. Bağlantıyı ve internetini kontrol et."}},
        {"studio.title", {"Korvessa Guest", "Korvessa Konuk"}},
        {"studio.connection", {"Connection", "Bağlantı"}},
        {"studio.sources", {"Camera", "Kamera"}},
        {"studio.mixer", {"Audio Mixer", "Ses Mikseri"}},
        {"studio.controls", {"Controls", "Kontroller"}},
        {"studio.horizontal", {"Korvessa Virtual Camera · Horizontal 16:9", "Korvessa Sanal Kamera · Yatay 16:9"}},
        {"studio.vertical", {"Korvessa Vertical Camera · Vertical 9:16", "Korvessa Dikey Kamera · Dikey 9:16"}},
        {"studio.virtual.missing",
         {"The Korvessa virtual cameras are not listed. Turn the virtual camera on in Korvessa first.",
          "Korvessa sanal kameraları listede yok. Önce Korvessa'de sanal kamerayı aç."}},
        {"studio.idle", {"Paste the link or room ID and press Join.", "Bağlantıyı veya oda kodunu yapıştırıp Katıl'a bas."}},
        {"studio.paste", {"Paste", "Yapıştır"}},
        {"studio.mute", {"Mute", "Sustur"}},
        {"studio.unmute", {"Unmute", "Sesi aç"}},
        {"studio.speakers.mute", {"Speakers off", "Hoparlörü kapat"}},
        {"studio.speakers.unmute", {"Speakers on", "Hoparlörü aç"}},
        {"studio.camera.off", {"Camera off", "Kamera kapalı"}},
        {"studio.camera.on", {"Camera on", "Kamera açık"}},
        {"studio.self.show", {"Show my picture", "Görüntümü göster"}},
        {"studio.self.hide", {"Hide my picture", "Görüntümü gizle"}},
        {"studio.mic.fixed", {"Korvessa Virtual Microphone", "Korvessa Sanal Mikrofon"}},
        {"studio.mic.note",
         {"The guest's sound always comes from the Korvessa virtual microphone.",
          "Konuk sesi her zaman Korvessa sanal mikrofonundan gelir."}},
        {"studio.mic.missing",
         {"The Korvessa virtual microphone is not installed. Install the Korvessa audio driver first.",
          "Korvessa sanal mikrofonu kurulu değil. Önce Korvessa ses sürücüsünü kur."}},
        {"studio.shrink", {"Shrink to the top right", "Sağ üste küçült"}},
        {"studio.expand", {"Expand", "Büyüt"}},
        {"studio.rooms.note",
         {"Both cameras come from this computer's Korvessa. Pick one: the host gets that picture.",
          "İki kamera da bu bilgisayardaki Korvessa'den gelir. Birini seç: sunucu o görüntüyü alır."}},
    };
    // Handing out a reference is fine because the static lives until the program exits and nothing
    // changes it after it is built.
    return rows;
}

// The first preferred language: LANGUAGE is a colon-separated list, LANG one locale name.
std::string preferredLanguage() {
    // The order matters: LANG is looked at only when LANGUAGE gives no usable entry. With LANGUAGE
    // "en:tr" and LANG "tr_TR.UTF-8" the result is "en", so the texts are English.
    for (const char* name : {"LANGUAGE", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable set to nothing counts the same as one that is not set.
        if (!value || !*value) continue;
        std::string first(value);
        // Without a colon, find gives npos and substr keeps the whole value, so one line serves
        // both variables: "tr_TR:en" becomes "tr_TR", and "tr_TR.UTF-8" stays whole.
        first = first.substr(0, first.find(':'));
        // A list such as ":tr" has an empty first entry. Its later entries are not tried; the loop
        // moves on to the next variable.
        if (first.empty()) continue;
        // Lower case lets the prefix test in guestTextsAreTurkish() match "TR" as well as "tr".
        // The lambda takes an unsigned char because tolower is undefined for the negative values a
        // plain char can hold.
        std::transform(first.begin(), first.end(), first.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        // Region and encoding stay in the result, for example "tr_tr.utf-8", so callers must
        // compare a prefix and not the whole text.
        return first;
    }
    // Reached when neither variable names a language.
    return "en";
}

// The logo as base64 text, decoded by GuestLogo::image(). The compiler joins the adjacent pieces
// into one string with no line breaks or spaces between them. Keep it so when replacing the
// picture: the decoder is told to stop at a character outside the base64 alphabet, and the logo
// would then be empty.
const char kLogo[] =
    "iVBORw0KGgoAAAANSUhEUgAAAIAAAACACAYAAADDPmHLAAAKEklEQVR42u2bC1dU1xXH7zeYj+BH4AsUJy8feRKNmhgNoxgM8QEC"
    "Aj7AUbusSVoSTdPEtCudpKsraVMDkRgfEcUaQDEqtcamSbua1dWnJswB7txhHprdvelMF1DgzAzn3HPO5ey1fmuxYN+99/nv/9y5"
    "A+o4NmzYsGHDhg0bkqI86oWRKBJDehCGgGUSLKdNLKdV2Oyl7/EiSCfCELCUBMtpGDFi6Qv3eCEkijAELEJhOW1D+i2+DRffhsO1"
    "4ZBtOKxFJiyntR5GCLd5FQhDwOIrpHmFssXf0+qFwq1eDAGLUmK0C3+Xv9tbgE0HEbBowSDtxK/llyEMAYtW0E7KpC7/3l1eGcIQ"
    "sGgJ7aZM1vIX2OUbYwKxbwf37UyEkEEELEZAuwqJNEDMimocMSHLv39HogIBi5HM7fcED7QkQliEWSGNhdEO52KAKAIWo4mWtPxF"
    "zYkQXsysgMbDaJelGCCKgCUQFH8XWNSEzmnCiy1BgBW1/MVNiQgClkBR+D8qWbw90YmAJVB0FmyAJdsTDAFLoCjsbWBJYyKMgCWQ"
    "8P+h6dLGRBQBSyDhfxpY2pCIIWAJJPy/DzxY7/YgYAkkPYUYgFmhAgv/QfChbS6YwOrWBNS84I1DX5syt2qMNcDy5gTseC0Jb3Wl"
    "4NPB7LTQzyiHcu2ySzTAw3Uu6MbB2Bh0D2RmXPxUKJeu0fEsquEa4BFM0oWqfR58cDZd8OKnQtdSDZ3OpBq+AWoxUQOq9nrjr+Re"
    "XORcoBpUS5dzqYZrgEcxSTUb9iaELH+iCaimDmdTDd8AWzFRMR3daei9lhUK1dThbKrhGuCxLS6o5MW3xoQvPw/VVn0+1WhtgJUN"
    "Lpy9lJFmAKpNPawBZomKzS6oYvehpLTl56EeKs+oGq0N8HZnCvpwSTKhHtYAs8Tjm1xQhezl5yl1vh+8mYSuc2m48eUduPXtXcgH"
    "fU3fo59RjkoNeWhrgEhzAvquZn2BehU615pGF947np60cF5QLl1D1xpngGXPj4IKavf7ZwDqVchMB48ki1r8dEagGqo0nQ6+AWow"
    "UQH/NUDGF8YNwJnno7NpEBVUS5WuU+EaYDkmqWBdk+ubAajXbLOc68+A6KCaqrSdCN8Az2GiIvpxOX4w2wwfdadBVlBtlfoSXAM8"
    "gUmq+MUHKei/kpEK9Zip/wuvJ0F2UA+VGvMNsBETFbHnR550A1CP6XpXbnPh1jd3pRuAelAvVRpzDbACk1SxZosLPf3ylk+1qcd0"
    "vX/dlQK/gnqp0phvgGpMVEg7fmySZQCqPVNfP179E+8CqvTlGmAlJqnm2Km08OVTzZn6vfSTJPgd1FOFtnwDPIuJitnU4sL5vgxc"
    "vCIGqkU1Z+p3/EzadwNQTxXacg2wasMo6MDmvAk+mxtUg2rN1uvzP2Z9NwD1VKGrMQYYN0GzC1146y51+XQt1eD18fP9f+JzgJYG"
    "eLJqFHTjlTeScL63iFc95tI1hdZXFSq0NNIARGXNKOx70YNfvj824+LpZ5RDucXUtgaYEE+tHwET2FjrwvbdiXHo67nUuq3gLYB6"
    "qtAtMAYQyc0v/H8IpJ5aGmD1uhGYb5w47f/HQOqp4qx8A0QwcZ7Rftjz3QDUU8VZuQZ4GpPmI34+B1AvVefkG6ASE31kffUofP9g"
    "At791Ric6U7DpcsZqVAP6kU9qXd+jqMd/v0xiHr5rXMergHWYJIfVKH4R36ahAuf4tIHMkqg3jQDzVKNHx1v35Z/F6Ae1MsvnafC"
    "N8AzmCiZbQ3u+CtxAJegAzQLzfTyIfnPAtTDD41ngmuAtZgkkwMHEtosfio028lT8j4RUG3Z+vLgG2AtJkqivt6FCxfS2hqAZsvP"
    "KDqopkxtC4VrgGcwSRbdZ/Rdfh6akWY9dVLcQyHVkqlrMfANsAYTJfDjVz3tl5+HZqWZD73szenBkK6lGrI0LQWuASqfHgEZjL/6"
    "L2WMgGbNz11TPQIdR1NFGYFy6Rq6VpaepaLEAHtbXbiMwpoEzTz1HIfaPTh1IgV/uJmdZAj6mr5HP6Mc3ZZelAEiq4dBNK8d9owz"
    "AM0sQwvVKDFA59Ex4wxAM89LA6x7ahhE86GBBqCZZWihGjUG+A0a4GLGKGjmeWmA9U8Og2hMNYAMLVTDN8AqTBQMifkZiqojn1/P"
    "wl+/vgP/+NtkvsCneppbFu++nYRoswsy9J4NrgGqMEk0xzQzwPVrGfj3P+9AKvUdqI5vbt2FTz5OQdPmUZCh/VT4BliJiYI59r4+"
    "BqBXdzarfvFTw0t8Bx+iTjL0nwjXABswSTTjBujPKOXa5cy4yLoHvR1tjYyAjD1sKMgAKzBRMKoNMGjI8v/PBBJ2wTXAs5gkmi6F"
    "BjBt+f8zwV/uQG3liPBd8A3wBCYK5ki7B1dwGSqghz1T48zxlPBdcA1QjUmiOdDiKln+zd9lwfTY3zgqdBd8AyzHRAn0nEz5boBv"
    "b9013gB959JC98A1wMZlDGTw5g/xbaAv4xuDAxkIStStHRa2B2UGIM7TXcAnA3z9p2xgDBB71fPPAM89zkAWuzaOQD/e0q70yScI"
    "t/989J9NC9uBUgMQ7a0uXMUFyWZ0ODgG+PJG1j8D1FQwkM3u6hE4fyJlDVCEAURpr4UBiLpVw/DOYQ8u4u3taq94rAFKNMDzjzHw"
    "k7qVw/DKLhc6Ykn47ccpa4DpDPD7rDC9+QZ4FBMDAIkWKAMI0oVrgE2YFASCZgBRuvAN8AgmBoDAGUCQLlwDbMakIPBVgAxAZxGl"
    "C9cAWx5mEASCZgBRulgDWAPMHlsfYgwB0/nqeoAMgGcRpAsrxAA9QTBAT2cqMAagswjSpYdrgNoH4zEETOdn+93AGIDOIkiXGN8A"
    "S+NRBEynZQUDzzX/t4F0BjqLIF2iXAPULY2HEQgCA5+Y/zZAZxCoSdgpJOqWxBkCprOvchiSBt8FaHY6gyA9mFNobFsS70QgCHS8"
    "4RlrAJpdoBadhRtgcTyCQFAYOG3eWwHNLFiHiFNM1C+OMwSCwM5lDP7+Z3N+L0Cz0swCNWBOsVG/KB5FIEhcNuBOQDNKOHu0FAOE"
    "Gh6IMwSCxM+jLgz9S7//LUQz0WwSzsxol04pgRdHg2aAPO+9lIAbvWnli6cZaBaJZ406pQZeHGq8P84QCDKvN4yOc/qdpC/k+/lw"
    "NrqDh5y5BBapCLoBAkyFIyK23xePIWAxipgjKrBYCBm0ohoD7SrkiIyme4cWIAwBi9bQjhY4MgILl1kTaL/8MkdmNN8zVIYwBCxa"
    "QTuRu/wJJljQHB4aRMCiBYO0E8fPwKahlvBQDAGLUmK0C0dVtCwcqkAYAhZfIc0rHB1ix8KhEBJFGAIWqbCc1iFHt9hRjkYox+HK"
    "cchyHNYiEpbTVr/FTxc7y4ciSCfCELCUBMtpGHFMjp3fGwojUSSG9CAMAcskWE6bWE6rsGPDhg0bNmzYsCEp/gPbgaN/3WgeRgAA"
    "AABJRU5ErkJggg=="
    ;

} // namespace

// rfind with start position 0 can match only at the very beginning, so this is a prefix test that
// does not search the rest: "tr" and "tr_tr.utf-8" pass, "en_tr" does not. Any other language gets
// the English texts.
bool guestTextsAreTurkish() { return preferredLanguage().rfind("tr", 0) == 0; }

// Returns a copy, so the caller may keep the text for as long as it likes.
std::string L(std::string_view key) {
    const Table& rows = table();
    // The table's std::less<> comparator lets find compare the string_view directly, without
    // building a std::string for each lookup.
    const auto found = rows.find(key);
    // An unknown key comes back as its own text, so a mistyped key shows up on screen instead of
    // leaving a blank label.
    if (found == rows.end()) return std::string(key);
    // For "join" this gives "Katıl" when the system prefers Turkish and "Join" otherwise.
    return guestTextsAreTurkish() ? found->second.second : found->second.first;
}

namespace GuestLogo {

// Decoding happens once, at the first call, and its result is kept even when it is empty; a failed
// decode is not tried again. Callers share this one image by reference and should check isNull()
// before they rely on its size.
const QImage& image() {
    static const QImage logo = [] {
        // With this option a decoding error gives an empty array, not a partly decoded picture,
        // and the check below catches it.
        const QByteArray bytes = QByteArray::fromBase64(QByteArray(kLogo), QByteArray::AbortOnBase64DecodingErrors);
        QImage picture;
        // Naming the format makes Qt read the bytes as PNG only, without guessing from their
        // content. Either failure leaves a null image in the static.
        if (bytes.isEmpty() || !picture.loadFromData(bytes, "PNG")) return QImage();
        // Premultiplied ARGB is the layout Qt's painter blends fastest, so the conversion is paid
        // for once here and not at each drawing.
        picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // 64 x 64 points: the 128-pixel picture is drawn at twice the density.
        picture.setDevicePixelRatio(2.0);
        return picture;
    }();
    return logo;
}

} // namespace GuestLogo

} // namespace korvessa
