/*
 * Builds the guest room panel and keeps it in step with a GuestSession. openRoom asks the room
 * service on a background thread; begin takes the opened room on the main thread, wires the
 * session's signals and starts it. From then on a session change leads to refresh, which sets
 * header, door and tiles from the session's state. Media comes in on link threads through Relay,
 * and pictures hop to the main thread before a tile gets them. A null session_ means that no room
 * is open; timers cover what changes without a signal, such as levels and the remaining time.
 */
#include "Korvessa/Guests/GuestDeck.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/StartFolders.hpp"

#include "Korvessa/AudioDesk/PeakMeterView.hpp"
#include "Korvessa/Guests/GuestNetwork.hpp"
#include "Korvessa/Guests/GuestQuality.hpp"
#include "Korvessa/Guests/GuestQualityPane.hpp"
#include "Korvessa/Guests/GuestStillStore.hpp"
#include "Korvessa/Guests/GuestTile.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Platform/Qt/QtHandOver.hpp"
#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/GuestTranslator.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <qrencode.h>
#include <unicode/datefmt.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <variant>

namespace korvessa {


namespace {

QString l10n(const char* key) { return QString::fromStdString(L10n::t(key)); }
QString qs(const std::string& text) { return QString::fromStdString(text); }

const QColor red(0xff, 0x45, 0x3a), green(0x30, 0xd1, 0x58), orange(0xff, 0x9f, 0x0a), yellow(0xff, 0xd6, 0x0a);

QLabel* secondary(int points, QLabel* label = new QLabel) {
    label->setFont(AppChrome::sized(label->font(), points));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A wrapped line kept narrower than its row: asked its height for the row's width, where it
// fits on one line, it got one line's height and its wrapped lines were cut.
class NarrowWrappedLabel : public QLabel {
public:
    int heightForWidth(int width) const override { return QLabel::heightForWidth(std::min(width, maximumWidth())); }
};

// Runs on the main thread later, unless the deck went first.
void onMain(const LifetimeGuard::Token& alive, std::function<void()> work) {
    // The token is tested when the work runs, not when it is posted. The destructor ends the
    // lifetime on the same thread, so the deck cannot go between the test and the work.
    qt::onMainThread([alive, work = std::move(work)] {
        if (alive) work();
    });
}

// A slot's translation lanes go with the guest who had it.
void dropLanes(const std::string& slot) {
    // Lanes are kept by slot, not by guest. tilePass, moveGuest and kickGuest therefore call this
    // when a slot loses or changes its guest, or the next one would inherit them.
    GuestTranslator::shared().stop(slot);
    HostTranslator::shared().clear(slot);
}

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

// Each row holds the longer edge in pixels, the frames per second and the rate in kbit/s. The
// row's index is also its index in the outgoingLimit_ box, so both must keep the same order. The
// zero row must stay first: outgoingTitle names it automatic, and updateOutgoingLimit falls back
// on index 0.
const std::array<std::array<int, 3>, 20> GuestDeck::outgoingLimits {{
    {0, 0, 0},          {1280, 30, 500},   {1280, 30, 1000},  {1280, 30, 1500},  {1280, 30, 2000},
    {1920, 30, 2000},   {1920, 30, 2500},  {1920, 30, 3000},  {1920, 30, 3500},  {1920, 30, 4000},
    {1920, 60, 3000},   {1920, 60, 4000},  {1920, 60, 5000},  {1920, 60, 6000},  {2560, 60, 6000},
    {2560, 60, 8000},   {2560, 60, 10000}, {3840, 60, 12000}, {3840, 60, 15000}, {3840, 60, 20000},
}};

std::string GuestDeck::outgoingTitle(int edge, int fps, int kbps) {
    if (edge < 1 || fps < 1) return L10n::t("guest.limit.auto");
    // The height is worked out for a 16:9 picture: 1280 * 9 / 16 gives "720p" and 2560 gives
    // "1440p". From 3840 on it reads "4K" instead of "2160p".
    const std::string size = edge < 3840 ? std::to_string(edge * 9 / 16) + "p" : "4K";
    const double mbps = kbps / 1000.0;
    char rate[48];
    // Whole rates are shown without a decimal: 2000 kbit/s gives "2 Mbps", 1500 gives "1.5 Mbps".
    if (mbps == std::floor(mbps))
        std::snprintf(rate, sizeof rate, "%lld Mbps", static_cast<long long>(mbps));
    else
        std::snprintf(rate, sizeof rate, "%.1f Mbps", mbps);
    return L10n::t("guest.limit.outgoing") + ": " + size + " \u00B7 " + std::to_string(fps) + " fps \u00B7 " + rate;
}

// An expiry of zero or below means that no end is known and gives an empty text. Both times are
// seconds since 1970, and the difference is cut to whole seconds, so with less than one second
// left the room already reads as expired. Callers recognise that state by comparing with the same
// localised text.
std::string GuestDeck::remainingText(double expiresAt, double now) {
    if (expiresAt <= 0) return {};
    const long long left = static_cast<long long>(expiresAt - now);
    if (left < 1) return L10n::t("guest.room.expired");
    // With 183,780 seconds left this gives 2 days, 3 hours and 3 minutes; since there are days,
    // the minutes are dropped and the text names 2 days and 3 hours.
    const long long days = left / 86400, hours = (left % 86400) / 3600, minutes = (left % 3600) / 60;
    // The two largest units in the interface language's own short form ("5h 3m", "2d 4h",
    // "5 Std., 3 Min."), leaving out a zero unit beside another.
    UErrorCode status = U_ZERO_ERROR;
    const icu::MeasureFormat format(icu::Locale(std::string(AppLanguage::current().rawValue()).c_str()), UMEASFMT_WIDTH_NARROW, status);
    std::vector<icu::Measure> units;
    // The Measure takes ownership of the unit pointer it is given, so the units created below are
    // not deleted by hand.
    const auto add = [&](long long value, icu::MeasureUnit* unit) {
        units.emplace_back(icu::Formattable(static_cast<int64_t>(value)), unit, status);
    };
    if (days > 0) {
        add(days, icu::MeasureUnit::createDay(status));
        if (hours > 0) add(hours, icu::MeasureUnit::createHour(status));
    } else {
        if (hours > 0) add(hours, icu::MeasureUnit::createHour(status));
        // The minutes are named even at zero when there are no hours; otherwise the last 59
        // seconds would give an empty text, which callers read as no known end.
        if (minutes > 0 || hours == 0) add(minutes, icu::MeasureUnit::createMinute(status));
    }
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.formatMeasures(units.data(), static_cast<int32_t>(units.size()), text, position, status);
    // One check at the end is enough: ICU calls hand the status on and do no work once it holds a
    // failure.
    if (U_FAILURE(status)) return {};
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string GuestDeck::validUntilText(double expiresAt) {
    if (expiresAt <= 0) return {};
    const icu::Locale locale(std::string(AppLanguage::current().rawValue()).c_str());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    if (!format) return {};
    icu::UnicodeString text;
    // ICU counts dates in milliseconds since 1970, expiresAt in seconds.
    format->format(static_cast<UDate>(expiresAt * 1000.0), text);
    std::string when;
    text.toUTF8String(when);
    return L10n::t("guest.room.validUntil", when);
}

QImage GuestDeck::qrImage(const std::string& text) {
    // Version 0 lets the library pick the smallest symbol that holds the text, so the number of
    // modules, and with it the image's size, varies with the link's length.
    QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
    if (!code) return {};
    // The margin of 32 pixels is four modules of 8, the quiet zone a QR code needs around it to be
    // read. A symbol of 25 modules gives 25 * 8 + 2 * 32 = 264 pixels a side; qrView_ scales that
    // to its own size.
    const int modules = code->width, scale = 8, margin = 32;
    const int side = modules * scale + 2 * margin;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is returned.
        QPainter painter(&image);
        // The lowest bit of a module's byte tells dark from light; the other bits carry the
        // library's own marks and must be masked out.
        for (int y = 0; y < modules; ++y)
            for (int x = 0; x < modules; ++x)
                if (code->data[y * modules + x] & 1)
                    painter.fillRect(margin + x * scale, margin + y * scale, scale, scale, Qt::black);
    }
    QRcode_free(code);
    return image;
}

// ---- Building ----------------------------------------------------------------------------------

// Passes a link's media on while the panel stands: a link may still deliver for a moment after
// the panel went, and its threads only read a flag, never wait.
class GuestDeck::Relay final : public GuestMediaListener {
public:
    explicit Relay(GuestDeck& deck) : deck_(deck) {}
    void close() { open_.store(false, std::memory_order_release); }
    void setSound(std::shared_ptr<GuestSoundListener> sound) { sound_ = std::move(sound); }
    void heard(const std::string& slot, const float* stereo, std::int32_t frames, int rate) override {
        // The acquire load pairs with the release store in close(): a delivery that sees the flag
        // cleared drops its sound without touching the listener.
        if (open_.load(std::memory_order_acquire) && sound_) sound_->heard(slot, stereo, frames, rate);
    }
    // Only the pending set is touched on a link thread.
    void pictured(const std::string& slot) override {
        if (open_.load(std::memory_order_acquire)) deck_.pictureArrived(slot);
    }

private:
    GuestDeck& deck_;
    std::atomic<bool> open_ {true};
    std::shared_ptr<GuestSoundListener> sound_;
};

// Without a given source, the fallback asks for the current endpoint each time a room is opened,
// not once here. Controls are made first, then laid out, then the timers, and refresh comes last
// because it works on all of them.
GuestDeck::GuestDeck(std::function<GuestServiceEndpoint()> endpoint, QWidget* parent)
    : QWidget(parent), endpoint_(endpoint ? std::move(endpoint) : [] { return GuestServiceEndpoint::current(); }),
      relay_(std::make_shared<Relay>(*this)) {
    setObjectName("guestDeck");
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet("#guestDeck { background: rgb(23,23,23); }");
    setMinimumHeight(420);

    openButton_ = new QPushButton;
    openButton_->setObjectName("openButton");
    connect(openButton_, &QPushButton::clicked, this, [this] { toggleRoom(); });
    status_ = secondary(12, new NarrowWrappedLabel);
    status_->setObjectName("status");
    status_->setWordWrap(true);
    status_->setMaximumWidth(520);
    linkLabel_ = new QLabel;
    linkLabel_->setFont(AppChrome::sized(linkLabel_->font(), 12, QFont::Medium));
    linkField_ = new QLineEdit;
    linkField_->setObjectName("linkField");
    linkField_->setReadOnly(true);
    linkField_->setFont(AppChrome::sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), 13));
    copyButton_ = new QPushButton;
    copyButton_->setObjectName("copyButton");
    connect(copyButton_, &QPushButton::clicked, this, [this] { copyLink(); });
    shareButton_ = new QPushButton;
    shareButton_->setObjectName("shareButton");
    guestSymbol(shareButton_, "square.and.arrow.up", std::nullopt, true);
    connect(shareButton_, &QPushButton::clicked, this, [this] { shareInvite(); });
    qrView_ = new QLabel;
    qrView_->setObjectName("qrView");
    qrView_->setFixedSize(196, 196);
    qrView_->setScaledContents(true);
    headphones_ = secondary(12);
    headphones_->setWordWrap(true);
    headphones_->setMaximumWidth(196);
    rosterHeader_ = new QLabel;
    rosterHeader_->setObjectName("rosterHeader");
    rosterHeader_->setFont(AppChrome::sized(rosterHeader_->font(), 12, QFont::DemiBold));
    roomRate_ = secondary(12);
    roomRate_->setObjectName("roomRate");
    // Equal-width digits keep the rates from jittering as they change.
    roomRate_->setFont(AppChrome::monospacedDigitFont(12));
    roomRate_->hide();
    approval_ = new QCheckBox;
    approval_->setObjectName("approval");
    approval_->setChecked(GuestSession::approvalDefault());
    // clicked is raised by the operator's own click but not by setChecked, so refresh can set the
    // box without the change coming back as a decision.
    connect(approval_, &QCheckBox::clicked, this, [this](bool on) { toggleApproval(on); });
    doorList_ = new QVBoxLayout;
    doorList_->setSpacing(6);
    doorList_->setContentsMargins(0, 0, 0, 0);

    auto* linkRow = new QHBoxLayout;
    linkRow->setSpacing(6);
    linkRow->addWidget(linkField_, 1);
    linkRow->addWidget(copyButton_);
    roomValidity_ = secondary(11);
    roomValidity_->setWordWrap(true);
    roomValidity_->setMaximumWidth(196);
    roomValidity_->hide();
    infoPanel_ = new QWidget;
    infoPanel_->setObjectName("infoPanel");
    infoPanel_->setFixedWidth(196);
    auto* info = new QVBoxLayout(infoPanel_);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(10);
    info->addWidget(qrView_);
    info->addWidget(linkLabel_);
    info->addLayout(linkRow);
    info->addWidget(roomValidity_);
    info->addWidget(shareButton_, 0, Qt::AlignLeft);
    info->addWidget(headphones_);
    info->addStretch(1);
    infoPanel_->hide();

    infoToggle_ = new QPushButton;
    infoToggle_->setObjectName("infoToggle");
    infoToggle_->setCheckable(true);
    guestSymbol(infoToggle_, "qrcode", std::nullopt, true);
    infoToggle_->hide();
    // infoOpen_ decides, not the button's checked state, which the click has already flipped;
    // applyInfo brings the two together again. Opened by hand, the panel is no longer automatic:
    // neither the timer nor an arriving guest closes it.
    connect(infoToggle_, &QPushButton::clicked, this, [this] {
        if (infoOpen_) {
            hideInfo();
            return;
        }
        infoOpen_ = true;
        infoAuto_ = false;
        infoTimer_->stop();
        applyInfo();
    });
    hostButton_ = new QPushButton;
    hostButton_->setObjectName("hostButton");
    guestSymbol(hostButton_, "slider.horizontal.3", std::nullopt, true);
    connect(hostButton_, &QPushButton::clicked, this, [this] { openHostSettings(); });
    outgoingLimit_ = new QComboBox;
    outgoingLimit_->setObjectName("outgoingLimit");
    outgoingLimit_->setFont(AppChrome::sized(outgoingLimit_->font(), 12, QFont::Medium));
    // The entries are added without text; applyTexts fills in the titles, here and again after a
    // language change.
    for (std::size_t i = 0; i < outgoingLimits.size(); ++i) outgoingLimit_->addItem(QString(), static_cast<int>(i));
    applyTexts();
    // activated reports a choice by the operator only, so updateOutgoingLimit can move the box to
    // the stored setting without writing that setting again.
    connect(outgoingLimit_, &QComboBox::activated, this, [this](int index) { outgoingLimitChanged(index); });
    updateOutgoingLimit();

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    for (QWidget* view : std::initializer_list<QWidget*> {openButton_, approval_, infoToggle_, hostButton_, outgoingLimit_,
                                                          rosterHeader_, roomRate_})
        header->addWidget(view, 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto* content = new QVBoxLayout;
    content->setSpacing(8);
    content->setContentsMargins(16, 12, 16, 8);
    content->addLayout(header);
    content->addWidget(status_);
    content->addLayout(doorList_);

    tiles_ = new GuestTiles;
    tiles_->setObjectName("guestTiles");
    auto* below = new QHBoxLayout;
    below->setContentsMargins(16, 0, 16, 12);
    below->setSpacing(14);
    below->addWidget(infoPanel_, 0);
    below->addWidget(tiles_, 1);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addLayout(content);
    root->addLayout(below, 1);

    previewTimer_ = new QTimer(this);
    // Ten times a second is for what raises no session change: levels, stage state, volumes and
    // figures that grow old. refresh starts this timer with a room, and emptyPass stops it.
    previewTimer_->setInterval(100);
    connect(previewTimer_, &QTimer::timeout, this, [this] { updatePreviews(); });
    expiryTimer_ = new QTimer(this);
    expiryTimer_->setInterval(30000);
    connect(expiryTimer_, &QTimer::timeout, this, [this] { tickExpiry(); });
    infoTimer_ = new QTimer(this);
    infoTimer_->setSingleShot(true);
    infoTimer_->setInterval(10000);
    connect(infoTimer_, &QTimer::timeout, this, [this] { hideInfo(); });
    refresh();
}

void GuestDeck::applyTexts() {
    linkLabel_->setText(l10n("guest.link"));
    copyButton_->setText(l10n("guest.copy"));
    shareButton_->setText(l10n("guest.share"));
    headphones_->setText(l10n("guest.headphones"));
    approval_->setText(l10n("guest.approval"));
    infoToggle_->setText(l10n("guest.roomInfo"));
    hostButton_->setText(l10n("guest.host.button"));
    hostButton_->setToolTip(l10n("guest.host.tip"));
    outgoingLimit_->setToolTip(l10n("guest.limit.tip"));
    for (std::size_t i = 0; i < outgoingLimits.size(); ++i) {
        const auto& row = outgoingLimits[i];
        // Replacing an entry's text leaves the selection alone, so a new language does not change
        // the limit.
        outgoingLimit_->setItemText(static_cast<int>(i), qs(outgoingTitle(row[0], row[1], row[2])));
    }
}

void GuestDeck::applyLanguage() {
    applyTexts();
    // The tiles take their texts when made: the next refresh makes them again.
    emptyPass();
    // Forced, because the requests themselves have not changed and rebuildDoor would otherwise
    // keep the rows in the old language. refresh then makes the tiles anew and, with an open room,
    // restarts the preview timer that emptyPass stopped.
    rebuildDoor(session_ ? session_->pending() : std::vector<GuestRoomService::Request> {}, true);
    refresh();
}

GuestDeck::~GuestDeck() {
    // The relay is closed first, so that later deliveries from link threads no longer reach the
    // deck; then work already queued for the main thread loses its token, and last the session is
    // stopped.
    relay_->close();
    lifetime_.end();
    if (session_) session_->stop();
}

// ---- The room ----------------------------------------------------------------------------------

void GuestDeck::toggleRoom() {
    if (session_)
        closeRoom();
    else
        openRoom();
}

void GuestDeck::openRoom() {
    // opening_ covers the time in which the service is still being asked and session_ is empty.
    // Without it, a second call would open a second room.
    if (session_ || opening_) return;
    opening_ = true;
    status_->setText(l10n("guest.opening"));
    refresh();
    const bool approval = GuestSession::approvalDefault();
    // The endpoint source is called on the background thread, so a function given to the
    // constructor must stand that. The approval default is read before, on the main thread, and
    // the deck itself is used again only inside onMain.
    GuestRoomService::background([alive = lifetime_.token(), source = endpoint_, approval, self = QPointer<GuestDeck>(this)] {
        const GuestServiceEndpoint endpoint = source();
        const GuestRoomService service(endpoint);
        auto opened = service.open();
        // Approval must be on before the link is shown to anyone. A room that cannot be switched
        // to it is closed and reported as failed, rather than left open for guests to enter
        // unasked.
        if (auto* room = std::get_if<GuestRoomService::Room>(&opened); room && approval && !service.setApproval(room->code, true)) {
            // room points into opened, so the close has to come before the assignment below
            // replaces the value.
            service.close(room->code);
            opened = GuestRoomService::Failure::failed;
        }
        onMain(alive, [self, opened = std::move(opened), endpoint] {
            if (!self) return;
            if (const auto* room = std::get_if<GuestRoomService::Room>(&opened)) {
                self->begin(*room, endpoint);
                return;
            }
            self->opening_ = false;
            const bool tooMany = std::get<GuestRoomService::Failure>(opened) == GuestRoomService::Failure::tooMany;
            // This text survives the refresh below: without a session and with an empty
            // roomNotice_, refresh leaves the status line as it is.
            self->status_->setText(l10n(tooMany ? "guest.toomany" : "guest.failed"));
            self->refresh();
        });
    });
}

void GuestDeck::setSoundListener(std::shared_ptr<GuestSoundListener> listener) { relay_->setSound(std::move(listener)); }

void GuestDeck::begin(GuestRoomService::Room room, GuestServiceEndpoint endpoint) {
    opening_ = false;
    auto session = GuestSession::create(std::move(room), std::move(endpoint));
    // The links to an earlier session go first, so that the deck's handlers hang on one session at
    // a time.
    sessionLinks_.clear();
    // The deck brings itself up to date before it passes the change on, so its listeners find the
    // widgets already in the new state.
    sessionLinks_ += session->onChange.connect([this] {
        refresh();
        onChange();
    });
    sessionLinks_ += session->onSlots.connect([this] { onSlots(); });
    sessionLinks_ += session->onNetwork.connect([this](const std::string& slot) { showNetwork(slot); });
    sessionLinks_ += session->onRoomNetwork.connect([this] { showRoomRate(session_ ? session_->roomNetwork() : std::nullopt); });
    session->setMediaListener(relay_);
    // The handlers above read session_ rather than a captured pointer; capturing the shared
    // pointer in the session's own signals would keep the session alive through itself.
    session_ = session;
    // The room's own end, as the service gave it; none said when it gave none.
    roomNotice_ = session_->room().expiresAt > 0 ? "guest.room.validUntil" : "";
    linkField_->setText(qs(session_->room().joinURL));
    qrView_->setPixmap(QPixmap::fromImage(qrImage(session_->room().joinURL)));
    showInfo(true);
    // Started only now that handlers, media listener and session_ are in place, so that whatever
    // it reports right away finds them. The refresh and onSlots below then announce the room even
    // if the session reports nothing at first.
    session_->start();
    startExpiryTimer();
    refresh();
    onSlots();
}

void GuestDeck::closeRoom() {
    // The meeting's and the call's lanes are not the room's.
    GuestTranslator::shared().stopAll(true);
    HostTranslator::shared().stopAll(true);
    if (session_) {
        // Needs the room's link and code, so it comes before session_ is reset.
        forgetLink(session_->room());
        session_->stop();
    }
    session_.reset();
    roomNotice_.clear();
    expiryTimer_->stop();
    roomValidity_->hide();
    opening_ = false;
    // Cleared by hand, because refresh leaves the status text alone when there is no session.
    status_->clear();
    // With session_ gone, this removes the tiles and hides the room's controls. The signals
    // follow, so a listener that asks for liveSlots() or members() gets an empty list.
    refresh();
    onChange();
    onSlots();
}

// Unlike closeRoom, this refreshes no widget and raises no signal. The session is released here,
// so the destructor has none left to stop.
void GuestDeck::shutdown() {
    GuestTranslator::shared().stopAll(false);
    HostTranslator::shared().stopAll(false);
    previewTimer_->stop();
    if (session_) session_->stop();
    session_.reset();
}

std::vector<std::string> GuestDeck::liveSlots() const {
    return session_ ? liveSlotsOf(*session_) : std::vector<std::string> {};
}

// A slot counts as live with pictures, with sound in the last three seconds, or with a still to
// show. A guest without a camera therefore keeps the slot through short pauses in the sound.
std::vector<std::string> GuestDeck::liveSlotsOf(const GuestSession& session) {
    std::vector<std::string> out;
    const double now = HostClock::nowSeconds();
    for (const auto& feed : session.feeds()) {
        bool heard = false, still = false;
        {
            std::lock_guard guard(feed->lock);
            // An audioAt of zero means nothing heard yet. Last heard at 100.0, the slot still
            // counts at 102.9 and no longer at 103.0. The lock guards this time and the still, and
            // is held just for the two reads.
            heard = feed->audioAt > 0 && now - feed->audioAt < 3.0;
            still = static_cast<bool>(feed->stillPicture);
        }
        if (feed->live || heard || still) out.push_back(feed->slot);
    }
    return out;
}

std::vector<GuestDeck::Member> GuestDeck::members() const {
    std::vector<Member> out;
    if (!session_) return out;
    for (const auto& feed : session_->feeds()) out.push_back({feed->slot, feed->name, feed->live.load(), feed->muted.load()});
    // Sorted by slot, so that the list's order does not depend on the order in which the session
    // keeps its feeds.
    std::sort(out.begin(), out.end(), [](const Member& a, const Member& b) { return a.slot < b.slot; });
    return out;
}

// ---- Refresh -----------------------------------------------------------------------------------

std::string GuestDeck::remaining() const {
    return session_ ? remainingText(session_->room().expiresAt, secondsSince1970()) : std::string();
}

std::string GuestDeck::hostValidity() const {
    const std::string left = remaining();
    if (!session_ || left.empty()) return {};
    // Comparing texts works in any language, because remaining() looks up the same key in the same
    // language. An expired room gets this text alone, without a date or a remaining time.
    if (left == L10n::t("guest.room.expired")) return left;
    return validUntilText(session_->room().expiresAt) + " " + L10n::t("guest.room.remaining") + " " + left;
}

std::string GuestDeck::noticeLine() const {
    const std::string left = remaining();
    if (left == L10n::t("guest.room.expired")) return left;
    // roomNotice_ holds a text key, not a text, so the line follows the interface language. The
    // valid-until key needs the date filled in; any other key is looked up as it stands.
    const std::string notice = roomNotice_.empty()                       ? std::string()
                               : roomNotice_ == "guest.room.validUntil" ? validUntilText(session_->room().expiresAt)
                                                                         : L10n::t(roomNotice_);
    return left.empty() ? notice : notice + " " + left;
}

void GuestDeck::refresh() {
    updateOutgoingLimit();
    openButton_->setText(l10n(session_ ? "guest.close" : "guest.open"));
    openButton_->setEnabled(!opening_);
    // The first text that is not empty wins: the session's status, its announcement, its media
    // notice, then the room's notice. tickExpiry tests the same three before it writes the notice,
    // so the two must be changed together.
    if (session_ && !session_->status().empty())
        status_->setText(qs(session_->status()));
    else if (session_ && !session_->announcement().empty())
        status_->setText(qs(session_->announcement()));
    else if (session_ && !session_->mediaNotice().empty())
        status_->setText(qs(session_->mediaNotice()));
    else if (!roomNotice_.empty())
        status_->setText(qs(noticeLine()));
    else if (session_)
        status_->clear();
    status_->setHidden(status_->text().isEmpty());
    infoToggle_->setHidden(!session_);
    if (!session_) infoOpen_ = false;
    applyInfo();
    rosterHeader_->setHidden(!session_);
    tiles_->setHidden(!session_);
    approval_->setEnabled(!opening_);
    approval_->setChecked(session_ ? session_->requireApproval() : GuestSession::approvalDefault());
    // Called on every refresh, but it returns early while requests, waiting guests and the full
    // state are unchanged.
    rebuildDoor(session_ ? session_->pending() : std::vector<GuestRoomService::Request> {});
    if (session_) {
        if (!previewTimer_->isActive()) previewTimer_->start();
        // The first guest makes the invitation less urgent: a panel that opened by itself closes,
        // one the operator opened stays.
        if (infoAuto_ && !session_->feeds().empty()) hideInfo();
        const auto count = static_cast<int>(session_->feeds().size());
        rosterHeader_->setText(count > 0 ? qs(L10n::t("guest.count", count)) : l10n("guest.none"));
        showRoomRate(session_->roomNetwork());
        tilePass();
    } else {
        emptyPass();
        roomValidity_->hide();
        showRoomRate(std::nullopt);
    }
}

void GuestDeck::rebuildDoor(const std::vector<GuestRoomService::Request>& requests, bool force) {
    // Admitted while every slot is taken, a guest waits in the room for one: the door says so.
    const bool full = session_ && session_->feeds().size() >= 4;
    const std::vector<std::string> waiting = session_ ? session_->waiting() : std::vector<std::string> {};
    // Session changes come often. Rebuilding unchanged rows each time would delete a button the
    // operator is just pressing, and the click would be lost.
    if (requests == shownRequests_ && full == shownFull_ && waiting == shownWaiting_ && !force) return;
    shownRequests_ = requests;
    shownFull_ = full;
    shownWaiting_ = waiting;
    // takeAt hands over the layout item, which is deleted here, but not its widget. The widget
    // goes by deleteLater, because a rebuild can run inside the click of a button in that very
    // row.
    while (QLayoutItem* item = doorList_->takeAt(0)) {
        if (QWidget* row = item->widget()) row->deleteLater();
        delete item;
    }
    const auto note = [](const std::string& text) {
        auto* label = new QLabel(qs(text));
        label->setObjectName("doorNote");
        label->setWordWrap(true);
        label->setFont(AppChrome::sized(label->font(), 12));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(orange.name()));
        return label;
    };
    if (!waiting.empty()) {
        std::string names;
        for (const auto& name : waiting) names += (names.empty() ? "" : ", ") + name;
        auto* label = note(L10n::t("guest.waiting", names));
        label->setObjectName("waitingGuests");
        doorList_->addWidget(label);
    }
    if (full && !requests.empty()) doorList_->addWidget(note(L10n::t("guest.slotsFull")));
    for (const auto& request : requests) {
        auto* row = new QWidget;
        row->setObjectName("doorRow");
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* label = new QLabel(qs(L10n::t("guest.request", request.name.empty() ? L10n::t("source.guest") : request.name)));
        label->setFont(AppChrome::sized(label->font(), 13, QFont::DemiBold));
        auto* admit = new QPushButton(l10n("guest.admit"));
        admit->setObjectName("admit");
        // Dark text: white on this green would not be readable.
        admit->setStyleSheet(QStringLiteral("background: %1; color: black;").arg(green.name()));
        auto* deny = new QPushButton(l10n("guest.deny"));
        deny->setObjectName("deny");
        // The id is copied into the handlers: the request it comes from belongs to the caller's
        // list, which is gone by the time of a click.
        const std::string id = request.id;
        connect(admit, &QPushButton::clicked, this, [this, id] { decide(id, true); });
        connect(deny, &QPushButton::clicked, this, [this, id] { decide(id, false); });
        layout->addWidget(label);
        layout->addWidget(admit);
        layout->addWidget(deny);
        layout->addStretch(1);
        doorList_->addWidget(row);
    }
}

void GuestDeck::decide(const std::string& id, bool admit) {
    if (!session_) return;
    // A copy: deciding refreshes the door, which replaces shownRequests_.
    const auto found = std::find_if(shownRequests_.begin(), shownRequests_.end(), [&](const auto& r) { return r.id == id; });
    // The request may have been withdrawn since the row was made; then there is nothing left to
    // decide.
    if (found == shownRequests_.end()) return;
    const GuestRoomService::Request request = *found;
    session_->decide(request, admit);
}

void GuestDeck::showRoomRate(const std::optional<GuestSession::RoomFigures>& figures) {
    if (!figures) {
        roomRate_->hide();
        roomRate_->clear();
        roomRate_->setToolTip({});
        return;
    }
    // The label carries the room's two directions; the tool tip adds the programme's rate and
    // explains the arrows.
    roomRate_->setText(qs("\u2191 " + GuestNetwork::rate(figures->up) + "   \u2193 " + GuestNetwork::rate(figures->down)));
    roomRate_->setToolTip(qs(L10n::t("guest.net.room", GuestNetwork::rate(figures->program)) + "\n" + L10n::t("guest.net.arrows")));
    roomRate_->show();
}

// ---- Invitation, validity and the info panel ---------------------------------------------------

void GuestDeck::copyLink() {
    if (!session_) return;
    QApplication::clipboard()->setText(qs(session_->room().joinURL));
    copyButton_->setText(l10n("guest.copied"));
    // With the deck as its context, the timer's work is dropped if the deck goes within the 1.5
    // seconds. The text is looked up when the time is up, so it follows a language change in
    // between.
    QTimer::singleShot(1500, this, [this] { copyButton_->setText(l10n("guest.copy")); });
}

// A closed room's link is dead: it leaves the clipboard (while it is still what we put there)
// and the panel, so that only the open room's link is ever pasted.
void GuestDeck::forgetLink(const GuestRoomService::Room& room) {
    QClipboard* clipboard = QApplication::clipboard();
    // copyLink leaves the bare link on the clipboard and shareInvite the whole invitation, so both
    // forms are compared. Anything else was copied by the operator since and is kept.
    const QString held = clipboard->text();
    if (!room.joinURL.empty() && (held == qs(room.joinURL) || held == qs(L10n::t("guest.invite", room.joinURL, room.displayCode))))
        clipboard->clear();
    linkField_->clear();
    qrView_->clear();
}

// No system sharing sheet here: the invitation goes to the clipboard, ready to paste anywhere.
void GuestDeck::shareInvite() {
    if (!session_) return;
    const auto& room = session_->room();
    QApplication::clipboard()->setText(qs(L10n::t("guest.invite", room.joinURL, room.displayCode)));
    shareButton_->setText(l10n("guest.copied"));
    QTimer::singleShot(1500, this, [this] { shareButton_->setText(l10n("guest.share")); });
}

void GuestDeck::toggleApproval(bool on) {
    if (session_)
        session_->setRequireApproval(on);
    else
        UserDefaults::standard().set("korvessa.guest.approval", on);
}

void GuestDeck::startExpiryTimer() {
    expiryTimer_->start();
    // The first tick runs at once; otherwise the remaining time would be missing for the first 30
    // seconds.
    tickExpiry();
}

void GuestDeck::tickExpiry() {
    if (!session_) return;
    const std::string left = remaining();
    // From here on the notice says that the room has expired instead of until when it is valid.
    // The session is not ended by this.
    if (left == L10n::t("guest.room.expired")) roomNotice_ = "guest.room.expired";
    roomValidity_->setText(qs(L10n::t("guest.room.remaining") + " " + left));
    roomValidity_->setVisible(!left.empty());
    if (hostRemaining_)
        hostRemaining_->setText(qs(hostValidity()));
    // The same precedence as in refresh: a message from the session is not overwritten by the
    // clock.
    if (session_->status().empty() && session_->announcement().empty() && session_->mediaNotice().empty() && !roomNotice_.empty())
        status_->setText(qs(noticeLine()));
    status_->setHidden(status_->text().isEmpty());
}

void GuestDeck::showInfo(bool automatic) {
    infoOpen_ = true;
    infoAuto_ = automatic;
    infoTimer_->stop();
    // Opened by itself, the panel goes after the timer's ten seconds or with the first guest,
    // whichever comes first.
    if (automatic) infoTimer_->start();
    applyInfo();
}

void GuestDeck::hideInfo() {
    infoTimer_->stop();
    infoAuto_ = false;
    infoOpen_ = false;
    applyInfo();
}

void GuestDeck::applyInfo() {
    // infoOpen_ alone is not enough: the panel shows a room's link, so without a session it stays
    // hidden. The button's checked state is set as well, because a click flips it on its own.
    const bool shown = infoOpen_ && session_;
    infoPanel_->setHidden(!shown);
    infoToggle_->setChecked(shown);
}

// ---- Tiles -------------------------------------------------------------------------------------

void GuestDeck::tilePass() {
    // First the tiles whose slot has no feed any more are dropped, then each feed gets its tile,
    // made anew or updated, in the session's order.
    for (auto it = tileViews_.begin(); it != tileViews_.end();) {
        if (session_->feed(it->first)) {
            ++it;
            continue;
        }
        dropLanes(it->first);
        tileLinks_.erase(it->second);
        // Deleted later, since this pass can run inside a click on one of the tile's own buttons,
        // such as the one that removes the guest. Hiding it keeps it off the screen until then.
        it->second->deleteLater();
        it->second->hide();
        it = tileViews_.erase(it);
    }
    std::vector<QWidget*> ordered;
    for (const auto& feed : session_->feeds()) {
        // The map adds a null entry for a slot it does not know, which is how a new guest is told
        // from one whose tile is just updated.
        GuestTile*& tile = tileViews_[feed->slot];
        if (!tile) tile = makeTile();
        updateTile(*tile, *feed);
        tile->show();
        ordered.push_back(tile);
    }
    // A swap hands tiles new slots: key them again by what they show now.
    std::map<std::string, GuestTile*> bySlot;
    for (auto& [slot, tile] : tileViews_) bySlot[tile->slot] = tile;
    tileViews_ = std::move(bySlot);
    tiles_->setTiles(std::move(ordered));
}

// Translation lanes are left running, because applyLanguage uses this pass while the guests are
// still there. closeRoom stops the lanes itself.
void GuestDeck::emptyPass() {
    for (auto& [slot, tile] : tileViews_) {
        tile->hide();
        tile->deleteLater();
    }
    tileViews_.clear();
    tileLinks_.clear();
    tiles_->setTiles({});
    previewTimer_->stop();
}

GuestTile* GuestDeck::makeTile() {
    auto* tile = new GuestTile(tiles_);
    // The slot is read at the moment of the click and not captured, so the handlers act on the
    // slot the tile shows then.
    auto slotOf = [tile] { return tile->slot; };
    connect(tile->mute, &QPushButton::clicked, this, [this, slotOf] { toggleMute(slotOf()); });
    connect(tile->video, &QPushButton::clicked, this, [this, slotOf] { toggleVideo(slotOf()); });
    connect(tile->stage, &QPushButton::clicked, this, [this, slotOf] { toggleStage(slotOf()); });
    connect(tile->kick, &QPushButton::clicked, this, [this, slotOf] { kickGuest(slotOf()); });
    connect(tile->guestMic, &QPushButton::clicked, this, [this, slotOf] {
        if (!session_) return;
        if (const auto feed = session_->feed(slotOf())) session_->setGuestMic(feed->slot, feed->guestMic.value_or(true));
    });
    connect(tile->guestSpeakers, &QPushButton::clicked, this, [this, slotOf] {
        if (!session_) return;
        if (const auto feed = session_->feed(slotOf())) session_->setGuestSpeakers(feed->slot, feed->guestSpeakers.value_or(true));
    });
    connect(tile->volume, &QSlider::valueChanged, this, [this, tile, slotOf] { volumeChanged(slotOf(), tile->volumeValue()); });
    connect(tile->camera, &QComboBox::activated, this, [this, tile, slotOf] {
        if (!session_) return;
        std::vector<int> numbers;
        for (const QString& part : tile->camera->currentData().toString().split(',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const int n = part.toInt(&ok, 10);
            if (ok) numbers.push_back(n);
        }
        // An entry's data must hold exactly three whole numbers, separated by commas; with any
        // other data the choice changes nothing.
        if (numbers.size() == 3) session_->setCamera(slotOf(), numbers[0], numbers[1], numbers[2]);
    });
    // Kept per tile, so that tilePass can end the links of one tile without touching the others.
    Connections& links = tileLinks_[tile];
    links += tile->onEncoder.connect([this](const std::string& slot, const GuestEncoderSettings& wish) {
        if (session_) session_->setEncoder(slot, wish);
    });
    links += tile->onMove.connect([this](const std::string& from, const std::string& to) { moveGuest(from, to); });
    links += tile->onStill.connect([this](const std::string& slot) { chooseStill(slot); });
    links += tile->onStillRemove.connect([this](const std::string& slot) {
        if (session_) session_->setStill(slot, std::nullopt);
    });
    links += tile->onStillPin.connect([this](const std::string& slot, bool pinned) {
        if (session_) session_->setStillPinned(slot, pinned);
    });
    return tile;
}

void GuestDeck::updateTile(GuestTile& tile, GuestFeed& feed) {
    std::optional<QImage> thumbnail;
    bool pinned = false;
    {
        // Held just for copying the two values, so the widget work below does not keep a link
        // thread waiting. A QImage shares its pixels, which makes the copy cheap.
        std::lock_guard guard(feed.lock);
        thumbnail = feed.stillImage;
        // The wish to pin counts only while there is a still to show, the same rule as in
        // pinnedStill.
        pinned = feed.stillPinnedValue && static_cast<bool>(feed.stillPicture);
    }
    // Set before anything else: the handlers from makeTile find their slot here.
    tile.slot = feed.slot;
    const QString slot = qs(feed.slot);
    for (QWidget* control : std::initializer_list<QWidget*> {tile.mute, tile.guestMic, tile.guestSpeakers, tile.video, tile.stage,
                                                             tile.still, tile.kick, tile.volume, tile.camera, tile.encoder,
                                                             tile.translate, tile.hearing})
        control->setProperty("slot", slot);
    tile.name->setText(qs(feed.name));
    const int index = tile.slotMenu->findData(slot);
    // findData gives -1 for a slot the menu does not list; the menu then keeps its entry. An equal
    // index is not set again.
    if (index >= 0 && index != tile.slotMenu->currentIndex()) tile.slotMenu->setCurrentIndex(index);
    tile.stillPinned = pinned;
    tile.stillAvailable = thumbnail.has_value();
    showDot(tile, feed, pinned);
    const bool muted = feed.muted;
    tile.mute->setToolTip(l10n(muted ? "guest.unmute" : "guest.mute"));
    guestSymbol(tile.mute, muted ? "mic.slash.fill" : "mic.fill", muted ? std::optional<QColor>(red) : std::nullopt);
    // These switches have three states. Without a value the button is hidden; otherwise the symbol
    // shows the present state, while the tool tip names what a click would do, so on pairs with
    // offTip.
    auto guestSwitch = [](QPushButton* button, const std::optional<bool>& on, const char* onSymbol, const char* offSymbol,
                          const char* offTip, const char* onTip) {
        button->setHidden(!on.has_value());
        const bool off = on.has_value() && !*on;
        button->setToolTip(l10n(off ? onTip : offTip));
        guestSymbol(button, off ? offSymbol : onSymbol, off ? std::optional<QColor>(red) : std::nullopt);
    };
    guestSwitch(tile.guestMic, feed.guestMic, "mic.fill", "mic.slash.fill", "guest.guestMic.off", "guest.guestMic.on");
    guestSwitch(tile.guestSpeakers, feed.guestSpeakers, "speaker.wave.2.fill", "speaker.slash.fill", "guest.guestSpeakers.off",
                "guest.guestSpeakers.on");
    const bool hidden = feed.videoHidden;
    tile.video->setToolTip(l10n(hidden ? "guest.showVideo" : "guest.hideVideo"));
    guestSymbol(tile.video, hidden ? "video.slash.fill" : "video.fill", hidden ? std::optional<QColor>(red) : std::nullopt);
    tile.showStill(thumbnail, pinned);
    tile.dim->setVisible(hidden);
    tile.meter->setMuted(muted);
    tile.fillCamera(feed.formats, feed.wantEdge, feed.wantFPS, feed.wantShort);
    tile.codec = videoCodecName(feed.videoCodec);
    tile.encoder->setText(qs(encoderButtonTitle(feed.wantEncoder, tile.codec)));
    // Enabled once the guest has announced camera formats or network figures have come.
    tile.encoder->setEnabled(!feed.formats.empty() || feed.network.has_value());
    tile.encoderPanel->show(feed.wantEncoder);
    tile.refreshTranslate();
    tile.refreshHearing();
}

bool GuestDeck::pinnedStill(const GuestFeed& feed) {
    std::lock_guard guard(feed.lock);
    return feed.stillPinnedValue && static_cast<bool>(feed.stillPicture);
}

// Yellow for a pinned still, orange while no pictures come; else, while the figures are fresh,
// how the path treats the guest's pictures: green, orange when weak, red when poor.
void GuestDeck::showDot(GuestTile& tile, const GuestFeed& feed, bool pinned) {
    // Figures older than eight seconds no longer count: the dot then falls back to showing just
    // whether pictures come, and it is handed no figures. Taken at 100, they still count at 108
    // but not at 108.5.
    const bool fresh = feed.network && HostClock::nowSeconds() - feed.network->at <= 8;
    QColor colour = pinned ? yellow : feed.live ? green : orange;
    if (!pinned && feed.live && fresh) {
        const auto health = feed.network->health();
        colour = health == GuestNetwork::Health::poor ? red : health == GuestNetwork::Health::fair ? orange : green;
    }
    tile.setDot(colour, fresh ? feed.network : std::nullopt);
}

void GuestDeck::updatePreviews() {
    if (!session_) return;
    for (auto& [slot, tile] : tileViews_) {
        const auto feed = session_->feed(slot);
        // A lost connection takes precedence and is named on the tile; a slot that merely has no
        // picture gets the plain placeholder.
        if (feed && feed->reconnecting) tile->showPlaceholder(l10n("guest.stalled.tile"));
        else if (!session_->surface(slot, false)) tile->showPlaceholder();
        tile->expireNetwork();
        if (feed) showDot(*tile, *feed, pinnedStill(*feed));
        tile->setStage(isOnStage(slot));
        tile->setLevel(studio_ ? studio_->peakOf(slot) : 0.0f, feed ? feed->muted.load() : false);
        // A slider the operator is dragging is left alone.
        if (studio_ && QApplication::mouseButtons() == Qt::NoButton) {
            // The slider runs on the cube root of the volume, the reverse of volumeChanged: a
            // volume of 0.125 puts it at 0.5.
            const double v = std::cbrt(std::max(static_cast<double>(studio_->volumeOf(slot)), 0.0));
            // The way through float and cube root rarely gives back the very same number; smaller
            // differences are left alone, so that the slider does not twitch.
            if (std::abs(v - tile->volumeValue()) > 0.003) {
                // Without this, setting the slider would raise valueChanged, and volumeChanged
                // would send the volume back as if the operator had moved it.
                const QSignalBlocker quiet(tile->volume);
                tile->setVolumeValue(v);
            }
        }
    }
}

void GuestDeck::pictureArrived(const std::string& slot) {
    {
        std::lock_guard guard(previewLock_);
        // Runs on a link thread. insert reports false while a hop for this slot is already
        // waiting; that hop will fetch the newest picture, so this one needs none of its own.
        if (!previewPending_.insert(slot).second) return;
    }
    // At most one hop per slot waits, however fast pictures come.
    onMain(lifetime_.token(), [this, slot] {
        {
            // Taken out before the picture is fetched: a picture that arrives from now on posts a
            // new hop. Taken out afterwards, the latest picture could be left unseen.
            std::lock_guard guard(previewLock_);
            previewPending_.erase(slot);
        }
        if (!session_) return;
        const PixelBuffer picture = session_->surface(slot, false);
        if (!picture) return;
        // Passed on even if the slot has no tile yet. The tile is looked up after this signal,
        // because a listener may have changed the tiles.
        onPreviewPicture(slot, picture);
        const auto it = tileViews_.find(slot);
        if (it == tileViews_.end()) return;
        it->second->offerPicture(picture);
    });
}

// Updates one tile's rate line and dot instead of running refresh, which would go over all the
// tiles for each new set of figures.
void GuestDeck::showNetwork(const std::string& slot) {
    const auto it = tileViews_.find(slot);
    if (it == tileViews_.end() || !session_) return;
    const auto feed = session_->feed(slot);
    if (!feed || !feed->network) return;
    GuestTile& tile = *it->second;
    tile.netAt = feed->network->at;
    tile.netLabel->setText(qs(feed->network->line()));
    tile.netLabel->setToolTip(qs(feed->network->detail()));
    tile.rateRow->show();
    showDot(tile, *feed, pinnedStill(*feed));
}

// ---- Slot actions ------------------------------------------------------------------------------

void GuestDeck::toggleMute(const std::string& slot) {
    if (!session_) return;
    const auto feed = session_->feed(slot);
    if (!feed) return;
    feed->muted = !feed->muted;
    // Raised on the session, whose handler in begin refreshes the tiles and then passes the change
    // on to the deck's own listeners.
    session_->onChange();
}

void GuestDeck::toggleVideo(const std::string& slot) {
    if (!session_) return;
    const auto feed = session_->feed(slot);
    if (!feed) return;
    feed->videoHidden = !feed->videoHidden;
    // A copy of the shared pointer: a listener to onChange may close the room and reset session_,
    // and the session must still be there for the second signal.
    const auto session = session_;
    session->onChange();
    session->onSlots();
}

void GuestDeck::toggleStage(const std::string& slot) {
    if (slot.empty()) return;
    // With no studio to ask, a click means putting the guest on stage. updatePreviews then shows
    // the result at once instead of at the next tick.
    onStage(slot, studio_ ? !studio_->isOnStage(slot) : true);
    updatePreviews();
}

void GuestDeck::volumeChanged(const std::string& slot, double sliderValue) {
    if (slot.empty() || !onVolume) return;
    const double v = std::max(sliderValue, 0.0);
    // The cube gives finer steps at the quiet end: half way on the slider is 0.125 of the full
    // volume, while 0 and 1 stay as they are.
    onVolume(slot, static_cast<float>(v * v * v));
}

void GuestDeck::moveGuest(const std::string& from, const std::string& to) {
    if (!session_ || !session_->moveGuest(from, to)) return;
    // Both slots have a different occupant now, so neither may keep its lanes. This happens only
    // after the session has accepted the move.
    dropLanes(from);
    dropLanes(to);
    onSlotsSwapped(from, to);
    // The last picture on a tile would show the wrong guest until the next one arrives, so the
    // tiles are blanked.
    for (auto& [slot, tile] : tileViews_) tile->showPlaceholder();
}

void GuestDeck::kickGuest(const std::string& slot) {
    if (!session_) return;
    const auto feed = session_->feed(slot);
    if (!feed) return;
    bool confirmed = false;
    // A kickQuestion_, when set, answers in place of the message box.
    if (kickQuestion_) {
        confirmed = kickQuestion_->confirm(feed->name);
    } else {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Korvessa Studio"), qs(L10n::t("guest.kick.confirm", feed->name)),
                        QMessageBox::NoButton, this);
        box.setInformativeText(l10n("guest.kick.info"));
        QPushButton* remove = box.addButton(l10n("guest.kick.do"), QMessageBox::AcceptRole);
        box.addButton(l10n("common.cancel"), QMessageBox::RejectRole);
        box.exec();
        confirmed = box.clickedButton() == remove;
    }
    if (!confirmed) return;
    dropLanes(slot);
    // exec() keeps handling events while the box is open, so the room may have closed or the guest
    // left in the meantime; both are looked up again.
    if (session_ && session_->feed(slot)) session_->kick(slot);
}

void GuestDeck::chooseStill(const std::string& slot) {
    if (!session_ || !session_->feed(slot)) return;
    const QString file = QFileDialog::getOpenFileName(this, l10n("guest.still.choose"), StartFolders::of(StartFolders::Kind::pictures),
                                                      QStringLiteral("Images (*.jpg *.jpeg *.png *.heic *.heif)"));
    if (file.isEmpty()) return;
    // HEIC through libheif: Qt reads no HEIC here.
    const auto image = GuestStillImage::read(file.toStdString());
    // The file dialog handles events as well, so session and feed are tested a second time. A file
    // that gives no image leaves the present still as it is.
    if (!image || image->isNull() || !session_ || !session_->feed(slot)) return;
    session_->setStill(slot, *image);
}

// ---- Outgoing limit and host settings ----------------------------------------------------------

void GuestDeck::updateOutgoingLimit() {
    const auto edge = GuestQuality::value(GuestQuality::programEdgeKey, 1920);
    const auto fps = GuestQuality::value(GuestQuality::programFPSKey, 30);
    const auto kbps = GuestQuality::programBitrate() / 1000;
    // The first entry stays selected when no row matches all three values: 1920 at 30 with 2200
    // kbit/s, say, is not in the table.
    int index = 0;
    for (std::size_t i = 0; i < outgoingLimits.size(); ++i)
        if (outgoingLimits[i][0] == edge && outgoingLimits[i][1] == fps && outgoingLimits[i][2] == kbps) {
            index = static_cast<int>(i);
            break;
        }
    if (outgoingLimit_->currentIndex() != index) {
        const QSignalBlocker quiet(outgoingLimit_);
        outgoingLimit_->setCurrentIndex(index);
    }
}

void GuestDeck::outgoingLimitChanged(int index) {
    if (index < 0 || index >= static_cast<int>(outgoingLimits.size())) return;
    const auto& row = outgoingLimits[static_cast<std::size_t>(index)];
    auto& defaults = UserDefaults::standard();
    defaults.set(GuestQuality::programEdgeKey, static_cast<std::int64_t>(row[0]));
    defaults.set(GuestQuality::programFPSKey, static_cast<std::int64_t>(row[1]));
    // The first row has no rate of its own, so the key is removed rather than stored as zero.
    if (row[2] <= 0)
        defaults.remove(GuestQuality::programKbpsKey);
    else
        defaults.set(GuestQuality::programKbpsKey, static_cast<std::int64_t>(row[2]));
    // The rate is kept under a single key; a value left under the other one could contradict it.
    defaults.remove(GuestQuality::programMbpsKey);
    GuestSession::applyQuality();
    updateOutgoingLimit();
    if (hostPopover_) hostPopover_->close();
}

void GuestDeck::openHostSettings() {
    // The button works as a switch: while the popover is visible, another click closes it.
    if (hostPopover_ && hostPopover_->isVisible()) {
        hostPopover_->close();
        return;
    }
    auto* frame = new QFrame(this, Qt::Popup);
    frame->setObjectName("hostPopover");
    frame->setAttribute(Qt::WA_DeleteOnClose);
    auto* pane = new GuestQualityPane(frame);
    // Assigning the new link ends the one to the pane of an earlier opening. The pane reports its
    // changes here, so the limit box in the header follows them.
    hostPaneLink_ = pane->onChange.connect([this] {
        GuestSession::applyQuality();
        updateOutgoingLimit();
    });
    auto* container = new QWidget;
    auto* stack = new QVBoxLayout(container);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(18);
    auto* title = new QLabel(l10n("guest.host.title"));
    title->setFont(AppChrome::sized(title->font(), 16, QFont::Bold));
    stack->addWidget(title);
    QLabel* note = SettingsForm::note(l10n("guest.host.vertical"));
    note->setMaximumWidth(488);
    stack->addWidget(note);
    auto* remaining = secondary(12);
    remaining->setObjectName("hostRemaining");
    remaining->setFont(AppChrome::sized(remaining->font(), 12, QFont::Medium));
    if (session_)
        remaining->setText(qs(hostValidity()));
    hostRemaining_ = remaining;
    stack->addWidget(remaining);
    for (QWidget* section : pane->sections()) {
        // The container's width of 520 less its two margins of 16.
        section->setFixedWidth(488);
        stack->addWidget(section);
    }
    container->setFixedWidth(520);
    auto* scroll = new QScrollArea;
    scroll->setWidget(container);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // Sized once all the sections are in; the height below is taken from the finished content.
    container->adjustSize();
    // Sixteen wider than the container, which leaves room for a vertical scroll bar. Content of
    // 900 is shown at 640 and scrolls, content of 150 still gets 200.
    frame->resize(536, std::clamp(container->sizeHint().height(), 200, 640));
    hostPopover_ = frame;
    placePopover(frame, hostButton_);
}

} // namespace korvessa
