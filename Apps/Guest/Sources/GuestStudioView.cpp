#include "Guest/Sources/GuestStudioView.hpp"

#include "Guest/Sources/GuestTexts.hpp"
#include "Guest/Sources/ProgramScreen.hpp"
#include "Platform/SymbolImages.hpp"
#include "Guest/Sources/JoinCode.hpp"
#include "Platform/UserDefaults.hpp"

#include <QClipboard>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

bool sameID(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

constexpr const char* kShowSelf = "korvessa.guest.showSelf";

bool showSelf() { return UserDefaults::standard().boolValue(kShowSelf, true); }

QLabel* caption(const QString& text, double points, QColor colour) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSizeF(points);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

const QColor kSecondary(150, 150, 150);
const QColor kOrange(255, 159, 10);
const QColor kAccent(10, 132, 255);

} // namespace

// The logo at 96 points, cut to a rounded square of radius 22, for a screen of `scale`.
QPixmap GuestStudioView::roundedLogo(double scale) {
    const int side = static_cast<int>(std::lround(96 * std::max(scale, 1.0)));
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        QPainter painter(&out);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, side, side), 22.0 * side / 96, 22.0 * side / 96);
        painter.setClipPath(shape);
        painter.drawImage(QRectF(0, 0, side, side), GuestLogo::image());
    }
    QPixmap picture = QPixmap::fromImage(out);
    picture.setDevicePixelRatio(side / 96.0);
    return picture;
}

namespace GuestControls {

void toggleMicrophone(GuestClient& client) { client.setMicOn(!client.micOn()); }
void toggleSpeakers(GuestClient& client) { client.setSpeakersOn(!client.speakersOn()); }
void toggleCamera(GuestClient& client) {
    if (client.cameraMissing()) {
        client.retryCamera();
        return;
    }
    client.setCamOn(!client.camOn());
}
QIcon symbol(const char* name) { return SymbolImages::icon(QString::fromLatin1(name)); }
QIcon symbol(const char* name, const QColor& colour) {
    return SymbolImages::tinted(QString::fromLatin1(name), colour, 24);
}

} // namespace GuestControls

QString levelReadout(bool micOn, float level) {
    if (!micOn || !(level > -89)) return QString::fromUtf8("-∞ dB");
    return QString::asprintf("%.0f dB", double(level));
}

// ---- ProgramView

ProgramView::ProgramView(ProgramPicture& picture, QWidget* parent) : QWidget(parent), picture_(picture) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (auto* before = dynamic_cast<ProgramView*>(picture_.host()); before && before != this) before->release();
    picture_.setHost(this);
    update();
}

ProgramView::~ProgramView() {
    if (picture_.host() == this) picture_.setHost(nullptr);
}

void ProgramView::release() {
    if (picture_.host() != this) return;
    picture_.setHost(nullptr);
    update();
}

void ProgramView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (picture_.host() == this) picture_.paint(painter, rect());
}

// ---- SelfPreview

SelfPreview::SelfPreview(GuestCamera& camera, QWidget* parent)
    : QWidget(parent), camera_(camera), tick_(new QTimer(this)),
      scaler_(std::make_unique<PreviewScaler>(PreviewScaler::Quality::smooth)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    scaler_->setOnReady([view = QPointer<SelfPreview>(this)] {
        if (view) view->update();
    });
    connect(tick_, &QTimer::timeout, this, [this] {
        const PixelBuffer frame = camera_.latestFrame();
        if (!frame) {
            scaler_->clear();
            update();
            return;
        }
        // Fill and crop; a frame already scaled to this size is not scaled again.
        const double scale = std::max(double(width()) / frame.width(), double(height()) / frame.height());
        const QSize size(int(std::ceil(frame.width() * scale)), int(std::ceil(frame.height() * scale)));
        if (const auto done = scaler_->latest(); done && done->key == frame.plane(0).data() && done->image->size() == size)
            return;
        scaler_->offer(frame, size);
    });
    tick_->start(66);
}

void SelfPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.setClipPath(clip);
    p.fillRect(rect(), Qt::black);
    if (const auto done = scaler_->latest()) {
        // Mirrored: the guest sees itself as in a mirror.
        const QImage& image = *done->image;
        p.save();
        p.translate(width(), 0);
        p.scale(-1, 1);
        p.drawImage(QPoint((width() - image.width()) / 2, (height() - image.height()) / 2), image);
        p.restore();
    }
    p.setClipping(false);
    p.setPen(QPen(QColor(255, 255, 255, 77), 1));
    p.drawPath(clip);
}

// ---- GuestMeter

GuestMeter::GuestMeter(QWidget* parent) : QWidget(parent), move_(new QVariantAnimation(this)) {
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    move_->setDuration(80);
    move_->setEasingCurve(QEasingCurve::Linear);
    connect(move_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toDouble();
        update();
    });
}

double GuestMeter::fraction(float dBFS) { return std::clamp((double(dBFS) + 60.0) / 60.0, 0.0, 1.0); }

QColor GuestMeter::colour(float dBFS) {
    if (dBFS > -3) return QColor(255, 69, 58);
    if (dBFS > -12) return QColor(255, 214, 10);
    return QColor(48, 209, 88);
}

void GuestMeter::setLevel(float dBFS) {
    if (level_ == dBFS) return;
    level_ = dBFS;
    move_->stop();
    move_->setStartValue(shown_);
    move_->setEndValue(fraction(dBFS));
    move_->start();
}

void GuestMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 46));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    const double w = width() * shown_;
    if (w <= 0) return;
    p.setBrush(colour(level_));
    p.drawRoundedRect(QRectF(0, 0, w, height()), 4, 4);
}

// ---- GuestStudioView

GuestStudioView::GuestStudioView(GuestStudio& studio, QWidget* parent)
    : QWidget(parent), studio_(studio), client_(studio.client()), tick_(new QTimer(this)) {
    setObjectName("guestStudioView");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    preview_ = new QWidget;
    preview_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    program_ = new ProgramView(client_.screen().layer(), preview_);
    program_->setObjectName("guestProgram");

    idleCard_ = new QWidget(preview_);
    auto* card = new QVBoxLayout(idleCard_);
    card->setSpacing(14);
    card->setContentsMargins(24, 24, 24, 24);
    auto* logo = new QLabel;
    logo->setPixmap(roundedLogo(devicePixelRatioF()));
    logo->setFixedSize(96, 96);
    logo->setObjectName("guestLogo");
    auto* shadow = new QGraphicsDropShadowEffect(logo);
    shadow->setColor(QColor(0, 0, 0, 128));
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 4);
    logo->setGraphicsEffect(shadow);
    idleStatus_ = caption(QString(), 13, kSecondary);
    idleStatus_->setAlignment(Qt::AlignCenter);
    idleStatus_->setObjectName("guestIdleStatus");
    card->addWidget(logo, 0, Qt::AlignHCenter);
    card->addWidget(idleStatus_);

    pill_ = new QLabel(preview_);
    pill_->setObjectName("guestStatusPill");
    pill_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pill_->setStyleSheet("QLabel { background: rgba(40,40,40,200); color: white; border-radius: 18px; padding: 10px 16px;"
                         " font-weight: 600; }");
    self_ = new SelfPreview(client_.camera(), preview_);
    self_->resize(176, 110);
    selfOpacity_ = new QGraphicsOpacityEffect(self_);
    self_->setGraphicsEffect(selfOpacity_);
    shrinkButton_ = new QPushButton(GuestControls::symbol("arrow.up.right.square", Qt::white), guestText("studio.shrink"), preview_);
    shrinkButton_->setObjectName("guestShrink");
    shrinkButton_->setFocusPolicy(Qt::NoFocus);
    shrinkButton_->setStyleSheet("QPushButton { background: rgba(40,40,40,200); color: white; border-radius: 13px;"
                                 " padding: 6px 10px; }");
    connect(shrinkButton_, &QPushButton::clicked, this, [this] { studio_.shrink(); });
    preview_->installEventFilter(this);
    column->addWidget(preview_, 1);

    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, QColor(0, 0, 0, 153));
    divider->setPalette(dp);
    column->addWidget(divider);

    auto* docks = new QWidget;
    docks->setFixedHeight(230);
    auto* row = new QHBoxLayout(docks);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    row->addWidget(connectionDock(), 250);
    row->addWidget(cameraDock(), 300);
    row->addWidget(mixerDock(), 250);
    row->addWidget(controlsDock());
    column->addWidget(docks);

    observer_ = client_.addObserver([this] { sync(); });
    connect(tick_, &QTimer::timeout, this, &GuestStudioView::refresh);
    tick_->start(2000);
    refresh();
    sync();
}

GuestStudioView::~GuestStudioView() { client_.removeObserver(observer_); }

QWidget* GuestStudioView::dock(const char* titleKey, QWidget* body, int minimumWidth, int fixedWidth) {
    auto* frame = new QWidget;
    frame->setAutoFillBackground(true);
    QPalette p = frame->palette();
    p.setColor(QPalette::Window, QColor::fromRgbF(0.16f, 0.16f, 0.16f));
    frame->setPalette(p);
    if (fixedWidth) frame->setFixedWidth(fixedWidth);
    else frame->setMinimumWidth(minimumWidth);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QLabel(guestText(titleKey).toUpper());
    head->setFixedHeight(24);
    head->setContentsMargins(10, 0, 10, 0);
    head->setAutoFillBackground(true);
    QFont font = head->font();
    font.setPointSizeF(10);
    font.setBold(true);
    head->setFont(font);
    QPalette hp = head->palette();
    hp.setColor(QPalette::Window, QColor::fromRgbF(0.22f, 0.22f, 0.22f));
    hp.setColor(QPalette::WindowText, kSecondary);
    head->setPalette(hp);
    column->addWidget(head);
    column->addWidget(body, 1);
    return frame;
}

namespace {
QVBoxLayout* bodyLayout(QWidget* body) {
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    return layout;
}
} // namespace

QWidget* GuestStudioView::connectionDock() {
    auto* body = new QWidget;
    auto* layout = bodyLayout(body);
    name_ = new QLineEdit(QString::fromStdString(studio_.form().name));
    name_->setObjectName("guestName");
    name_->setPlaceholderText(guestText("name"));
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { studio_.form().name = text.toStdString(); });
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(6);
    code_ = new QLineEdit(QString::fromStdString(studio_.form().code));
    code_->setObjectName("guestCode");
    code_->setPlaceholderText(guestText("code"));
    connect(code_, &QLineEdit::textChanged, this, [this](const QString& text) {
        studio_.form().code = text.toStdString();
        sync();
    });
    auto* pasteButton = new QPushButton(guestText("studio.paste"));
    pasteButton->setObjectName("guestPaste");
    connect(pasteButton, &QPushButton::clicked, this, &GuestStudioView::paste);
    codeRow->addWidget(code_, 1);
    codeRow->addWidget(pasteButton);
    join_ = new QPushButton(guestText("join"));
    join_->setObjectName("guestJoin");
    join_->setDefault(true);
    join_->setMinimumHeight(32);
    connect(join_, &QPushButton::clicked, this, [this] { client_.join(studio_.form().code, studio_.form().name); });
    leave_ = new QPushButton(guestText("leave"));
    leave_->setObjectName("guestLeave");
    leave_->setMinimumHeight(32);
    leave_->setStyleSheet("QPushButton { color: #ff453a; }");
    connect(leave_, &QPushButton::clicked, this, [this] { client_.leave(); });
    layout->addWidget(name_);
    layout->addLayout(codeRow);
    layout->addWidget(join_);
    layout->addWidget(leave_);
    layout->addStretch(1);
    return dock("studio.connection", body, 250);
}

QWidget* GuestStudioView::cameraDock() {
    auto* body = new QWidget;
    auto* layout = bodyLayout(body);
    for (StudioCamera camera : studioCameras) {
        const auto& info = cameraInfo(camera);
        auto* row = new QPushButton;
        row->setObjectName(QString("guestCamera.") + info.rawValue);
        row->setCheckable(true);
        row->setFocusPolicy(Qt::NoFocus);
        row->setMinimumHeight(32);
        row->setStyleSheet("QPushButton { border-radius: 5px; background: rgba(255,255,255,10); }"
                           " QPushButton:checked { background: rgba(10,132,255,64); }");
        auto* content = new QHBoxLayout(row);
        content->setContentsMargins(8, 7, 8, 7);
        content->setSpacing(8);
        auto* symbol = new QLabel;
        symbol->setFixedWidth(18);
        symbol->setObjectName(QString("guestCamera.") + info.rawValue + ".symbol");
        auto* title = new QLabel(guestText(info.titleKey));
        title->setStyleSheet("QLabel { color: white; background: transparent; }");
        auto* check = new QLabel;
        check->setObjectName(QString("guestCamera.") + info.rawValue + ".check");
        check->setPixmap(GuestControls::symbol("checkmark", kAccent).pixmap(14, 14));
        for (QLabel* part : {symbol, title, check}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
        content->addWidget(symbol);
        content->addWidget(title, 1);
        content->addWidget(check);
        // An unlisted camera is drawn faint.
        row->setGraphicsEffect(new QGraphicsOpacityEffect(row));
        connect(row, &QPushButton::clicked, this, [this, camera] { pick(camera); });
        cameraRows_[int(camera)] = row;
        layout->addWidget(row);
    }
    cameraMissing_ = caption(guestText("studio.virtual.missing"), 11, kOrange);
    cameraMissing_->setObjectName("guestCameraMissing");
    layout->addWidget(cameraMissing_);
    layout->addStretch(1);
    layout->addWidget(caption(guestText("studio.rooms.note"), 10, kSecondary));
    return dock("studio.sources", body, 300);
}

QWidget* GuestStudioView::mixerDock() {
    auto* body = new QWidget;
    auto* layout = bodyLayout(body);
    auto* level = new QHBoxLayout;
    level->setSpacing(8);
    micIcon_ = new QLabel;
    micIcon_->setFixedWidth(16);
    meter_ = new GuestMeter;
    meter_->setObjectName("guestMeter");
    readout_ = caption(QString(), 11, kSecondary);
    readout_->setObjectName("guestReadout");
    readout_->setWordWrap(false);
    readout_->setFixedWidth(52);
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    level->addWidget(micIcon_);
    level->addWidget(meter_, 1);
    level->addWidget(readout_);
    layout->addLayout(level);
    // The guest's sound source is fixed: a row without an action.
    auto* source = new QWidget;
    source->setObjectName("guestMicSource");
    source->setAttribute(Qt::WA_StyledBackground);
    source->setStyleSheet("#guestMicSource { border-radius: 5px; background: rgba(255,255,255,10); }");
    auto* sourceRow = new QHBoxLayout(source);
    sourceRow->setContentsMargins(8, 7, 8, 7);
    sourceRow->setSpacing(8);
    micSourceSymbol_ = new QLabel;
    micSourceSymbol_->setFixedWidth(16);
    micSourceSymbol_->setObjectName("guestMicSource.symbol");
    auto* lock = new QLabel;
    lock->setPixmap(GuestControls::symbol("lock.fill", kSecondary).pixmap(12, 12));
    sourceRow->addWidget(micSourceSymbol_);
    sourceRow->addWidget(new QLabel(guestText("studio.mic.fixed")), 1);
    sourceRow->addWidget(lock);
    layout->addWidget(source);
    micWarning_ = caption(QString(), 11, kOrange);
    micWarning_->setObjectName("guestMicWarning");
    layout->addWidget(micWarning_);
    layout->addStretch(1);
    layout->addWidget(caption(guestText("studio.mic.note"), 10, kSecondary));
    return dock("studio.mixer", body, 250);
}

QWidget* GuestStudioView::controlsDock() {
    auto* body = new QWidget;
    auto* layout = bodyLayout(body);
    auto button = [layout](const char* name) {
        auto* b = new QPushButton;
        b->setObjectName(name);
        b->setFlat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet("QPushButton { text-align: left; }");
        layout->addWidget(b);
        return b;
    };
    micToggle_ = button("guestMicToggle");
    connect(micToggle_, &QPushButton::clicked, this, [this] { GuestControls::toggleMicrophone(client_); });
    speakersToggle_ = button("guestSpeakersToggle");
    connect(speakersToggle_, &QPushButton::clicked, this, [this] { GuestControls::toggleSpeakers(client_); });
    cameraToggle_ = button("guestCameraToggle");
    connect(cameraToggle_, &QPushButton::clicked, this, [this] { GuestControls::toggleCamera(client_); });
    selfToggle_ = button("guestSelfToggle");
    connect(selfToggle_, &QPushButton::clicked, this, [this] {
        UserDefaults::standard().set(kShowSelf, !showSelf());
        sync();
    });
    shrinkToggle_ = button("guestShrinkToggle");
    connect(shrinkToggle_, &QPushButton::clicked, this, [this] { studio_.shrink(); });
    layout->addStretch(1);
    return dock("studio.controls", body, 0, 210);
}

void GuestStudioView::paste() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return;
    if (auto found = JoinCode::pastedCode(text.toStdString())) code_->setText(QString::fromStdString(*found));
}

void GuestStudioView::pick(StudioCamera camera) {
    studio_.form().cameraID = cameraInfo(camera).uniqueID;
    client_.camera().choose(cameraInfo(camera).uniqueID);
    UserDefaults::standard().set("korvessa.guest.camera", std::string(cameraInfo(camera).uniqueID));
    sync();
}

void GuestStudioView::refresh() {
    const auto devices = client_.camera().availableCameras();
    std::set<StudioCamera> listed;
    for (StudioCamera camera : studioCameras) {
        const auto& info = cameraInfo(camera);
        for (const auto& device : devices)
            if (sameID(device.uniqueID, info.uniqueID) || device.name == info.deviceName) listed.insert(camera);
    }
    const bool micListed = client_.audio().microphoneListed();
    const bool changed = listed != listed_ || micListed != micListed_;
    listed_ = std::move(listed);
    micListed_ = micListed;
    for (StudioCamera camera : studioCameras) {
        if (!sameID(studio_.form().cameraID, cameraInfo(camera).uniqueID)) continue;
        UserDefaults& defaults = UserDefaults::standard();
        if (defaults.string("korvessa.guest.camera") != std::string(cameraInfo(camera).uniqueID))
            defaults.set("korvessa.guest.camera", std::string(cameraInfo(camera).uniqueID));
        if (changed) sync();
        return;
    }
    if (listed_.count(StudioCamera::horizontal)) pick(StudioCamera::horizontal);
    else if (listed_.count(StudioCamera::vertical)) pick(StudioCamera::vertical);
    else if (changed) sync();
}

void GuestStudioView::sync() {
    const bool call = isCallPhase(client_.phase());
    const QString status = QString::fromStdString(statusText(client_));

    program_->setVisible(call);
    idleCard_->setVisible(!call);
    idleStatus_->setText(status);
    pill_->setText(status);
    pill_->setVisible(call && !status.isEmpty());
    self_->setVisible(call && showSelf() && !client_.cameraMissing());
    selfOpacity_->setOpacity(client_.camOn() ? 1.0 : 0.25);
    shrinkButton_->setVisible(call);

    join_->setVisible(!call);
    join_->setEnabled(!JoinCode::code(studio_.form().code).empty());
    leave_->setVisible(call);
    if (name_->text().toStdString() != studio_.form().name) name_->setText(QString::fromStdString(studio_.form().name));

    for (StudioCamera camera : studioCameras) {
        QPushButton* row = cameraRows_[int(camera)];
        const bool isListed = listed_.count(camera) > 0;
        const bool selected = sameID(studio_.form().cameraID, cameraInfo(camera).uniqueID);
        const QString name = row->objectName();
        row->setEnabled(isListed);
        row->setChecked(selected);
        static_cast<QGraphicsOpacityEffect*>(row->graphicsEffect())->setOpacity(isListed ? 1.0 : 0.45);
        row->findChild<QLabel*>(name + ".symbol")
            ->setPixmap(GuestControls::symbol(camera == StudioCamera::horizontal ? "rectangle.fill" : "rectangle.portrait.fill",
                                              isListed ? kAccent : kSecondary)
                            .pixmap(18, 18));
        row->findChild<QLabel*>(name + ".check")->setVisible(selected);
    }
    cameraMissing_->setVisible(listed_.empty());

    const bool micOn = client_.micOn();
    micIcon_->setPixmap(GuestControls::symbol(micOn ? "mic.fill" : "mic.slash.fill").pixmap(16, 16));
    meter_->setLevel(micOn ? client_.micLevel() : -90.0f);
    readout_->setText(levelReadout(micOn, client_.micLevel()));
    QString warning;
    if (!micListed_) warning = guestText("studio.mic.missing");
    else if (client_.micSilent() && micOn) warning = guestText("mic.silent");
    micSourceSymbol_->setPixmap(GuestControls::symbol("waveform", micListed_ ? kAccent : kSecondary).pixmap(16, 16));
    micWarning_->setText(warning);
    micWarning_->setVisible(!warning.isEmpty());

    auto toggle = [](QPushButton* b, const QString& title, const char* symbolName, bool off) {
        b->setText(title);
        b->setIcon(GuestControls::symbol(symbolName));
        b->setStyleSheet(off ? "QPushButton { text-align: left; color: #ff9f0a; }" : "QPushButton { text-align: left; }");
    };
    toggle(micToggle_, micOn ? guestText("studio.mute") : guestText("studio.unmute"), micOn ? "mic.fill" : "mic.slash.fill", !micOn);
    const bool speakers = client_.speakersOn();
    toggle(speakersToggle_, speakers ? guestText("studio.speakers.mute") : guestText("studio.speakers.unmute"),
           speakers ? "speaker.wave.2.fill" : "speaker.slash.fill", !speakers);
    const bool cam = client_.camOn();
    toggle(cameraToggle_,
           client_.cameraMissing() ? guestText("cam.retry") : (cam ? guestText("studio.camera.on") : guestText("studio.camera.off")),
           cam ? "video.fill" : "video.slash.fill", !cam);
    const bool self = showSelf();
    toggle(selfToggle_, self ? guestText("studio.self.hide") : guestText("studio.self.show"), self ? "eye.fill" : "eye.slash.fill", !self);
    toggle(shrinkToggle_, guestText("studio.shrink"), "arrow.up.right.square", false);
    shrinkToggle_->setVisible(call);
    placeOverlays();
}

bool GuestStudioView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == preview_ && event->type() == QEvent::Resize) placeOverlays();
    return QWidget::eventFilter(watched, event);
}

void GuestStudioView::placeOverlays() {
    const QRect area = preview_->rect();
    program_->setGeometry(area);
    idleCard_->adjustSize();
    idleCard_->setGeometry(QRect(QPoint(0, 0), area.size()));
    pill_->setMaximumWidth(std::max(area.width() - 40, 100));
    pill_->adjustSize();
    pill_->move(area.center() - pill_->rect().center());
    self_->move(area.right() - 10 - self_->width(), 10);
    shrinkButton_->adjustSize();
    shrinkButton_->move(10, 10);
    pill_->raise();
    self_->raise();
    shrinkButton_->raise();
}

} // namespace korvessa
