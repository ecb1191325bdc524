#include "Korvessa/MediaPanel/MediaDeckView.hpp"
#include "Korvessa/StudioKit/StartFolders.hpp"

#include "Korvessa/AlbumBrowser/AlbumView.hpp"
#include "Korvessa/AlbumBrowser/PathChooser.hpp"

#include "Korvessa/Capture/FrameZoom.hpp"
#include "Korvessa/Capture/ViewGeometry.hpp"
#include "Korvessa/Dicom/DicomBar.hpp"
#include "Korvessa/MediaPanel/FileReveal.hpp"
#include "Korvessa/MediaPanel/MediaDicom.hpp"
#include "Korvessa/MediaPanel/MediaSurfaceView.hpp"
#include "Korvessa/Theme/SourceShapeControl.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Media/MediaLinks.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Platform/SecondaryClickFilter.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>

namespace korvessa {

namespace {

constexpr const char* kLastFolderKey = "korvessa.media.lastFolder";
constexpr const char* kListOpenKey = "korvessa.media.playlist.open";
constexpr const char* kPanelTabKey = "korvessa.media.panel.tab";
// The repeat choice, kept for the next deck and the next launch: a movie set to repeat on air
// must not stop after a restart.
constexpr const char* kLoopKey = "korvessa.media.loop";
constexpr double kRates[] = {0.5, 0.75, 1, 1.25, 1.5, 2};

QString text(const char* key) { return QString::fromStdString(L10n::t(key)); }


QFont uiFont(double size, QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setPointSizeF(size);
    font.setWeight(weight);
    return font;
}

// The panel's symbols as icons of the desktop theme, drawn in light grey for the dark panel.
QIcon panelIcon(const char* symbol) {
    static const std::map<std::string, const char*> names {
        {"play.fill", "media-playback-start-symbolic"},   {"pause.fill", "media-playback-pause-symbolic"},
        {"backward.end.fill", "media-skip-backward-symbolic"}, {"forward.end.fill", "media-skip-forward-symbolic"},
        {"gobackward.10", "media-seek-backward-symbolic"}, {"goforward.10", "media-seek-forward-symbolic"},
        {"rotate.left", "object-rotate-left-symbolic"},   {"rotate.right", "object-rotate-right-symbolic"},
        {"arrow.counterclockwise", "edit-undo-symbolic"}, {"minus.magnifyingglass", "zoom-out-symbolic"},
        {"plus.magnifyingglass", "zoom-in-symbolic"},     {"chevron.left", "go-previous-symbolic"},
        {"sidebar.left", "sidebar-show-symbolic"},        {"folder", "document-open-symbolic"},
        {"plus", "list-add-symbolic"},                    {"minus", "list-remove-symbolic"},
        {"trash", "user-trash-symbolic"},                 {"cross.case", "image-x-generic-symbolic"}};
    const auto found = names.find(symbol);
    const QIcon themed = found == names.end() ? QIcon() : QIcon::fromTheme(QString::fromLatin1(found->second));
    if (themed.isNull()) return themed;
    QImage image = themed.pixmap(40, 40).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), QColor(235, 235, 235));
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

QToolButton* symbolButton(const char* symbol, QWidget* parent = nullptr) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(panelIcon(symbol));
    button->setIconSize(QSize(16, 16));
    return button;
}

QPushButton* listButton(const char* symbol, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setIcon(panelIcon(symbol));
    return button;
}

void place(QWidget* widget, const Rect& r, double parentHeight) {
    widget->setGeometry(ViewGeometry::widgetPixels(r, parentHeight));
}

bool rotatable(const std::optional<MediaItem>& item) {
    return item && (item->kind == MediaKind::picture || (item->kind == MediaKind::video && !item->isBrowserOnly()));
}

} // namespace

std::string MediaDeckView::clockText(double seconds) {
    if (!std::isfinite(seconds)) return "0:00";
    const long long s = std::max(0LL, std::llround(seconds));
    char out[32];
    std::snprintf(out, sizeof out, "%lld:%02lld", s / 60, s % 60);
    return out;
}

double MediaDeckView::listWidth(double contentWidth, bool listOpen, bool albumTab) {
    if (!listOpen) return 36;
    if (albumTab)
        return std::min(std::max(contentWidth - 360, 380.0), std::min(std::max(0.46 * contentWidth, 420.0), 660.0));
    return std::min(std::max(0.3 * contentWidth, 250.0), 340.0);
}

MediaDeckView::MediaDeckView(MediaDeck& deck, QWidget* parent)
    : QWidget(parent), deck_(deck), library_(deck.library) {
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor::fromRgbF(0.09, 0.09, 0.09));
    dark.setColor(QPalette::Base, QColor::fromRgbF(0.12, 0.12, 0.12));
    dark.setColor(QPalette::Text, QColor(235, 235, 235));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    setPalette(dark);
    setFocusPolicy(Qt::StrongFocus);

    list_ = new QListWidget(this);
    list_->setObjectName("mediaPlaylist");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->viewport()->installEventFilter(new SecondaryClickFilter(list_));
    list_->setUniformItemSizes(true);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { playClickedRow(list_->row(item)); });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (refreshing_ || row < 0) return;
        if (row == library_.index() && !library_.adhoc) return;
        library_.select(row);
    });
    connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) { showListMenu(at); });

    preview_ = new MediaSurfaceView(library_.preview, this);
    preview_->setObjectName("mediaPreview");

    hideListButton_ = symbolButton("chevron.left");
    showListButton_ = symbolButton("sidebar.left");
    for (QToolButton* b : {hideListButton_, showListButton_}) {
        b->setParent(this);
        connect(b, &QToolButton::clicked, this, [this] { togglePlaylist(); });
    }
    openButton_ = listButton("folder", this);
    addButton_ = listButton("plus", this);
    removeButton_ = listButton("minus", this);
    clearButton_ = listButton("trash", this);
    dicomButton_ = listButton("cross.case", this);
    dicomButton_->setObjectName("mediaDicomButton");
    connect(openButton_, &QPushButton::clicked, this, [this] { openNew(); });
    connect(addButton_, &QPushButton::clicked, this, [this] { addMore(); });
    connect(removeButton_, &QPushButton::clicked, this, [this] { removeItem(); });
    connect(clearButton_, &QPushButton::clicked, this, [this] { library_.clearList(); });
    connect(dicomButton_, &QPushButton::clicked, this, [this] { addDicom(); });

    transport_ = new QWidget(this);
    backButton_ = symbolButton("backward.end.fill");
    playButton_ = symbolButton("play.fill");
    forwardButton_ = symbolButton("forward.end.fill");
    rewindButton_ = symbolButton("gobackward.10");
    skipButton_ = symbolButton("goforward.10");
    playButton_->setObjectName("mediaPlay");
    for (QToolButton* b : {backButton_, playButton_, forwardButton_, rewindButton_, skipButton_}) {
        b->setParent(transport_);
        b->setIconSize(QSize(20, 20));
    }
    connect(backButton_, &QToolButton::clicked, this, [this] { goBack(); });
    connect(playButton_, &QToolButton::clicked, this, [this] { togglePlay(); });
    connect(forwardButton_, &QToolButton::clicked, this, [this] { goForward(); });
    connect(rewindButton_, &QToolButton::clicked, this, [this] { backTen(); });
    connect(skipButton_, &QToolButton::clicked, this, [this] { forwardTen(); });

    dicomBar_ = new DicomBar(this);
    dicomBar_->hide();
    library_.onDicomState = [this, alive = lifetime_.token()] {
        if (alive) dicomStateChanged();
    };
    // Pointer and wheel over a DICOM frame go to its player; nothing while none is loaded.
    previewLinks_ += preview_->onScroll.connect([this](double amount, bool precise) {
        if (auto player = dicomPlayer()) player->scroll(amount, precise);
    });
    previewLinks_ += preview_->onPointer.connect([this](const DicomPointerEvent& event) {
        if (auto player = dicomPlayer()) player->pointer(event);
    });

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, 10000);
    connect(slider_, &QSlider::sliderPressed, this, [this] { library_.scrubbing = true; });
    connect(slider_, &QSlider::sliderReleased, this, [this] { library_.endScrub(slider_->value() / 10000.0); });
    // The picture follows the slider while it is dragged (seeks of a movie coalesce in its player).
    connect(slider_, &QSlider::sliderMoved, this, [this](int value) {
        library_.scrubbing = true;
        library_.endScrub(value / 10000.0);
    });
    connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
        // Page steps and keys move the slider without a press: seek at once.
        if (action != QAbstractSlider::SliderMove && !slider_->isSliderDown())
            DispatchQueue::main().async([this, alive = lifetime_.token()] {
                if (alive) library_.endScrub(slider_->value() / 10000.0);
            });
    });
    volume_ = new QSlider(Qt::Horizontal, this);
    volume_->setRange(0, 100);
    volume_->setValue(100);
    connect(volume_, &QSlider::valueChanged, this, [this](int v) { volumeChanged(v); });

    speed_ = new QComboBox(this);
    for (const char* label : {"0.5×", "0.75×", "1×", "1.25×", "1.5×", "2×"}) speed_->addItem(QString::fromUtf8(label));
    speed_->setCurrentIndex(2);
    connect(speed_, &QComboBox::activated, this, [this](int i) { speedChanged(i); });
    loop_ = new QComboBox(this);
    loop_->addItems({text("media.loop.off"), text("media.loop.one")});
    connect(loop_, &QComboBox::activated, this, [this](int i) { loopChanged(i); });
    if (mediaLoopFromRawValue(static_cast<int>(UserDefaults::standard().integer(kLoopKey))) == MediaLoop::one) {
        loop_->setCurrentIndex(1);
        library_.setLoop(MediaLoop::one);
    }
    fit_ = new QComboBox(this);
    fit_->addItems({text("media.fit"), text("media.fill")});
    connect(fit_, &QComboBox::activated, this, [this](int i) { fitChanged(i); });
    shapeControl_ = SourceShapeControl::control(this);
    connect(shapeControl_->group(), &QButtonGroup::idClicked, this, [this](int id) { shapeChanged(id); });
    rotateLeft_ = symbolButton("rotate.left");
    rotateRight_ = symbolButton("rotate.right");
    rotateReset_ = symbolButton("arrow.counterclockwise");
    connect(rotateLeft_, &QToolButton::clicked, this, [this] { library_.rotate(-90); });
    connect(rotateRight_, &QToolButton::clicked, this, [this] { library_.rotate(90); });
    connect(rotateReset_, &QToolButton::clicked, this, [this] {
        const auto item = library_.current();
        if (rotatable(item) && library_.rotation() != 0) library_.setRotation(0, *item);
    });

    elapsedLabel_ = new QLabel("0:00", this);
    durationLabel_ = new QLabel("0:00", this);
    durationLabel_->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    titleLabel_ = new QLabel(this);
    titleLabel_->setObjectName("mediaTitle");
    titleLabel_->setFont(uiFont(13, QFont::DemiBold));
    titleLabel_->setTextFormat(Qt::PlainText);
    volumeCaption_ = new QLabel(this);
    volumeCaption_->setFont(uiFont(12, QFont::Medium));

    options_ = new QWidget(this);
    for (QWidget* w : std::initializer_list<QWidget*> {volumeCaption_, volume_, rotateLeft_, rotateRight_, rotateReset_,
                                                       speed_, loop_, fit_, shapeControl_})
        w->setParent(options_);
    for (QComboBox* menu : {speed_, loop_, fit_}) menu->setFont(uiFont(12));

    // The area sent to the camera.
    frameZoom_ = std::make_unique<FrameZoom>("korvessa.media.crop", true);
    frameZoom_->overlay().setFillsBounds(false);
    zoomLinks_ += frameZoom_->onChange.connect([this](const Rect& crop) {
        if (!CameraFraming::matches(crop, deck_.crop())) deck_.setCrop(crop);
        library_.stage.outputCrop = crop;
    });
    zoomLinks_ += frameZoom_->watchLook([this](const Rect& look) {
        library_.preview.outputCrop = look;
        preview_->update();
    });
    library_.stage.outputCrop = frameZoom_->crop();
    frameOut_ = symbolButton("minus.magnifyingglass");
    frameIn_ = symbolButton("plus.magnifyingglass");
    frameReset_ = symbolButton("arrow.counterclockwise");
    for (QToolButton* b : {frameOut_, frameIn_, frameReset_}) b->setParent(this);
    connect(frameOut_, &QToolButton::clicked, this, [this] {
        deck_.zoomOut();
        applyFrameZoom();
    });
    connect(frameIn_, &QToolButton::clicked, this, [this] {
        deck_.zoomIn();
        applyFrameZoom();
    });
    connect(frameReset_, &QToolButton::clicked, this, [this] {
        deck_.resetCrop();
        applyFrameZoom();
    });
    library_.preview.onAspect = [this](double aspect) {
        if (!library_.fills) frameZoom_->overlay().setAspect(aspect);
        // A movie's size is known only once it loaded: match the shape again then.
        lastShapeURL_.reset();
    };

    library_.onChange = [this, alive = lifetime_.token()] {
        if (!alive) return;
        if (unseen()) stale_ = true;
        else refresh();
    };
    library_.onOpened = [this, alive = lifetime_.token()](const std::optional<Error>& refused) {
        if (!alive) return;
        refused_.reset();
        // Said on its own, naming the file, until another item is shown.
        if (refused)
            refused_ = L10n::t("media.refused", std::filesystem::path(refused->detail).filename().string(),
                               L10n::errorText(refused->code));
        refusedOver_ = currentKey();
        refresh();
    };
    const auto stored = UserDefaults::standard().object(kListOpenKey);
    listOpen_ = !(stored && stored->is_boolean()) || stored->get<bool>();

    // The left column's two tabs: the playlist and the album.
    panelTabs_ = new AlbumSegments(2, this);
    albumLinks_ += panelTabs_->onChange.connect([this] { setAlbumTab(panelTabs_->selected() == 1); });
    const auto storedTab = UserDefaults::standard().object(kPanelTabKey);
    albumTab_ = storedTab && storedTab->is_boolean() && storedTab->get<bool>();
    panelTabs_->setSelected(albumTab_ ? 1 : 0);
    album_ = new AlbumView(this);
    album_->hide();
    albumLinks_ += album_->onShow.connect([this](const MediaItem& item, bool autoplay) {
        library_.adhoc = item;
        library_.showCurrent(autoplay);
    });
    albumLinks_ += album_->onQueue.connect([this](const std::vector<MediaItem>& items) { library_.enqueue(items); });
    albumLinks_ += album_->onReveal.connect([](const std::vector<std::string>& paths) { FileReveal::show(paths); });

    applyLanguage();
    refresh();
}

MediaDeckView::~MediaDeckView() {
    library_.onChange = nullptr;
    library_.onOpened = nullptr;
    library_.onDicomState = nullptr;
    library_.preview.onAspect = nullptr;
}

std::vector<std::string> MediaDeckView::chooseFiles(bool dicom, bool replacing) {
    if (chooser_) return chooser_->choose(dicom, replacing);
    const QString start = StartFolders::orElse(UserDefaults::standard().string(kLastFolderKey), StartFolders::Kind::videos);
    return choosePaths(window(), PathChoice::filesAndFolders,
                       dicom ? text("media.dicom.pick") : text(replacing ? "media.open.replace" : "media.open.add"),
                       dicom ? text("media.dicom.open") : QString(), start);
}

std::shared_ptr<DicomPlayer> MediaDeckView::dicomPlayer() const { return MediaDicom::playerOf(library_.dicom()); }

void MediaDeckView::applyFrameZoom() { frameZoom_->update(deck_.crop()); }

// ---- actions ----

void MediaDeckView::togglePlay() {
    if (library_.playing())
        library_.pause();
    else
        library_.play();
}

void MediaDeckView::goBack() { library_.previous(); }
void MediaDeckView::goForward() { library_.next(); }

void MediaDeckView::backTen() {
    if (auto player = dicomPlayer())
        player->step(-10);
    else
        library_.seekBy(-10);
}

void MediaDeckView::forwardTen() {
    if (auto player = dicomPlayer())
        player->step(10);
    else
        library_.seekBy(10);
}

void MediaDeckView::speedChanged(int index) {
    library_.rate = static_cast<float>(index >= 0 && index < 6 ? kRates[index] : 1.0);
    library_.applySpeed();
}

void MediaDeckView::loopChanged(int index) {
    library_.setLoop(index == 1 ? MediaLoop::one : MediaLoop::off);
    UserDefaults::standard().set(kLoopKey, static_cast<int>(library_.loop()));
}

std::string MediaDeckView::currentKey() const {
    const auto item = library_.current();
    return item ? item->url + "#" + item->seriesUID.value_or("") : std::string();
}

void MediaDeckView::fitChanged(int index) {
    const bool fills = index == 1;
    library_.fills = fills;
    library_.stage.fills = fills;
    library_.preview.fills = fills;
    frameZoom_->overlay().setFillsBounds(fills);
    if (!fills) frameZoom_->overlay().setAspect(library_.preview.contentAspect());
    if (library_.stage.onChange) library_.stage.onChange();
    preview_->update();
}

void MediaDeckView::shapeChanged(int segment) {
    if (segment < 0 || segment > 2) return;
    shapeControl_->setSelectedSegment(segment);
    deck_.chooseShape(segment);
    applyFrameZoom();
}

void MediaDeckView::volumeChanged(int value) {
    const float v = std::clamp(value / 100.0f, 0.0f, 1.0f);
    library_.setPlayerVolume(v);
    library_.setTapVolume(v);
}

void MediaDeckView::togglePlaylist() {
    listOpen_ = !listOpen_;
    UserDefaults::standard().set(kListOpenKey, listOpen_);
    layoutParts();
}

void MediaDeckView::rememberFolder(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    std::error_code ec;
    const std::filesystem::path first(paths.front());
    const std::filesystem::path folder =
        paths.size() == 1 && std::filesystem::is_directory(first, ec) ? first : first.parent_path();
    UserDefaults::standard().set(kLastFolderKey, folder.string());
}

void MediaDeckView::openNew() {
    const auto paths = chooseFiles(false, true);
    if (paths.empty()) return;
    rememberFolder(paths);
    library_.open(paths, true, false);
}

void MediaDeckView::addMore() {
    const auto paths = chooseFiles(false, false);
    if (paths.empty()) return;
    rememberFolder(paths);
    library_.open(paths, false, false);
}

void MediaDeckView::addDicom() {
    const auto paths = chooseFiles(true, false);
    if (paths.empty()) return;
    rememberFolder(paths);
    library_.openDicom(paths, [this, alive = lifetime_.token()](int count, bool unreadable) {
        if (!alive) return;
        // Kept like a refused file's reason: the next refresh would wipe a title set once.
        refused_.reset();
        // A file the reader could not read at all is not "no series".
        if (count == 0) refused_ = unreadable ? L10n::errorText("media.dicomUnreadable") : L10n::t("media.dicom.none");
        refusedOver_ = currentKey();
        refresh();
    });
}

void MediaDeckView::removeItem() { library_.removeCurrent(); }

void MediaDeckView::playClickedRow(int row) {
    if (row < 0 || row >= static_cast<int>(library_.items().size())) return;
    const MediaItem& item = library_.items()[static_cast<std::size_t>(row)];
    const bool plays = item.kind == MediaKind::picture || item.kind == MediaKind::dicom ||
                       (item.kind == MediaKind::video && !item.isBrowserOnly());
    if (plays)
        library_.playFromStart(row);
    else
        library_.select(row);
}

void MediaDeckView::revealRow(int row) {
    if (row < 0 || row >= static_cast<int>(library_.items().size())) return;
    const MediaItem& item = library_.items()[static_cast<std::size_t>(row)];
    if (item.isFile()) FileReveal::show(item.url);
}

void MediaDeckView::showListMenu(const QPoint& at) {
    QMenu menu(this);
    QListWidgetItem* clicked = list_->itemAt(at);
    const int row = clicked ? list_->row(clicked) : -1;
    const int count = static_cast<int>(library_.items().size());
    if (row >= 0 && row < count) {
        menu.addAction(text("media.list.remove"), this, [this, row] { library_.remove(row); });
        if (library_.items()[static_cast<std::size_t>(row)].isFile())
            menu.addAction(text("album.menu.reveal"), this, [this, row] { revealRow(row); });
        menu.addSeparator();
    }
    if (count > 0) menu.addAction(text("media.list.clear"), this, [this] { library_.clearList(); });
    if (!menu.isEmpty()) menu.exec(list_->viewport()->mapToGlobal(at));
}

// ---- refresh ----

void MediaDeckView::refresh() {
    const auto item = library_.current();
    const bool rotates = rotatable(item);
    for (QToolButton* b : {rotateLeft_, rotateRight_, rotateReset_}) b->setEnabled(rotates);
    const bool playing = library_.playing();
    if (playing != playButton_->property("playing").toBool() || playButton_->icon().isNull()) {
        playButton_->setIcon(panelIcon(playing ? "pause.fill" : "play.fill"));
        playButton_->setProperty("playing", playing);
    }
    playButton_->setToolTip(text(playing ? "media.pause" : "media.play"));

    const double duration = library_.duration();
    slider_->setEnabled(item.has_value() && duration > 0);
    if (!slider_->isSliderDown()) slider_->setValue(static_cast<int>(std::lround(library_.fraction() * 10000)));
    elapsedLabel_->setText(QString::fromStdString(clockText(library_.elapsed())));
    durationLabel_->setText(QString::fromStdString(clockText(duration)));

    const auto player = dicomPlayer();
    if (item && item->kind == MediaKind::dicom) {
        dicomBar_->bind(player);
        dicomBar_->setVisible(player != nullptr);
        if (player) dicomStateChanged();
    } else {
        dicomBar_->bind(nullptr);
        dicomBar_->hide();
    }

    if (refused_ && currentKey() != refusedOver_) refused_.reset();
    if (!item) {
        lastShapeURL_.reset();
        titleLabel_->setText(refused_ ? QString::fromStdString(*refused_) : text("media.title.empty"));
        titleLabel_->setToolTip(refused_ ? titleLabel_->text() : QString());
        elapsedLabel_->setText("0:00");
        durationLabel_->setText("0:00");
    } else {
        const std::string dot = "  \u00b7  ";
        std::string title = item->title() + dot + L10n::t(mediaKindTextKey(item->kind)) + dot;
        if (library_.adhoc)
            title += L10n::t("album.preview");
        else
            title += std::to_string(library_.index() + 1) + "/" + std::to_string(library_.items().size());
        if (item->kind == MediaKind::dicom) {
            if (library_.dicomLoading())
                title = item->title() + dot + L10n::t("media.dicom.loading");
            else if (library_.dicomFailure())
                title = item->title() + dot + *library_.dicomFailure();
        }
        if (refused_) title = *refused_;
        titleLabel_->setText(QString::fromStdString(title));
        titleLabel_->setToolTip(titleLabel_->text());
        const std::string key = item->url + "#" + item->seriesUID.value_or("") + (player ? "*" : "");
        if (key != lastShapeURL_) {
            lastShapeURL_ = key;
            const double aspect = library_.preview.contentAspect() > 0.05 ? library_.preview.contentAspect() : 16.0 / 9.0;
            shapeControl_->setSelectedSegment(static_cast<int>(SourceShapes::nearest(aspect)));
        }
    }
    addButton_->setToolTip(text("media.list.add"));

    refreshing_ = true;
    const auto& items = library_.items();
    if (list_->count() != static_cast<int>(items.size())) {
        list_->clear();
        for (std::size_t i = 0; i < items.size(); ++i) list_->addItem(QString());
    }
    const int current = library_.adhoc ? -1 : library_.index();
    for (std::size_t i = 0; i < items.size(); ++i) {
        QListWidgetItem* row = list_->item(static_cast<int>(i));
        const QString label = QString::fromStdString(L10n::t(mediaKindTextKey(items[i].kind)) + "  \u00b7  " + items[i].title());
        if (row->text() != label) row->setText(label);
        const bool isCurrent = static_cast<int>(i) == current;
        row->setFont(uiFont(13, isCurrent ? QFont::DemiBold : QFont::Normal));
        row->setForeground(isCurrent ? palette().color(QPalette::WindowText) : palette().color(QPalette::PlaceholderText));
    }
    if (library_.adhoc) {
        // No row stays current either: a click on the row the list was at must still choose it.
        list_->setCurrentRow(-1);
        list_->clearSelection();
    } else if (current >= 0 && current < list_->count() && list_->currentRow() != current) {
        list_->setCurrentRow(current);
    }
    refreshing_ = false;
    layoutParts();
}

void MediaDeckView::dicomStateChanged() {
    const auto item = library_.current();
    const auto player = dicomPlayer();
    if (!item || item->kind != MediaKind::dicom || !player) return;
    elapsedLabel_->setText(QString::fromStdString(L10n::ungrouped(AppLanguage::current(), static_cast<double>(player->wantedFrame() + 1))));
    durationLabel_->setText(QString::fromStdString(L10n::ungrouped(AppLanguage::current(), static_cast<double>(player->info().frames))));
    slider_->setEnabled(player->info().frames > 1);
    if (!slider_->isSliderDown()) slider_->setValue(static_cast<int>(std::lround(library_.fraction() * 10000)));
    dicomBar_->update();
    Qt::CursorShape cursor = Qt::ArrowCursor;
    switch (player->tool()) {
    case DicomTool::pan: cursor = Qt::OpenHandCursor; break;
    case DicomTool::length:
    case DicomTool::angle:
    case DicomTool::ellipse:
    case DicomTool::rect:
    case DicomTool::probe:
    case DicomTool::arrow:
    case DicomTool::text: cursor = Qt::CrossCursor; break;
    default: break;
    }
    preview_->setPointerCursor(cursor);
}

void MediaDeckView::applyLanguage() {
    SourceShapeControl::refreshTitles(*shapeControl_);
    shapeControl_->setToolTip(text("shape.tip.media"));
    hideListButton_->setToolTip(text("media.playlist.hide"));
    showListButton_->setToolTip(text("media.playlist.show"));
    openButton_->setToolTip(text("media.list.replace"));
    addButton_->setToolTip(text("media.list.add"));
    dicomButton_->setText(text("media.dicom.title"));
    dicomButton_->setToolTip(text("media.dicom.tip"));
    removeButton_->setToolTip(text("media.list.removeCurrent"));
    clearButton_->setToolTip(text("media.list.clear"));
    rotateLeft_->setToolTip(text("media.rotate.left"));
    rotateRight_->setToolTip(text("media.rotate.right"));
    rotateReset_->setToolTip(text("media.rotate.reset"));
    backButton_->setToolTip(text("media.previous"));
    forwardButton_->setToolTip(text("media.next"));
    rewindButton_->setToolTip(text("media.back10"));
    skipButton_->setToolTip(text("media.forward10"));
    frameOut_->setToolTip(text("media.frame.out"));
    frameIn_->setToolTip(text("media.frame.in"));
    frameReset_->setToolTip(text("media.frame.reset"));
    volumeCaption_->setText(text("media.volume"));
    speed_->setToolTip(text("media.speed"));
    speed_->setAccessibleName(text("media.speed"));
    loop_->setToolTip(text("media.loop"));
    loop_->setItemText(0, text("media.loop.off"));
    loop_->setItemText(1, text("media.loop.one"));
    fit_->setToolTip(text("media.fit"));
    fit_->setItemText(0, text("media.fit"));
    fit_->setItemText(1, text("media.fill"));
    dicomBar_->applyLanguage();
    applyPanelTabTitles();
    refresh();
}

void MediaDeckView::applyPanelTabTitles() {
    if (panelTabsWide_) panelTabs_->setTitles({" " + text("media.playlist"), " " + text("album.title")});
    else panelTabs_->setTitles({QString(QChar(0x2630)), QString(QChar(0x25A3))});
    panelTabs_->setToolTip(text("media.playlist") + " / " + text("album.tip"));
}

void MediaDeckView::setAlbumTab(bool on) {
    albumTab_ = on;
    panelTabs_->setSelected(on ? 1 : 0);
    UserDefaults::standard().set(kPanelTabKey, on);
    layoutParts();  // opens the album when the column shows it
    if (on && album_->isHidden()) album_->open();
    else if (!on) album_->hide();
}

void MediaDeckView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (std::exchange(stale_, false)) refresh();
    if (albumTab_ && listOpen_ && album_->isHidden())
        QTimer::singleShot(0, this, [this] {
            if (albumTab_ && listOpen_ && album_->isHidden()) album_->open();
        });
}

bool MediaDeckView::unseen() const {
    const QWidget* top = window();
    return top->isMinimized() || (top->isVisible() && !isVisible());
}

// ---- layout ----

void MediaDeckView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

void MediaDeckView::layoutParts() {
    const double W = width(), H = height();
    const Rect options {16, 16, W - 32, 32};
    place(options_, options, H);
    const Rect bar {16, options.maxY() + 4, W - 32, 68};
    place(dicomBar_, bar, H);
    const double bottom = (dicomBar_->isVisibleTo(this) ? bar.maxY() : options.maxY()) + 12;
    const Rect A {16, bottom, W - 32, std::max(80.0, H - 16 - bottom)};
    const double F = listWidth(A.width, listOpen_, albumTab_);
    const bool hasItems = !library_.items().empty();
    const bool playlistShown = listOpen_ && !albumTab_;

    panelTabs_->setVisible(listOpen_);
    hideListButton_->setVisible(listOpen_);
    showListButton_->setVisible(!listOpen_);
    for (QWidget* w : std::initializer_list<QWidget*> {list_, openButton_, addButton_, dicomButton_, removeButton_})
        w->setVisible(playlistShown);
    clearButton_->setVisible(playlistShown && hasItems);
    if (!listOpen_) album_->hide();
    if (listOpen_) {
        const double top = A.maxY() - 26;
        const double M = albumTab_ ? std::min(F - 44, 240.0) : F - 152;
        if ((M >= 160) != panelTabsWide_) {
            panelTabsWide_ = M >= 160;
            applyPanelTabTitles();
        }
        place(panelTabs_, {16, top, std::clamp(M, 56.0, 240.0), 24}, H);
        place(hideListButton_, {albumTab_ ? 16 + F - 28 : 16 + F - 142, top, 26, 24}, H);
        int k = 0;
        for (QWidget* b : std::initializer_list<QWidget*> {openButton_, addButton_, removeButton_, clearButton_})
            place(b, {16 + F - 112 + 28.0 * k++, top, 26, 24}, H);
        const Rect L {16, A.minY(), F, std::max(40.0, A.height - 32)};
        place(dicomButton_, {16, L.maxY() - 26, std::min(F, 168.0), 26}, H);
        const Rect column {16, A.minY(), F, std::max(40.0, dicomButton_->isVisibleTo(this) ? L.height - 32 : L.height)};
        place(list_, column, H);
        place(album_, column, H);
        if (albumTab_ && album_->isHidden() && isVisible()) album_->open();
        else if (!albumTab_) album_->hide();
    } else {
        place(showListButton_, {20, A.maxY() - 32, 28, 28}, H);
    }

    const double px = listOpen_ ? 16 + F + 16 : 16 + F + 8;
    const double pw = std::max(40.0, A.maxX() - px);
    const double ph = std::max(48.0, A.height - 98);
    const Rect P {px, A.maxY() - ph, pw, ph};
    place(preview_, P, H);
    preview_->show();
    frameZoom_->attach(preview_);
    frameZoom_->overlay().setFillsBounds(library_.fills);
    if (!library_.fills) frameZoom_->overlay().setAspect(library_.preview.contentAspect());

    const Rect title {P.x, P.minY() - 28, std::max(40.0, P.width - 92), 20};
    place(titleLabel_, title, H);
    int k = 0;
    for (QToolButton* b : {frameOut_, frameIn_, frameReset_}) place(b, {P.x + P.width - 92 + 28.0 * k++, title.minY(), 26, 20}, H);
    const double y = title.minY() - 26;
    place(elapsedLabel_, {P.x, y, 48, 24}, H);
    place(durationLabel_, {P.x + P.width - 48, y, 48, 24}, H);
    place(slider_, {P.x + 52, y, std::max(40.0, P.width - 104), 24}, H);
    const Rect transport {P.x, y - 40, P.width, 36};
    place(transport_, transport, H);
    const double x0 = std::max(0.0, (transport.width - 212) / 2);
    k = 0;
    for (QToolButton* b : {backButton_, playButton_, forwardButton_, rewindButton_, skipButton_})
        place(b, {x0 + 44.0 * k++, 0, 36, transport.height}, transport.height);

    // The options strip.
    const double h = options.height, V = options.width;
    // The caption is as wide as its word needs in the language shown (at least 52); the rest
    // of the strip moves along by what it takes more.
    const double caption = std::max(52.0, double(volumeCaption_->fontMetrics().horizontalAdvance(volumeCaption_->text()) + 2));
    const double d = caption - 52;
    place(volumeCaption_, {0, 6, caption, 20}, h);
    place(volume_, {56 + d, 4, 90, 24}, h);
    k = 0;
    for (QToolButton* b : {rotateLeft_, rotateRight_, rotateReset_}) place(b, {152 + d + 34.0 * k++, 2, 30, h - 2}, h);
    // The shape switch is as wide as its longest labels need (at least 168); the menus share the rest.
    const double shapeWidth = std::max(168.0, double(shapeControl_->sizeHint().width()));
    const double w = (std::max(216.0, V - 260 - d - shapeWidth) - 16) / 3;
    k = 0;
    for (QComboBox* menu : {speed_, loop_, fit_}) place(menu, {252 + d + (w + 8) * k++, 0, w, h}, h);
    place(shapeControl_, {std::max(252 + d + 3 * (w + 8), V - shapeWidth), 2, shapeWidth, h - 2}, h);
}

// ---- keys ----

void MediaDeckView::keyPressEvent(QKeyEvent* event) {
    if (!handleKey(event)) QWidget::keyPressEvent(event);
}

bool MediaDeckView::handleKey(QKeyEvent* event) {
    QWidget* focus = QApplication::focusWidget();
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
        qobject_cast<QAbstractSpinBox*>(focus))
        return false;
    const auto item = library_.current();
    const auto player = dicomPlayer();
    if (player && item && item->kind == MediaKind::dicom && handleDicomKey(event, *player)) return true;
    switch (event->key()) {
    case Qt::Key_Right:
        if (player)
            player->step(1);
        else
            library_.seekBy(5);
        return true;
    case Qt::Key_Left:
        if (player)
            player->step(-1);
        else
            library_.seekBy(-5);
        return true;
    case Qt::Key_Space:
        togglePlay();
        return true;
    default: return false;
    }
}

bool MediaDeckView::handleDicomKey(QKeyEvent* event, DicomPlayer& player) {
    const Qt::KeyboardModifiers held = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held) {
        if (held == Qt::ControlModifier && event->key() == Qt::Key_Z) {
            player.undo();
            return true;
        }
        return false;
    }
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (!player.hasSelection()) return false;
        player.deleteSelected();
        return true;
    case Qt::Key_Escape:
        if (player.cancelDrawing()) return true;
        if (player.tool() != DicomTool::window && !player.info().color) {
            dicomBar_->pick(DicomTool::window);
            dicomStateChanged();
            return true;
        }
        return false;
    case Qt::Key_Down: player.step(1); return true;
    case Qt::Key_Up: player.step(-1); return true;
    default: break;
    }
    static const std::pair<int, DicomTool> letters[] = {
        {Qt::Key_W, DicomTool::window}, {Qt::Key_P, DicomTool::pan},     {Qt::Key_Z, DicomTool::zoom},
        {Qt::Key_S, DicomTool::stack},  {Qt::Key_V, DicomTool::select},  {Qt::Key_L, DicomTool::length},
        {Qt::Key_A, DicomTool::angle},  {Qt::Key_E, DicomTool::ellipse}, {Qt::Key_R, DicomTool::rect},
        {Qt::Key_I, DicomTool::probe},  {Qt::Key_H, DicomTool::arrow},   {Qt::Key_T, DicomTool::text}};
    for (const auto& [key, tool] : letters)
        if (event->key() == key) {
            dicomBar_->pick(tool);
            dicomStateChanged();
            return true;
        }
    return false;
}

} // namespace korvessa
