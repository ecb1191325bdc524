/*
 * Runs a meeting inside an embedded web page and offers the controls for translating it live.
 * join() checks and stores the link, marks the meeting as joined and loads the page; each finished
 * load then runs scripts in it, and a timer repeats the microphone choice until the page reports
 * success. The joined state gates frames, pictures and page events, and leave() takes it back
 * before closing the session. For translation the deck only asks: it passes on the chosen
 * languages and start or stop requests, and showTranslation() brings the resulting state back into
 * the widgets.
 */
#include "Korvessa/Web/ConferenceDeck.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "KorvessaWeb/ZoomLink.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <atomic>

namespace korvessa {

namespace {

// The meeting page's picture, handed out only while the meeting is joined.
class MeetingPicture final : public PictureSource {
public:
    explicit MeetingPicture(std::shared_ptr<LatestPicture> air) : air_(std::move(air)) {}
    std::optional<SourceFrame> picture() override { return joined ? air_->picture() : std::nullopt; }
    // Atomic, so pictures can be asked for on another thread than the one that joins and leaves.
    std::atomic<bool> joined {false};

private:
    std::shared_ptr<LatestPicture> air_;
};

// The link as the settings keep it: without its passcode.
std::string withoutPasscode(const std::string& link) {
    QUrl url(QString::fromStdString(link));
    if (!url.isValid() || !url.hasQuery()) return link;
    QUrlQuery query(url);
    if (!query.hasQueryItem("pwd") && !query.hasQueryItem("password")) return link;
    query.removeAllQueryItems("pwd");
    query.removeAllQueryItems("password");
    url.setQuery(query);
    return url.toString().toStdString();
}

QString meetingText(const char* key) { return QString::fromStdString(L10n::t(key)); }

// Each language by its own name.
const char* meetingLanguageName(const std::string& code) {
    static const std::pair<const char*, const char*> names[] = {
        {"tr", "Türkçe"}, {"en", "English"}, {"ar", "العربية"}, {"de", "Deutsch"}, {"fr", "Français"},
        {"es", "Español"}, {"ru", "Русский"}, {"uk", "Українська"}, {"zh", "中文"}, {"ja", "日本語"},
        {"ko", "한국어"}, {"fa", "فارسی"}, {"pt", "Português"}, {"it", "Italiano"},
    };
    for (const auto& [c, name] : names)
        if (code == c) return name;
    return "";
}

bool serviceOrigin(const std::string& origin) {
    // A host passes if it equals a listed domain or ends with a dot and that domain. With
    // "zoom.us" listed, "app.zoom.us" passes and "myzoom.us" does not; dropping the dot would let
    // the second in. An origin without a host is refused.
    const QString host = QUrl(QString::fromStdString(origin)).host().toLower();
    if (host.isEmpty()) return false;
    for (const std::string& domain : ZoomLink::domains())
        if (!domain.empty() && (host == QString::fromStdString(domain) || host.endsWith("." + QString::fromStdString(domain))))
            return true;
    return host == QString::fromStdString(ZoomLink::webHost()).toLower();
}

// Camera and microphone only for the meeting service's own pages.
class ServiceGrants final : public WebDeck::MediaGrants {
public:
    bool grantsMedia(const std::string& origin) const override { return serviceOrigin(origin); }
};
// The deck is given a plain pointer to this object, so it lives at namespace scope and not in a
// ConferenceDeck.
const ServiceGrants serviceGrants;

} // namespace

// Wraps the page's getUserMedia, enumerateDevices and applyConstraints so that its audio requests
// name the studio microphone, which is recognised by its label. Browsers leave labels blank until
// the microphone is permitted, so a first listing without a hit opens any audio input, stops it at
// once and lists again. Calls made during a search share its promise, and a failed search is
// repeated on the next call.
const char* ConferenceDeck::microphoneHookScript() {
    // The window flag keeps a second run from wrapping the wrappers. While no studio microphone is
    // known, requests and listings pass unchanged, so the page still works with the ordinary
    // devices. Once it is found, the other audio inputs are left out of listings, and a delayed
    // devicechange event lets a page that listed earlier list again.
    return R"JS((function () {
  'use strict';
  if (window.__korvessaZoomMic) return;
  window.__korvessaZoomMic = true;
  var md = navigator.mediaDevices;
  if (!md || !md.getUserMedia) return;
  var ownGet = md.getUserMedia.bind(md);
  var ownList = md.enumerateDevices.bind(md);
  var micId = null, searching = null, done = false;
  function isStudio(d) { return d.kind === 'audioinput' && /korvessa/i.test(d.label) && /microphone/i.test(d.label); }
  function find(list) { for (var i = 0; i < list.length; i++) if (isStudio(list[i])) return list[i].deviceId; return null; }
  function search() {
    if (micId) return Promise.resolve(micId);
    if (searching) return searching;
    searching = ownList().then(function (list) {
      var id = find(list);
      if (id) return id;
      return ownGet({ audio: true }).then(function (stream) {
        stream.getTracks().forEach(function (t) { t.stop(); });
        return ownList().then(find);
      });
    }).catch(function () { return null; }).then(function (id) {
      searching = null;
      done = true;
      if (id && !micId) {
        micId = id;
        window.__korvessaMicReady = true;
        setTimeout(function () { try { md.dispatchEvent(new Event('devicechange')); } catch (e) {} }, 200);
      }
      return micId;
    });
    return searching;
  }
  md.enumerateDevices = function () {
    return search().then(function () {
      return ownList().then(function (list) {
        if (!micId) return list;
        var kept = list.filter(function (d) { return d.kind !== 'audioinput' || d.deviceId === micId; });
        return kept.length ? kept : list;
      });
    });
  };
  function pointed(audio) {
    var copy = (audio && typeof audio === 'object') ? Object.assign({}, audio) : {};
    copy.deviceId = { exact: micId };
    return copy;
  }
  md.getUserMedia = function (constraints) {
    if (!constraints || !constraints.audio) return ownGet(constraints);
    return search().then(function () {
      if (!micId) return ownGet(constraints);
      var copy = Object.assign({}, constraints);
      copy.audio = pointed(constraints.audio);
      return ownGet(copy);
    });
  };
  var ownApply = MediaStreamTrack.prototype.applyConstraints;
  MediaStreamTrack.prototype.applyConstraints = function (constraints) {
    if (this.kind === 'audio' && micId && constraints) return ownApply.call(this, pointed(constraints));
    return ownApply.apply(this, arguments);
  };
})();)JS";
}

// Joining from the browser; the service's agreement is left for the operator to accept.
const char* ConferenceDeck::joinFromBrowserScript() {
    // Runs after each load in a joined meeting, so one script serves both the page with the
    // browser link and the page asking for a name; a part that finds nothing does nothing. A name
    // already entered is kept. The input and change events are sent by hand because setting a
    // value from script fires neither.
    return R"JS((function () {
  var link = document.querySelector('a[href*="/wc/"], .join-from-browser, #joinFromBrowser');
  if (link && typeof link.click === 'function') link.click();
  var name = document.querySelector('#inputname, input[name="inputname"], #input-for-name');
  if (name && !name.value) {
    name.focus();
    name.value = 'Korvessa';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    name.dispatchEvent(new Event('change', { bubbles: true }));
  }
})();)JS";
}

// Chooses the studio microphone in the client's own menu; reports once it is chosen.
const char* ConferenceDeck::microphonePickScript() {
    // Entries longer than 60 characters are passed over, since an enclosing element's text can
    // contain the wanted label too. An entry already marked as chosen is reported without another
    // click. If the menu is not on the page nothing is reported, and the next timer tick tries
    // again.
    return R"JS((function () {
  function said(el) {
    var own = '';
    for (var n = el.firstChild; n; n = n.nextSibling) if (n.nodeType === 3) own += n.nodeValue;
    if (!own.trim()) own = el.innerText || el.textContent || '';
    return own.replace(/\s+/g, ' ').trim();
  }
  function chosen() { if (window.__korvessaSend) window.__korvessaSend({ t: 'mic' }); }
  var list = document.querySelectorAll('[role="menuitemradio"], [role="option"], [role="menuitem"], option, li');
  for (var i = 0; i < list.length; i++) {
    var el = list[i], text = said(el);
    if (!/korvessa virtual microphone/i.test(text) || text.length > 60) continue;
    if (el.getAttribute('aria-checked') === 'true' || el.getAttribute('aria-selected') === 'true') return chosen();
    if (el.tagName === 'OPTION') {
      el.selected = true;
      if (el.parentElement) el.parentElement.dispatchEvent(new Event('change', { bubbles: true }));
    } else {
      el.click();
    }
    return chosen();
  }
})();)JS";
}

// The deck gets its bus, startup script and grants before anything is loaded into it; the first
// load comes with join().
ConferenceDeck::ConferenceDeck(QWidget* parent) : QWidget(parent), deck_(std::make_unique<WebDeck>()) {
    deck_->audioBus = KorvessaAudioBus::conference;
    deck_->startupScript = microphoneHookScript();
    deck_->mediaGrants = &serviceGrants;
    deckLinks_ += deck_->onLoadEnd.connect([this](bool ok) { pageLoaded(ok); });
    deckLinks_ += deck_->onFrame.connect([this](const SourceFrame& frame) {
        if (joined_) onSurface(frame.buffer);
    });
    deckLinks_ += deck_->onConsoleMessage.connect([this](const std::string& message) {
        // Console messages can be any text. With exceptions turned off, what is not JSON yields a
        // discarded value, which fails the is_object() test.
        const auto json = nlohmann::json::parse(message, nullptr, false);
        // This is the report sent by microphonePickScript(). Testing joined_ drops one that
        // arrives after leaving.
        if (json.is_object() && json.value("t", std::string()) == "mic" && joined_) {
            micChosen_ = true;
            micTimer_->stop();
        }
    });
    auto picture = std::make_shared<MeetingPicture>(deck_->air());
    // join() and leave() cast picture_ back to MeetingPicture without a check, so it must never
    // hold another kind of source.
    picture_ = picture;

    field_ = new QLineEdit;
    field_->setMinimumWidth(160);
    field_->setPlaceholderText(QString::fromStdString("https://" + ZoomLink::webHost() + "/j/…"));
    joinButton_ = new QPushButton(QString::fromStdString(L10n::t("conference.join")));
    leaveButton_ = new QPushButton(QString::fromStdString(L10n::t("conference.leave")));
    leaveButton_->setEnabled(false);
    liveButton_ = new QPushButton(meetingText("conference.translation"));
    liveButton_->setObjectName("conferenceLiveTranslation");
    liveButton_->setToolTip(meetingText("conference.translation.tip.idle"));
    status_ = new QLabel;
    status_->setObjectName("conferenceStatus");
    setStatus("conference.status.idle");
    auto* row = new QHBoxLayout;
    row->addWidget(field_, 1);
    row->addWidget(joinButton_);
    row->addWidget(leaveButton_);
    row->addSpacing(12);
    row->addWidget(liveButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 12);
    layout->addLayout(row);
    layout->addWidget(status_);
    if (deck_->view()) layout->addWidget(deck_->view(), 1);
    connect(joinButton_, &QPushButton::clicked, this, [this] { join(); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { join(); });
    connect(leaveButton_, &QPushButton::clicked, this, [this] { leave(); });
    connect(liveButton_, &QPushButton::clicked, this, [this] { showLanguages(); });
    buildTranslationPopup();

    micTimer_ = new QTimer(this);
    // The client's menu may appear long after the load, so the choice is tried every 1.5 seconds
    // until it is reported or the meeting is left.
    micTimer_->setInterval(1500);
    connect(micTimer_, &QTimer::timeout, this, [this] { pickMicrophone(); });

    // The kept link, its passcode from the keychain.
    const auto kept = Keychain::read(passcodeItem);
    // The keychain item is the whole link, not just the passcode, so when present it replaces the
    // shortened copy from the settings.
    const std::string link = kept ? *kept : UserDefaults::standard().string(linkKey).value_or("");
    if (!link.empty()) field_->setText(QString::fromStdString(link));
}

ConferenceDeck::~ConferenceDeck() {
    // The handlers capture `this`; cutting them first keeps anything the deck reports while being
    // destroyed away from members that may already be gone.
    deckLinks_.clear();
}

void ConferenceDeck::setStatus(const char* key) {
    // The key is kept instead of the text so that applyLanguage() can show the same status in
    // another language. Only the pointer is stored, so pass string literals.
    statusKey_ = key;
    status_->setText(QString::fromStdString(L10n::t(key)));
}

void ConferenceDeck::applyLanguage() {
    joinButton_->setText(meetingText("conference.join"));
    leaveButton_->setText(meetingText("conference.leave"));
    setStatus(statusKey_);
    liveButton_->setText((translating_ ? QStringLiteral("● ") : QString()) + meetingText("conference.translation"));
    liveButton_->setToolTip(meetingText(translating_ ? "conference.translation.tip.on" : "conference.translation.tip.idle"));
    headphones_->setText(meetingText("conference.translation.headphones"));
    for (const auto& [label, key] : rowLabels_)
        if (label) label->setText(meetingText(key));
    // The languages keep their own names; only the tips change.
    for (std::size_t i = 0; i < menus_.size(); ++i)
        menus_[i]->setToolTip(meetingText(i < 2 ? "conference.translation.you.tip" : "conference.translation.zoom.tip"));
    translateButton_->setText(meetingText(translating_ ? "conference.translation.stop" : "conference.translation.start"));
    // While translating, the line may hold a status text handed to showTranslation(), which cannot
    // be looked up again here and is left alone.
    if (!translating_) setTranslationAvailable(translationAvailable_);
}

void ConferenceDeck::join() {
    const std::string text = field_->text().trimmed().toStdString();
    const auto meeting = ZoomLink::parse(text);
    // A rejected link returns before anything changes, so the stored link and a meeting in
    // progress stay as they are.
    if (!meeting) return setStatus("conference.status.rejected");
    UserDefaults::standard().set(linkKey, withoutPasscode(text));
    // The else branch matters as much as the write: a passcode link left from an earlier meeting
    // would be put back into the field at the next start, ahead of this one.
    if (withoutPasscode(text) != text) Keychain::write(passcodeItem, text);
    else Keychain::remove(passcodeItem);
    setStatus("conference.status.joining");
    leaveButton_->setEnabled(true);
    // Set before the load, because pageLoaded() and the frame handler ignore everything while the
    // meeting is not joined.
    joined_ = true;
    micChosen_ = false;
    static_cast<MeetingPicture&>(*picture_).joined = true;
    deck_->load(meeting->url);
    micTimer_->start();
}

void ConferenceDeck::leave() {
    // Cleared first, so frames and load reports that arrive while the session closes are ignored.
    // The last frame is cleared after the session is closed, and the empty images then remove the
    // picture from the cache and from whoever shows it.
    joined_ = false;
    static_cast<MeetingPicture&>(*picture_).joined = false;
    leaveButton_->setEnabled(false);
    micTimer_->stop();
    deck_->closeSession();
    deck_->air()->clear();
    setStatus("conference.status.idle");
    pictureCache_ = QImage();
    onPicture(QImage());
    onLeave();
}

QImage ConferenceDeck::lastPicture() {
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // At most one conversion per half second: a call 300 ms after the last returns the cached
    // image, one after 501 ms makes a new one. If no usable frame is there, the older image stays.
    if (joined_ && (pictureCache_.isNull() || now - pictureStampMs_ > 500))
        if (const auto frame = picture_->picture(); frame && frame->buffer && frame->buffer.format() == PixelFormat::bgra) {
            const PixelBuffer& b = frame->buffer;
            // This QImage only borrows the frame's memory, which may go once `frame` does; copy()
            // gives the cache pixels of its own.
            pictureCache_ = QImage(b.plane(0).data(), b.width(), b.height(), static_cast<qsizetype>(b.bytesPerRow(0)),
                                   QImage::Format_ARGB32_Premultiplied)
                                .copy();
            pictureStampMs_ = now;
        }
    return pictureCache_;
}

// ---- Live translation ------------------------------------------------------------------------

const std::array<const char*, 14>& ConferenceDeck::languageCodes() {
    // All four menus are filled from this list in this order, which lets languageChanged() copy
    // plain indexes from one menu to another. A code added here needs a name in
    // meetingLanguageName(), or its entry has an empty title.
    static const std::array<const char*, 14> codes {"tr", "en", "ar", "de", "fr", "es", "ru", "uk", "zh", "ja", "ko", "fa", "pt", "it"};
    return codes;
}

std::string ConferenceDeck::code(const QComboBox* menu) {
    return menu && menu->currentIndex() >= 0 ? menu->currentData().toString().toStdString() : std::string();
}

void ConferenceDeck::select(QComboBox* menu, const std::string& code) {
    // A code that is not offered leaves the menu's choice as it was.
    const int at = menu->findData(QString::fromStdString(code));
    if (at >= 0) menu->setCurrentIndex(at);
}

ConferenceDeck::Languages ConferenceDeck::languages() const {
    // The order is that of menus_: spoken and target language of the user, then of the meeting.
    return {code(menus_[0]), code(menus_[1]), code(menus_[2]), code(menus_[3])};
}

void ConferenceDeck::buildTranslationPopup() {
    popup_ = new QFrame(this, Qt::Popup);
    popup_->setObjectName("conferenceTranslation");
    popup_->setFrameShape(QFrame::StyledPanel);
    popup_->setFixedWidth(460);
    auto* stack = new QVBoxLayout(popup_);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);
    headphones_ = new QLabel(meetingText("conference.translation.headphones"));
    headphones_->setWordWrap(true);
    stack->addWidget(headphones_);
    auto& defaults = UserDefaults::standard();
    const std::string you = defaults.string("korvessa.translate.you").value_or("tr");
    const std::string them = defaults.string("korvessa.translate.them").value_or("en");
    // Without stored values the meeting's pair mirrors the user's: "tr" to "en" gives "en" to
    // "tr".
    const std::string stored[4] = {you, them, defaults.string("korvessa.translate.speaker.from").value_or(them),
                                   defaults.string("korvessa.translate.speaker.to").value_or(you)};
    for (std::size_t i = 0; i < menus_.size(); ++i) {
        auto* menu = new QComboBox;
        for (const char* c : languageCodes()) menu->addItem(QString::fromUtf8(meetingLanguageName(c)), QString::fromLatin1(c));
        AppChrome::sizeByLongestTitle(menu);
        select(menu, stored[i]);
        menu->setToolTip(meetingText(i < 2 ? "conference.translation.you.tip" : "conference.translation.zoom.tip"));
        // `activated` fires when the user picks an entry, not on setCurrentIndex(), so selections
        // made by the code do not come back as changes.
        connect(menu, &QComboBox::activated, this, [this, menu] { languageChanged(menu); });
        menus_[i] = menu;
    }
    const bool rtl = QApplication::layoutDirection() == Qt::RightToLeft;
    const auto row = [&](const char* key, QComboBox* from, QComboBox* to) {
        auto* holder = new QWidget;
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* label = new QLabel(meetingText(key));
        line->addWidget(label);
        // The label is kept with its key so that applyLanguage() can set its text again.
        rowLabels_[from == menus_[0] ? 0 : 1] = {label, key};
        line->addWidget(from);
        line->addWidget(new QLabel(rtl ? QStringLiteral("←") : QStringLiteral("→")));
        line->addWidget(to);
        line->addStretch(1);
        stack->addWidget(holder);
        return holder;
    };
    youRow_ = row("conference.translation.you", menus_[0], menus_[1]);
    meetingRow_ = row("conference.translation.zoom", menus_[2], menus_[3]);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    translateButton_ = new QPushButton(meetingText("conference.translation.start"));
    translateButton_->setObjectName("conferenceTranslate");
    translateStatus_ = new QLabel;
    translateStatus_->setObjectName("conferenceTranslateStatus");
    translateStatus_->setWordWrap(true);
    bottom->addWidget(translateButton_);
    bottom->addWidget(translateStatus_, 1);
    stack->addLayout(bottom);
    connect(translateButton_, &QPushButton::clicked, this, [this] { toggleTranslation(); });
    // True when the meeting's pair is the user's pair reversed, as with "tr" to "en" and "en" to
    // "tr". While it holds, changes to the user's pair carry over to the meeting's.
    meetingFollowsYou_ = code(menus_[2]) == code(menus_[1]) && code(menus_[3]) == code(menus_[0]);
    // Has to come last, since it writes to the button and status label made above.
    setTranslationAvailable(false);
}

void ConferenceDeck::setTranslationAvailable(bool available) {
    translationAvailable_ = available;
    // Stopping stays possible whatever happens to the engine.
    translateButton_->setEnabled(available || translating_);
    // While translating, the status text belongs to showTranslation().
    if (!translating_)
        translateStatus_->setText(meetingText(available ? "conference.translation.idle" : "conference.translation.unavailable"));
}

void ConferenceDeck::showLanguages() {
    // While translating, the same button stops it and the languages are not offered.
    if (translating_) {
        popup_->hide();
        onStopTranslation();
        return;
    }
    if (!liveButton_->window()) return;
    if (popup_->isVisible()) return popup_->hide();
    // The position depends on the popup's size, so that is settled first. A button 120 wide and a
    // popup 460 wide give an offset of -340, which lines up their right edges; the 4 leaves a gap
    // above the button.
    popup_->adjustSize();
    // Above the button, like a popover on its top edge.
    const QPoint corner = liveButton_->mapToGlobal(QPoint(liveButton_->width() - popup_->width(), -popup_->height() - 4));
    popup_->move(corner);
    popup_->show();
}

void ConferenceDeck::toggleTranslation() {
    if (translating_) {
        // translating_ is not touched here or after a start request: it follows when
        // showTranslation() reports the new state, so a start that fails never shows as running.
        onStopTranslation();
        return;
    }
    if (!translationAvailable_) return;
    const Languages chosen = languages();
    // A pair with the same language on both sides has nothing to translate, so the start is
    // refused with a message and no request goes out.
    if (chosen.youFrom == chosen.youTo || chosen.meetingFrom == chosen.meetingTo) {
        translateStatus_->setText(meetingText("conference.translation.same"));
        return;
    }
    onStartTranslation(chosen);
}

void ConferenceDeck::separate(QComboBox* from, QComboBox* to) {
    // When both menus agree, it is the target that moves on, even if the target was the one just
    // changed. Two menus on "en" (1) move it to "ar" (2); on "it" (13) it wraps to "tr" (0).
    if (from->currentIndex() != to->currentIndex() || to->count() <= 1) return;
    // The earlier value is put back instead of false, so a caller that is already reflecting stays
    // so.
    const bool was = reflecting_;
    reflecting_ = true;
    to->setCurrentIndex((to->currentIndex() + 1) % to->count());
    reflecting_ = was;
}

void ConferenceDeck::languageChanged(QComboBox* sender) {
    if (reflecting_) return;
    if (sender == menus_[0] || sender == menus_[1]) {
        separate(menus_[0], menus_[1]);
        // With "tr" to "en" mirrored, choosing "en" as spoken first moves the target on to "ar",
        // and the meeting then becomes "ar" to "en". separate() must run before this copy, or the
        // meeting would get the equal pair.
        if (meetingFollowsYou_) {
            reflecting_ = true;
            menus_[2]->setCurrentIndex(menus_[1]->currentIndex());
            menus_[3]->setCurrentIndex(menus_[0]->currentIndex());
            reflecting_ = false;
        }
    } else {
        separate(menus_[2], menus_[3]);
        // Editing the meeting's pair by hand ends the mirroring, unless the edit happens to
        // restore it.
        meetingFollowsYou_ = code(menus_[2]) == code(menus_[1]) && code(menus_[3]) == code(menus_[0]);
    }
    onLanguages(languages());
}

void ConferenceDeck::showTranslation(const Languages& languages, bool running, const std::string& status) {
    // Held until the end, so selections made here are not sent out again through onLanguages.
    reflecting_ = true;
    select(menus_[0], languages.youFrom);
    select(menus_[1], languages.youTo);
    select(menus_[2], languages.meetingFrom);
    select(menus_[3], languages.meetingTo);
    // Must be worked out before translating_ is overwritten: it marks the change from idle to
    // running, and only then is the popup closed.
    const bool started = running && !translating_;
    translating_ = running;
    translateButton_->setText(meetingText(running ? "conference.translation.stop" : "conference.translation.start"));
    translateButton_->setEnabled(translationAvailable_ || running);
    liveButton_->setStyleSheet(running ? QStringLiteral("QPushButton { background-color: palette(highlight); color: palette(highlighted-text); }")
                                       : QString());
    liveButton_->setText((running ? QStringLiteral("● ") : QString()) + meetingText("conference.translation"));
    liveButton_->setToolTip(meetingText(running ? "conference.translation.tip.on" : "conference.translation.tip.idle"));
    headphones_->setHidden(running);
    youRow_->setHidden(running);
    meetingRow_->setHidden(running);
    for (QComboBox* menu : menus_) menu->setEnabled(!running);
    // A given status text wins; otherwise the line falls back to live, idle or unavailable.
    if (!status.empty()) translateStatus_->setText(QString::fromStdString(status));
    else if (running) translateStatus_->setText(meetingText("conference.translation.live"));
    else translateStatus_->setText(meetingText(translationAvailable_ ? "conference.translation.idle" : "conference.translation.unavailable"));
    if (started) popup_->hide();
    // The languages may have been chosen outside these menus, so whether the pairs mirror each
    // other is worked out anew.
    meetingFollowsYou_ = code(menus_[2]) == code(menus_[1]) && code(menus_[3]) == code(menus_[0]);
    reflecting_ = false;
}

// Acts on the same bus the constructor assigned to the deck.
void ConferenceDeck::setScenePaused(bool paused) { AppPlayback::shared().setPaused(KorvessaAudioBus::conference, paused); }

void ConferenceDeck::track() {
    if (joined_) deck_->track();
}

void ConferenceDeck::pageLoaded(bool ok) {
    // A load that ends after leaving is ignored, so it cannot replace the idle status.
    if (!joined_ || !deck_->page()) return;
    // A page that did not load is no meeting.
    if (!ok) return setStatus("conference.status.unreachable");
    setStatus("conference.status.inMeeting");
    deck_->page()->evaluateJavaScript(joinFromBrowserScript());
    // The first try comes right after the load instead of waiting for the timer; later pages of
    // the same meeting skip it once the microphone is chosen.
    if (!micChosen_) pickMicrophone();
}

void ConferenceDeck::pickMicrophone() {
    // Called from the timer as well as after loads, so it checks the state itself. micChosen_ is
    // not set here, since running the script does not prove that the entry was found; only the
    // page's report does.
    if (!joined_ || micChosen_) return;
    if (deck_->ensureRunning() && deck_->page()) deck_->page()->evaluateJavaScript(microphonePickScript());
}

} // namespace korvessa
