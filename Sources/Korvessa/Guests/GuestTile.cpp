/*
 * Builds a guest's tile with its control bar, the encoder panel and the grid that arranges the
 * tiles. Offered frames go through a PreviewScaler, whose callback hands the scaled image to
 * setPicture, and paintEvent draws it above the bar. Most presses leave as signals that carry the
 * tile's slot, and the owner feeds state back through setters such as setStage, setLevel and
 * fillCamera. The translation panels instead act directly on the shared translators. Panels open
 * in short-lived popup frames that borrow the panel's widget and give it back on closing. Dropping
 * one tile on another and picking from the slot menu both end in onMove.
 */
#include "Korvessa/Guests/GuestTile.hpp"

#include "GuestLink/Codec/VideoCodec.hpp"
#include "Korvessa/AudioDesk/PeakMeterView.hpp"
#include "Korvessa/Guests/LivePulse.hpp"
#include "Korvessa/Guests/TranslationPanels.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"
#include "Platform/HostClock.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace korvessa {

namespace {

QString tileText(const char* key) { return QString::fromStdString(L10n::t(key)); }

const QColor tileRed(0xff, 0x45, 0x3a), tileGreen(0x30, 0xd1, 0x58), tileOrange(0xff, 0x9f, 0x0a), tileYellow(0xff, 0xd6, 0x0a);

// Text stand-ins for symbols the icon theme has no image for.
QString glyph(const QString& symbol) {
    static const std::map<QString, QString> glyphs {
        {"photo", QStringLiteral("\u25A3")},          {"person.fill.xmark", QStringLiteral("\u2715")},
        {"character.bubble", QStringLiteral("\u6587")}, {"person.wave.2", QStringLiteral("\u266B")},
        {"rectangle.badge.plus", QStringLiteral("+")},  {"rectangle.badge.minus", QStringLiteral("\u2212")},
        {"mic.fill", QStringLiteral("\u25CF")},         {"mic.slash.fill", QStringLiteral("\u2205")},
        {"video.fill", QStringLiteral("\u25B6")},       {"video.slash.fill", QStringLiteral("\u25A0")},
        {"speaker.wave.2.fill", QStringLiteral("\u266A")}, {"speaker.slash.fill", QStringLiteral("\u2205")},
    };
    const auto it = glyphs.find(symbol);
    return it == glyphs.end() ? QString() : it->second;
}

} // namespace


void guestSymbol(QPushButton* button, const QString& symbol, const std::optional<QColor>& tint, bool withTitle) {
    const QIcon icon = tint ? SymbolImages::tinted(symbol, *tint, 16) : SymbolImages::icon(symbol);
    button->setIcon(icon);
    button->setProperty("symbol", symbol);
    // stillPressed reads this to tell the plain photo symbol from a real thumbnail.
    button->setProperty("tinted", tint.has_value());
    // With withTitle the text belongs to the caller and stays as it is.
    if (!withTitle) button->setText(icon.isNull() ? glyph(symbol) : QString());
    button->setStyleSheet(tint && icon.isNull() ? QStringLiteral("color: %1;").arg(tint->name()) : QString());
    button->setAccessibleDescription(button->toolTip());
}

// Whole megabits are written without decimals, others with two: 6000 gives "6 Mbps" and 2500 gives
// "2.50 Mbps".
std::string encoderRateText(std::int64_t kbps) {
    const double x = static_cast<double>(kbps) / 1000.0;
    char text[48];
    if (x == std::floor(x))
        std::snprintf(text, sizeof text, "%lld Mbps", static_cast<long long>(x));
    else
        std::snprintf(text, sizeof text, "%.2f Mbps", x);
    return text;
}

// Picks the popover's top left corner in screen coordinates. With an anchor from y 100 to 129 on a
// screen from 0 to 1079, a popover 300 high has 100 above and 950 below, so it opens below at y
// 130.
QPoint popoverOrigin(const QRect& anchor, const QSize& size, const QRect& screen, bool rightToLeft) {
    const int roomAbove = anchor.top() - screen.top(), roomBelow = screen.bottom() - anchor.bottom();
    // Above when it fits, below when only that fits, else on the roomier side.
    const bool up = roomAbove >= size.height() || (roomBelow < size.height() && roomAbove >= roomBelow);
    const int y = up ? anchor.top() - size.height() : anchor.bottom() + 1;
    // Right to left, the right edges line up. QRect::right() is the last pixel inside the
    // rectangle, hence the added 1.
    const int x = rightToLeft ? anchor.right() + 1 - size.width() : anchor.left();
    // std::clamp needs a lower bound no greater than the upper one. The inner max keeps that true
    // for a popover larger than the screen, which then starts at the left or top edge.
    return {std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width())),
            std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()))};
}

void placePopover(QWidget* popover, const QWidget* anchor) {
    const QRect at(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QScreen* screen = anchor->screen();
    // Without a screen, a large square around the anchor stands in, so that clamping hardly
    // matters.
    const QRect room = screen ? screen->availableGeometry() : QRect(at.topLeft() - QPoint(4096, 4096), QSize(8192, 8192));
    popover->move(popoverOrigin(at, popover->size(), room, anchor->isRightToLeft()));
    popover->show();
}

// Other codec numbers give an empty string, which encoderButtonTitle leaves out.
std::string videoCodecName(std::int32_t codec) {
    if (codec == static_cast<std::int32_t>(janus::VideoCodec::H265)) return "H.265";
    if (codec == static_cast<std::int32_t>(janus::VideoCodec::H264)) return "H.264";
    return {};
}

// Led by the codec the guest sends, once known.
std::string encoderButtonTitle(const GuestEncoderSettings& w, const std::string& codec) {
    std::vector<std::string> parts;
    if (!codec.empty()) parts.push_back(codec);
    // A rate of 0 means none was asked for. The automatic text appears just when the other five
    // settings are 0 as well.
    if (w.kbps != 0) {
        if (w.kbps >= 1) parts.push_back(encoderRateText(w.kbps));
    } else if (!w.mode && !w.keyFrame && !w.peak && !w.priority && !w.profile) {
        parts.push_back(L10n::t("guest.enc.remote.auto"));
    }
    if (w.mode == 2) parts.push_back(L10n::t("guest.enc.remote.constant"));
    if (w.profile == 2) parts.push_back("10-bit");
    // Nothing beyond the codec was added, yet something is set that the title has no words for,
    // such as a key frame interval or a peak. With codec "H.265", no rate and keyFrame 2, the list
    // holds one part, so the custom text follows it.
    if (parts.size() == (codec.empty() ? 0u : 1u)) parts.push_back(L10n::t("guest.enc.remote.custom"));
    std::string title;
    for (const auto& part : parts) title += (title.empty() ? "" : " \u00B7 ") + part;
    return title;
}

// ---- Encoder panel -----------------------------------------------------------------------------

GuestEncoderPanel::GuestEncoderPanel(QObject* parent) : QObject(parent), view_(new QWidget) {
    // Values are hundredths. Trailing zeros go, but one decimal stays: 150 becomes 1.5, 200
    // becomes 2.0 and 125 stays 1.25.
    auto peakTitle = [](int value) {
        QString text = QString::number(value / 100.0, 'f', 2);
        while (text.endsWith('0') && text.indexOf('.') < text.size() - 2) text.chop(1);
        return text + QChar(0x00D7);
    };
    // The order rate, mode, peak, key frame, priority, profile is shared by these lists, the
    // labels, popups_, show() and changed(). A change to it must be made in all of them.
    std::vector<std::pair<int, QString>> lists[6];
    for (int r : rates) lists[0].emplace_back(r, QString::fromStdString(encoderRateText(r)));
    lists[1] = {{1, tileText("guest.enc.mode.average")}, {2, tileText("guest.enc.mode.constant")}};
    for (int p : peaks) lists[2].emplace_back(p, peakTitle(p));
    for (int k : keyFrames) lists[3].emplace_back(k, QString::number(k) + " s");
    lists[4] = {{1, tileText("guest.enc.priority.speed")}, {2, tileText("guest.enc.priority.quality")}};
    lists[5] = {{1, tileText("guest.enc.profile.main")}, {2, tileText("guest.enc.profile.main10")}};
    static const char* const labels[6] = {"guest.q.bitrate", "guest.enc.mode", "guest.enc.peak",
                                          "guest.enc.keyframe", "guest.enc.priority", "guest.enc.profile"};
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(8);
    grid->setHorizontalSpacing(12);
    for (int i = 0; i < 6; ++i) {
        auto* popup = new QComboBox;
        popup->setObjectName(labels[i]);
        // Value 0 stands for automatic in each popup and matches a default GuestEncoderSettings.
        popup->addItem(tileText("guest.enc.remote.auto"), 0);
        for (const auto& [value, title] : lists[i]) popup->addItem(title, value);
        popups_[i] = popup;
        auto* label = new QLabel(tileText(labels[i]));
        QFont font = label->font();
        font.setPointSize(12);
        label->setFont(font);
        grid->addWidget(label, i, 0, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(popup, i, 1);
        // Connected after the entries are in, because adding the first one already changes the
        // current index and would report a wish.
        connect(popup, &QComboBox::currentIndexChanged, this, [this] { changed(); });
    }
    auto* note = new QLabel(tileText("guest.enc.remote.note"));
    note->setWordWrap(true);
    note->setMaximumWidth(320);
    note->setForegroundRole(QPalette::PlaceholderText);
    auto* reset = new QPushButton(tileText("guest.enc.remote.reset"));
    reset->setObjectName("reset");
    connect(reset, &QPushButton::clicked, this, [this] { resetAll(); });
    auto* column = new QVBoxLayout(view_);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    column->addLayout(grid);
    column->addWidget(note);
    column->addWidget(reset, 0, Qt::AlignLeft);
}

// The view has no parent while no popover shows it, so the panel deletes it itself.
GuestEncoderPanel::~GuestEncoderPanel() { delete view_; }

// Finds the entry by its stored value, not its title. A value the list does not offer is appended
// as a bare number, so the popup still shows what is set, and a later call finds that entry.
void GuestEncoderPanel::select(QComboBox* popup, int value) {
    for (int i = 0; i < popup->count(); ++i) {
        if (popup->itemData(i).toInt() == value) {
            popup->setCurrentIndex(i);
            return;
        }
    }
    popup->addItem(QString::number(value), value);
    popup->setCurrentIndex(popup->count() - 1);
}

int GuestEncoderPanel::value(const QComboBox* popup) {
    return popup->currentIndex() < 0 ? 0 : popup->currentData().toInt();
}

// Shows a wish without reporting it. Selecting entries fires the popups' change signals, and
// refreshing_ makes changed() ignore them, otherwise half-updated wishes would go out through
// onChange.
void GuestEncoderPanel::show(const GuestEncoderSettings& wish) {
    settings_ = wish;
    refreshing_ = true;
    const std::int32_t values[6] = {wish.kbps, wish.mode, wish.peak, wish.keyFrame, wish.priority, wish.profile};
    for (int i = 0; i < 6; ++i) select(popups_[i], values[i]);
    // Mode 2 is the constant rate, under which the peak popup is disabled. Its value is kept and
    // still sent.
    popups_[2]->setEnabled(wish.mode != 2);
    refreshing_ = false;
}

// Reads all six popups again, so each report carries the complete wish and not just the setting
// that changed.
void GuestEncoderPanel::changed() {
    if (refreshing_) return;
    GuestEncoderSettings wish;
    wish.kbps = value(popups_[0]);
    wish.mode = value(popups_[1]);
    wish.peak = value(popups_[2]);
    wish.keyFrame = value(popups_[3]);
    wish.priority = value(popups_[4]);
    wish.profile = value(popups_[5]);
    popups_[2]->setEnabled(wish.mode != 2);
    // Stored before the signal, so a listener that looks at the panel finds the new wish.
    settings_ = wish;
    onChange(wish);
}

void GuestEncoderPanel::resetAll() {
    // show() is silent, so a reset reports once instead of once per popup.
    show({});
    settings_ = {};
    onChange(settings_);
}

// ---- Tile grid ---------------------------------------------------------------------------------

GuestTiles::GuestTiles(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The pointers are kept for later resizes, so the tiles must stay alive until the next call
// replaces the list.
void GuestTiles::setTiles(std::vector<QWidget*> tiles) {
    tiles_ = std::move(tiles);
    place();
}

// One tile fills the room, and more stand in two columns with gaps of 8. Three tiles in 808 by 608
// get cells of 400 by 300, the third at (0, 308) with the cell beside it empty. For no tiles or a
// tiny area the result is empty, and place() then leaves the tiles where they are.
std::vector<QRect> GuestTiles::grid(int count, QSize size) {
    std::vector<QRect> out;
    if (count <= 0 || size.width() <= 4 || size.height() <= 4) return out;
    const int columns = count == 1 ? 1 : 2;
    // Division rounded up, so an odd last tile gets a row of its own.
    const int rows = (count + columns - 1) / columns;
    const double width = (size.width() - 8.0 * (columns - 1)) / columns;
    const double height = (size.height() - 8.0 * (rows - 1)) / rows;
    for (int i = 0; i < count; ++i) {
        const int column = i % columns, row = i / columns;
        // Row 0 at the top: the widget's y axis points down.
        out.push_back(QRectF(column * (width + 8), row * (height + 8), width, height).toRect());
    }
    return out;
}

void GuestTiles::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void GuestTiles::place() {
    const auto frames = grid(static_cast<int>(tiles_.size()), size());
    // Right to left, the first tile stands at the right as the text reads.
    for (std::size_t i = 0; i < frames.size(); ++i)
        tiles_[i]->setGeometry(isRightToLeft() ? QStyle::visualRect(Qt::RightToLeft, rect(), frames[i]) : frames[i]);
}

void GuestTiles::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A change of direction brings no resize, so the mirrored places have to be set here.
    if (event->type() == QEvent::LayoutDirectionChange) place();
}

// ---- Tile --------------------------------------------------------------------------------------

namespace {

// The button has no parent until a layout takes it. A null tip leaves the tooltip to a setter that
// knows the state. Without focus, a click does not take the keyboard away from another control.
QPushButton* smallButton(const char* tip, const char* name) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    if (tip) button->setToolTip(tileText(tip));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

GuestTile::GuestTile(QWidget* parent) : QWidget(parent), encoderPanel(new GuestEncoderPanel(this)),
      translatePanel(new GuestTranslatePanel(GuestTranslator::shared(), this)),
      hearingPanel(new HostHearingPanel(HostTranslator::shared(), this)) {
    setAttribute(Qt::WA_StyledBackground, false);
    setAcceptDrops(true);
    scaler_ = std::make_unique<PreviewScaler>(PreviewScaler::Quality::smooth);
    // The callback may run after the tile is gone, so it holds a QPointer and checks it first.
    scaler_->setOnReady([tile = QPointer<GuestTile>(this)] {
        if (!tile) return;
        if (const auto made = tile->scaler_->latest()) tile->setPicture(*made->image);
    });
    setMinimumSize(160, 120);

    // Siblings created later lie on top, so the order label, dim, bar lets the dimming cover the
    // placeholder text.
    pictureLabel = new QLabel(QStringLiteral("\u2026"), this);
    pictureLabel->setAlignment(Qt::AlignCenter);
    pictureLabel->setStyleSheet("color: rgba(255,255,255,0.6);");
    dim = new QWidget(this);
    dim->setStyleSheet("background: rgba(0,0,0,0.78);");
    dim->setAttribute(Qt::WA_StyledBackground, true);
    dim->hide();
    bar_ = new QWidget(this);
    bar_->setObjectName("bar");
    bar_->setAttribute(Qt::WA_StyledBackground, true);
    // Below the picture, not over it: its controls would show the picture through as blocks.
    bar_->setStyleSheet("#bar { background: #161616; }");
    // eventFilter watches the bar for layout requests in order to place it again.
    bar_->installEventFilter(this);

    mute = smallButton(nullptr, "mute");
    guestMic = smallButton("guest.guestMic.tip", "guestMic");
    guestSpeakers = smallButton("guest.guestSpeakers.tip", "guestSpeakers");
    video = smallButton(nullptr, "video");
    stage = smallButton(nullptr, "stage");
    still = smallButton("guest.still.tip", "still");
    still->setFixedSize(34, 30);
    still->setFlat(true);
    still->setIconSize(QSize(30, 26));
    // Gives the button its empty look and sets the "tinted" property that stillPressed relies on.
    showStill(std::nullopt, false);
    kick = smallButton("guest.kick", "kick");
    guestSymbol(kick, "person.fill.xmark", tileRed);
    camera = new QComboBox;
    camera->setObjectName("camera");
    camera->setToolTip(tileText("guest.camera.tip"));
    camera->setFont(AppChrome::sized(camera->font(), 11));
    encoder = smallButton("guest.enc.remote.tip", "encoder");
    encoder->setFont(AppChrome::sized(encoder->font(), 11));
    encoder->setText(QString::fromStdString(encoderButtonTitle({}, codec)));
    translate = smallButton("guest.tr.tip", "translate");
    guestSymbol(translate, "character.bubble", std::nullopt);
    hearing = smallButton("guest.hostTr.tip", "hearing");
    guestSymbol(hearing, "person.wave.2", std::nullopt);
    volume = new QSlider(Qt::Horizontal);
    volume->setObjectName("volume");
    // The slider ends at the cube root of 2, about 1.26 times volumeSteps, so its value cubed
    // reaches 2 there. The starting position reads as 1.0.
    volume->setRange(0, static_cast<int>(std::lround(std::cbrt(2.0) * volumeSteps)));
    volume->setValue(volumeSteps);
    volume->setMinimumWidth(70);
    volume->setToolTip(tileText("guest.volume"));
    meter = new LevelMeter;
    meter->setFixedSize(70, 10);
    dot = new QLabel(QStringLiteral("\u25CF"));
    dot->setFont(AppChrome::sized(dot->font(), 11));
    name = new QLabel;
    name->setObjectName("name");
    name->setFont(AppChrome::sized(name->font(), 13, QFont::DemiBold));
    name->setStyleSheet("color: white;");
    // The name's own width is ignored, so a long name is cut off instead of widening the bar.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    slotMenu = new QComboBox;
    slotMenu->setObjectName("slotMenu");
    slotMenu->setToolTip(tileText("guest.slot.tip"));
    slotMenu->setFont(AppChrome::sized(slotMenu->font(), 11));
    // The entry data guest1 to guest4 are slot names, which slotPicked passes to onMove.
    for (int n = 1; n <= 4; ++n)
        slotMenu->addItem(QString::fromStdString(L10n::t("source.guest.n", n)), QStringLiteral("guest%1").arg(n));
    netLabel = new QLabel;
    netLabel->setFont(AppChrome::monospacedDigitFont(11));
    netLabel->setStyleSheet("color: rgba(255,255,255,0.7);");
    netLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rateRow = new QWidget;
    auto* rateLayout = new QHBoxLayout(rateRow);
    rateLayout->setContentsMargins(0, 0, 0, 0);
    rateLayout->addWidget(netLabel);
    rateLayout->addStretch(1);
    // Hidden while there are no figures, so the row takes no height in the bar.
    rateRow->hide();

    // Lays views side by side. The one at index stretchAt takes the spare width, as the name does
    // at index 1. With -1 the empty stretch at the end takes it and the views stay together.
    auto row = [](std::initializer_list<QWidget*> views, int stretchAt = -1) {
        auto* layout = new QHBoxLayout;
        layout->setSpacing(8);
        layout->setContentsMargins(0, 0, 0, 0);
        int i = 0;
        for (QWidget* view : views) layout->addWidget(view, i++ == stretchAt ? 1 : 0, Qt::AlignVCenter);
        layout->addStretch(0);
        return layout;
    };
    auto* column = new QVBoxLayout(bar_);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(6);
    column->addLayout(row({dot, name, slotMenu, still}, 1));
    column->addWidget(rateRow);
    column->addLayout(row({stage, video, mute, guestMic, guestSpeakers, translate, hearing}));
    column->addLayout(row({volume, meter, camera, encoder, kick}, 0));

    // slot is read when the signal fires, so a tile that has been given another slot reports the
    // current one.
    panelLinks_ += encoderPanel->onChange.connect([this](const GuestEncoderSettings& wish) {
        onEncoder(slot, wish);
        encoder->setText(QString::fromStdString(encoderButtonTitle(wish, codec)));
    });
    // activated comes from the user's choice and not from setCurrentIndex, so slotPicked can put
    // the menu back without starting another move.
    connect(slotMenu, &QComboBox::activated, this, [this] { slotPicked(); });
    connect(still, &QPushButton::clicked, this, [this] { stillPressed(); });
    connect(encoder, &QPushButton::clicked, this, [this] { openEncoder(); });
    // Guest translation and the host's voice for guests come with the translation desk.
    panelLinks_ += translatePanel->onChange.connect([](const std::string& slot, std::optional<std::pair<std::string, std::string>> pair) {
        // A pair holds the two languages to translate between, and none switches the lane off. The
        // slot comes from the panel, which refreshTranslate has set.
        if (pair)
            GuestTranslator::shared().start(slot, pair->first, pair->second);
        else
            GuestTranslator::shared().stop(slot);
    });
    panelLinks_ += translatePanel->onLevel.connect([](const std::string& slot, float level) { GuestTranslator::shared().setOriginalLevel(slot, level); });
    panelLinks_ += hearingPanel->onChange.connect([](const std::string& slot, std::optional<std::string> target) {
        HostTranslator::shared().setTarget(slot, std::move(target));
    });
    connect(translate, &QPushButton::clicked, this, [this] {
        // Refreshed before opening, so that the panel carries this tile's slot and the lane's
        // present state.
        refreshTranslate();
        showPopover(translate, translatePanel->view(), translatePopover_);
    });
    connect(hearing, &QPushButton::clicked, this, [this] {
        refreshHearing();
        showPopover(hearing, hearingPanel->view(), hearingPopover_);
    });
    // These two fill in the texts and entries that depend on state, so the tile looks complete
    // before its owner first updates it.
    setStage(false);
    fillCamera({}, 0, 0, 0);
}

GuestTile::~GuestTile() = default;

double GuestTile::volumeValue() const { return static_cast<double>(volume->value()) / volumeSteps; }

// Inverse of volumeValue, rounded to the nearest step. QSlider bounds values beyond its range.
void GuestTile::setVolumeValue(double value) { volume->setValue(static_cast<int>(std::lround(value * volumeSteps))); }

// With a thumbnail, a pinned still gets a yellow frame 2 pixels wide and an unpinned one a faint
// frame of 1. Without a thumbnail, pinned has no effect.
void GuestTile::showStill(const std::optional<QImage>& thumbnail, bool pinned) {
    const QString frame = QStringLiteral("border: %1px solid %2; border-radius: 7px; background: rgba(0,0,0,0.28);");
    if (thumbnail) {
        still->setIcon(QIcon(QPixmap::fromImage(*thumbnail)));
        still->setText({});
        // Marks the icon as a real picture, which makes stillPressed open the menu instead of
        // asking for a still.
        still->setProperty("tinted", false);
        still->setStyleSheet(pinned ? frame.arg(2).arg(tileYellow.name()) : frame.arg(1).arg(QStringLiteral("rgba(255,255,255,0.28)")));
        still->setToolTip(tileText(pinned ? "guest.still.live" : "guest.still.change"));
    } else {
        still->setToolTip(tileText("guest.still.tip"));
        guestSymbol(still, "photo", QColor(0x99, 0x99, 0x99));
        // The symbol's own colour rule, if any, stays with the frame.
        still->setStyleSheet(still->styleSheet() + frame.arg(1).arg(QStringLiteral("rgba(255,255,255,0.28)")));
    }
}

void GuestTile::fillCamera(const std::vector<GuestCameraFormat>& formats, int wantEdge, int wantFPS, int wantShort) {
    // An entry is keyed by long edge, rate and short edge, so 1280 by 720 at 30 gives
    // "1280,30,720" whichever way the camera is turned. "0,0,0" is the automatic entry.
    auto valueOf = [](int edge, int fps, int shortEdge) {
        return std::to_string(edge) + "," + std::to_string(fps) + "," + std::to_string(shortEdge);
    };
    std::vector<std::pair<QString, std::string>> items;
    items.emplace_back(tileText(formats.empty() ? "guest.camera.unknown" : "guest.camera.auto"), "0,0,0");
    for (const auto& format : formats)
        for (int fps : format.frameRates())
            items.emplace_back(QStringLiteral("%1\u00D7%2 \u00B7 %3 fps").arg(format.width).arg(format.height).arg(fps),
                               valueOf(std::max(format.width, format.height), fps, std::min(format.width, format.height)));
    // The list is rebuilt when the choices or the language change, which is why the translated
    // text is part of the signature. Otherwise the popup is left alone, so routine updates do not
    // disturb it while it is open.
    std::vector<std::string> signature {L10n::t("guest.camera.auto")};
    for (const auto& item : items) signature.push_back(item.second);
    if (signature != cameraShown_) {
        cameraShown_ = signature;
        // Blocked so that filling the list is not taken for the user's choice.
        const QSignalBlocker quiet(camera);
        camera->clear();
        for (const auto& [title, value] : items) camera->addItem(title, QString::fromStdString(value));
    }
    const QString wanted = QString::fromStdString(valueOf(wantEdge, wantFPS, wantShort));
    int index = camera->findData(wanted);
    // A wish the camera does not offer falls back to the first entry.
    if (index < 0) index = 0;
    if (index != camera->currentIndex()) {
        const QSignalBlocker quiet(camera);
        camera->setCurrentIndex(index);
    }
    camera->setEnabled(!formats.empty());
}

void GuestTile::setStage(bool onStage) {
    const std::string title = L10n::t(onStage ? "guest.removeStage" : "guest.addStage");
    // Comparing the translated title also catches a change of language while the stage state stays
    // the same.
    if (title != stageTitle_) {
        stageTitle_ = title;
        stage->setText(QString::fromStdString(title));
        stage->setToolTip(stage->text());
    }
    guestSymbol(stage, onStage ? "rectangle.badge.minus" : "rectangle.badge.plus",
              onStage ? std::optional<QColor>(tileGreen) : std::nullopt, true);
    stage->setProperty("onStage", onStage);
}

void GuestTile::setLevel(float level, bool muted) {
    meter->setMuted(muted);
    meter->setLevel(level);
}

void GuestTile::expireNetwork() {
    // Times are in HostClock seconds, and 0 means no figures are shown. Figures from second 100
    // still stand at 108 and go just after it.
    if (netAt <= 0 || HostClock::nowSeconds() - netAt <= 8) return;
    netAt = 0;
    netLabel->clear();
    netLabel->setToolTip({});
    rateRow->hide();
}

void GuestTile::setDot(const QColor& colour, const std::optional<GuestNetwork>& figures) {
    // A style sheet is costly to apply, so it is set again just when the colour differs.
    if (colour != dotColour_) {
        dotColour_ = colour;
        dot->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    }
    // Equal figures need no work, except when there are none and an old tooltip is still there to
    // be cleared.
    if (figures == dotFigures_ && (figures || dot->toolTip().isEmpty())) return;
    dotFigures_ = figures;
    dot->setToolTip(figures ? QString::fromStdString(figures->healthText()) : QString());
}

void GuestTile::setPicture(const QImage& picture) {
    picture_ = picture;
    pictureLabel->setVisible(picture_.isNull());
    update();
}

// Scales a frame to cover the tile: 1920 by 1080 in a tile of 400 by 300 becomes 533 by 300. The
// minimum of 64 by 36 keeps the target usable before the tile has been laid out.
void GuestTile::offerPicture(const PixelBuffer& frame) {
    if (!frame) return;
    const QSize size = QSize(frame.width(), frame.height()).scaled(std::max(width(), 64), std::max(height(), 36),
                                                                   Qt::KeepAspectRatioByExpanding);
    // With no picture yet, the frame is scaled at once so the placeholder text goes away without
    // delay. Later frames, or a failed first one, go to the scaler and come back through its ready
    // callback.
    if (picture_.isNull())
        if (const auto made = scaler_->scaleNow(frame, size)) {
            setPicture(*made->image);
            return;
        }
    scaler_->offer(frame, size);
}

void GuestTile::showPlaceholder(const QString& text) {
    // A picture still being scaled never comes back over the placeholder.
    scaler_->clear();
    // An empty picture also sends the next offered frame down the immediate path in offerPicture.
    picture_ = {};
    pictureLabel->setText(text);
    pictureLabel->show();
    update();
}

void GuestTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!picture_.isNull()) {
        // The picture fills the room above the bar, cropped to its shape.
        const QRect area = pictureArea();
        const QSizeF scaled = QSizeF(picture_.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
        // Centred, so the excess is cut equally on both sides. A 1600 by 900 picture in an area of
        // 400 by 200 is drawn at 400 by 225, starting at y -12.5, and the clip keeps it off the
        // bar.
        const QRectF target((area.width() - scaled.width()) / 2, (area.height() - scaled.height()) / 2, scaled.width(), scaled.height());
        painter.save();
        painter.setClipRect(area);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture_);
        painter.restore();
    }
    if (dropHighlight_) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
        // Inset by half the pen's width, so the whole stroke falls inside the widget.
        painter.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
    }
}

void GuestTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBar();
}

QRect GuestTile::pictureArea() const { return QRect(0, 0, width(), std::max(height() - bar_->height(), 0)); }

void GuestTile::placeBar() {
    // In a very low tile the bar gets the full height and pictureArea() becomes empty.
    const int barHeight = std::min(bar_->sizeHint().height(), height());
    // The bar must be placed first, because pictureArea() is worked out from its height.
    bar_->setGeometry(0, height() - barHeight, width(), barHeight);
    pictureLabel->setGeometry(pictureArea());
    dim->setGeometry(pictureArea());
    update();
}

bool GuestTile::eventFilter(QObject* watched, QEvent* event) {
    // The bar's rows change height as figures come and go: it keeps to the bottom edge.
    if (watched == bar_ && event->type() == QEvent::LayoutRequest) placeBar();
    return QWidget::eventFilter(watched, event);
}

void GuestTile::slotPicked() {
    const QString picked = slotMenu->currentData().toString();
    if (picked.isEmpty()) return;
    onMove(slot, picked.toStdString());
    // The menu goes back to the tile's own slot, since picking is a request that the owner carries
    // out. slot is read after onMove, so a slot assigned by the handler is the one shown.
    const int own = slotMenu->findData(QString::fromStdString(slot));
    if (own >= 0) slotMenu->setCurrentIndex(own);
}

void GuestTile::stillPressed() {
    // The still's own picture on the button (no tint) means there is one to manage.
    if (!still->icon().isNull() && !still->property("tinted").toBool()) {
        // exec() runs until the menu closes, so the menu can live on the stack and its actions may
        // use the tile's members.
        QMenu menu(this);
        menu.addAction(tileText(stillPinned ? "guest.still.live" : "guest.still.show"), this, [this] {
            // Asks for the opposite of the current pin, in line with the entry's text.
            onStillPin(slot, !stillPinned);
        });
        menu.addSeparator();
        menu.addAction(tileText("guest.still.change"), this, [this] {
            onStill(slot);
        });
        menu.addSeparator();
        menu.addAction(tileText("guest.still.remove"), this, [this] {
            onStillRemove(slot);
        });
        menu.exec(still->mapToGlobal(QPoint(0, still->height() + 4)));
        return;
    }
    onStill(slot);
}

void GuestTile::showPopover(QPushButton* button, QWidget* content, QPointer<QFrame>& popover) {
    // A second press on the button closes an open popover.
    if (popover && popover->isVisible()) {
        popover->close();
        return;
    }
    auto* frame = new QFrame(this, Qt::Popup);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // A widget that was taken out of its last popover is hidden, so it has to be shown again.
    content->show();
    // The panel's content outlives the popover.
    connect(frame, &QObject::destroyed, content, [content] { content->setParent(nullptr); });
    popover = frame;
    // The frame needs its final size first, because placePopover uses it to choose the side.
    frame->adjustSize();
    placePopover(frame, button);
}

void GuestTile::openEncoder() { showPopover(encoder, encoderPanel->view(), encoderPopover_); }

namespace {

// A lane button: tinted and pulsing in the lane's colour while the lane is open, green once
// its service answers.
void showLane(QPushButton* button, const char* symbol, bool open, bool connected, const QString& tip) {
    const QColor colour = connected ? tileGreen : tileOrange;
    // Set before guestSymbol, which copies the tooltip into the accessible description.
    button->setToolTip(tip);
    guestSymbol(button, symbol, open ? std::optional<QColor>(colour) : std::nullopt);
    setLivePulse(button, open, colour);
}

} // namespace

// Brings the panel and its button in line with the translator's lane. A tile without a slot has no
// lane to ask about and is left unchanged.
void GuestTile::refreshTranslate() {
    if (slot.empty()) return;
    const auto lane = GuestTranslator::shared().state(slot);
    // The panel gets its slot before its state, so that what it reports goes to this guest's lane.
    translatePanel->slot = slot;
    translatePanel->show(lane);
    showLane(translate, "character.bubble", lane.running, lane.connected,
             lane.running ? QString::fromStdString(L10n::t("guest.tr.on", TranslateAudio::title(lane.from), TranslateAudio::title(lane.to)))
                          : tileText("guest.tr.tip"));
}

// Does the same for the lane that carries the host's voice to this guest in another language.
void GuestTile::refreshHearing() {
    if (slot.empty()) return;
    const auto lane = HostTranslator::shared().state(slot);
    hearingPanel->slot = slot;
    hearingPanel->show(lane);
    showLane(hearing, "person.wave.2", lane.active, lane.connected,
             lane.active ? QString::fromStdString(L10n::t("guest.hostTr.on", TranslateAudio::title(lane.target))) : tileText("guest.hostTr.tip"));
}

// Accepts just this program's tile drags. Other data, or an empty slot name, gives none, and the
// drag handlers then ignore the event.
std::optional<std::string> GuestTile::draggedSlot(const QMimeData* data) {
    if (!data || !data->hasFormat(dragType)) return std::nullopt;
    const QByteArray text = data->data(dragType);
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

void GuestTile::mousePressEvent(QMouseEvent* event) { dragStart_ = event->scenePosition(); }

// A press turns into a drag once the pointer has moved far enough. Without a slot there is nothing
// to move.
void GuestTile::mouseMoveEvent(QMouseEvent* event) {
    if (!dragStart_ || slot.empty()) return;
    if (!dragDistanceReached(*dragStart_, event->scenePosition())) return;
    // Cleared before exec(), which runs its own event loop and can swallow the release. Otherwise
    // the next mouse move could start a second drag.
    dragStart_.reset();
    auto* data = new QMimeData;
    data->setData(dragType, QByteArray::fromStdString(slot));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // The drag picture is at most 320 wide and is not enlarged: a tile of 640 by 480 gives 320 by
    // 240.
    const double scale = width() <= 1 ? 1.0 : std::min(320.0 / width(), 1.0);
    QPixmap shot = grab().scaled(QSize(std::max(1, int(width() * scale)), std::max(1, int(height() * scale))),
                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap faded(shot.size());
    faded.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the drag.
        QPainter painter(&faded);
        painter.setOpacity(0.8);
        painter.drawPixmap(0, 0, shot);
    }
    drag->setPixmap(faded);
    drag->exec(Qt::MoveAction);
}

void GuestTile::mouseReleaseEvent(QMouseEvent*) { dragStart_.reset(); }

void GuestTile::setDropHighlight(bool on) {
    if (on == dropHighlight_) return;
    dropHighlight_ = on;
    update();
}

void GuestTile::dragEnterEvent(QDragEnterEvent* event) {
    const auto dragged = draggedSlot(event->mimeData());
    // A tile does not accept itself, so dropping it where it started changes nothing.
    if (!dragged || *dragged == slot) {
        event->ignore();
        return;
    }
    setDropHighlight(true);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void GuestTile::dragLeaveEvent(QDragLeaveEvent*) { setDropHighlight(false); }

void GuestTile::dropEvent(QDropEvent* event) {
    // A drop brings no leave event, so the highlight is cleared here before any return.
    setDropHighlight(false);
    const auto dragged = draggedSlot(event->mimeData());
    if (!dragged || *dragged == slot) {
        event->ignore();
        return;
    }
    // Source slot first, then target, the same order slotPicked uses.
    onMove(*dragged, slot);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

} // namespace korvessa
