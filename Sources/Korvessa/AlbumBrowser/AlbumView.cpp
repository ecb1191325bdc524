#include "Korvessa/AlbumBrowser/AlbumView.hpp"
#include "Korvessa/StudioKit/StartFolders.hpp"

#include "Korvessa/AlbumBrowser/AlbumCalendar.hpp"
#include "Korvessa/AlbumBrowser/PathChooser.hpp"
#include "KorvessaCore/Album/AlbumThumbs.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/FileURL.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <utility>

namespace korvessa {

namespace {

QString viewText(const char* key) { return QString::fromStdString(L10n::t(key)); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

std::string languageCode() { return std::string(AppLanguage::current().rawValue()); }

QLocale viewLocale() { return QLocale(qs(languageCode())); }

QFont viewFont(double px, QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setPixelSize(std::max(1, int(std::lround(px))));
    font.setWeight(weight);
    return font;
}

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string parentFolder(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

bool inFolder(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

QIcon themed(const char* name) { return QIcon::fromTheme(QString::fromLatin1(name)); }

void place(QWidget* w, const double (&f)[4], double H) {
    w->setGeometry(QRectF(f[0], H - f[1] - f[3], f[2], f[3]).toAlignedRect());
}

QString initialCapital(const QString& name, const QLocale& locale) {
    return name.isEmpty() ? name : locale.toUpper(name.left(1)) + name.mid(1);
}

QDate dateOf(double seconds) { return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(seconds))).date(); }

std::optional<double> startOf(QDate date) { return albumLocalTime(date.year(), date.month(), date.day()); }

} // namespace

// ---- segments ----

AlbumSegments::AlbumSegments(int count, QWidget* parent) : QWidget(parent) {
    for (int i = 0; i < count; ++i) {
        auto* button = new QPushButton(this);
        button->setCheckable(true);
        button->setFont(viewFont(12));
        // The chosen segment stands out in the accent colour, as the shape control's does.
        button->setStyleSheet(QStringLiteral("QPushButton:checked { background-color: palette(highlight); color: palette(highlighted-text);"
                                             " border: none; border-radius: 4px; }"));
        connect(button, &QPushButton::clicked, this, [this, i] { choose(i); });
        buttons_.push_back(button);
    }
    setSelected(0);
}

void AlbumSegments::setSelected(int index) {
    selected_ = index;
    for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setChecked(static_cast<int>(i) == index);
}

void AlbumSegments::choose(int index) {
    setSelected(index);
    onChange();
}

void AlbumSegments::setTitles(const std::vector<QString>& titles) {
    for (std::size_t i = 0; i < buttons_.size() && i < titles.size(); ++i) buttons_[i]->setText(titles[i]);
}

QString AlbumSegments::title(int index) const {
    return index >= 0 && index < static_cast<int>(buttons_.size()) ? buttons_[static_cast<std::size_t>(index)]->text() : QString();
}

void AlbumSegments::resizeEvent(QResizeEvent*) {
    const int n = static_cast<int>(buttons_.size());
    for (int i = 0; i < n; ++i) buttons_[static_cast<std::size_t>(i)]->setGeometry(width() * i / n, 0, width() * (i + 1) / n - width() * i / n, height());
}

// ---- construction ----

class AlbumView::SystemDesktop final : public Desktop {
public:
    explicit SystemDesktop(AlbumView& view) : view_(view) {}
    std::vector<std::string> chooseFolders(bool exclude) override {
        const std::vector<std::string>& roots = view_.index_.roots();
        return choosePaths(view_.window(), PathChoice::folders, exclude ? viewText("album.folders.exclude") : viewText("album.empty.body"),
                           exclude ? viewText("album.folders.exclude.prompt") : viewText("album.folders.add.prompt"),
                           exclude && !roots.empty() ? qs(roots.front()) : StartFolders::of(StartFolders::Kind::pictures));
    }
    bool confirmClearHistory() override {
        const QString title = viewText("album.history.clear.title");
        QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::NoButton, view_.window());
        box.setInformativeText(viewText("album.history.clear.body"));
        QPushButton* clear = box.addButton(viewText("album.history.clear"), QMessageBox::DestructiveRole);
        box.addButton(viewText("album.cancel"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == clear;
    }
    void openFile(const std::string& path) override { QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path))); }

private:
    AlbumView& view_;
};

AlbumView::AlbumView(QWidget* parent)
    : AlbumView(AlbumIndex::shared(), AlbumThumbs::shared(), UserDefaults::standard(), parent) {}

AlbumView::AlbumView(AlbumIndex& index, AlbumThumbs& thumbs, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), index_(index), thumbs_(thumbs), defaults_(defaults), systemDesktop_(std::make_unique<SystemDesktop>(*this)),
      desktop_(systemDesktop_.get()) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor::fromRgbF(0.09, 0.09, 0.09));
    setPalette(p);
    loadPreferences();
    buildControls();
    applyTitles();

    const LifetimeGuard::Token alive = lifetime_.token();
    AlbumIndex::Observer observer;
    observer.onChange = [this, alive] {
        if (alive) indexChanged();
    };
    observer.onProgress = [this, alive](AlbumIndex::Progress progress) {
        if (alive) progressed(progress);
    };
    observer.onHistoryChange = [this, alive] {
        if (alive) historyChanged();
    };
    observer_ = index_.addObserver(std::move(observer));
    languageWatch_ = NotificationCenter::defaultCenter().addObserver(AppLanguage::didChangeNotification, nullptr, &DispatchQueue::main(),
                                                                     [this, alive](const Notification&) {
                                                                         if (alive) languageChanged();
                                                                     });
}

AlbumView::~AlbumView() { index_.removeObserver(observer_); }

void AlbumView::setDesktop(Desktop* desktop) { desktop_ = desktop ? desktop : systemDesktop_.get(); }

void AlbumView::loadPreferences() {
    if (const auto sort = albumSortFromRawValue(static_cast<int>(defaults_.integer(kSortKey, -1)))) query_.sort = *sort;
    const auto filter = defaults_.integer(kFilterKey, -1);
    if (filter >= 0 && filter <= 2) query_.filter = *albumFilterFromRawValue(static_cast<int>(filter));
    const double zoom = defaults_.doubleValue(kZoomKey, 0);
    zoom_ = !std::isfinite(zoom) || zoom < 80 ? 120 : std::min(zoom, 300.0);
    historyMode_ = defaults_.boolValue(kHistoryKey, false);
}

void AlbumView::buildControls() {
    modeControl_ = new AlbumSegments(2, this);
    modeControl_->setSelected(historyMode_ ? 1 : 0);
    partLinks_ += modeControl_->onChange.connect([this] { modeChanged(); });
    searchField_ = new QLineEdit(this);
    searchField_->setClearButtonEnabled(true);
    searchField_->setFont(viewFont(13));
    filterControl_ = new AlbumSegments(3, this);
    filterControl_->setSelected(static_cast<int>(query_.filter));
    partLinks_ += filterControl_->onChange.connect([this] { filterChanged(); });
    yearPopup_ = new QComboBox(this);
    sortPopup_ = new QComboBox(this);
    for (QComboBox* popup : {yearPopup_, sortPopup_}) popup->setFont(viewFont(12));
    foldersPopup_ = new QToolButton(this);
    foldersPopup_->setPopupMode(QToolButton::InstantPopup);
    foldersPopup_->setAutoRaise(true);
    calendarButton_ = new QToolButton(this);
    calendarButton_->setAutoRaise(true);
    calendarButton_->setIcon(themed("x-office-calendar"));
    if (calendarButton_->icon().isNull()) calendarButton_->setText(QString(QChar(0x25A6)));
    zoomSlider_ = new QSlider(Qt::Horizontal, this);
    zoomSlider_->setRange(80, 300);
    zoomSlider_->setValue(static_cast<int>(std::lround(zoom_)));
    clearHistoryButton_ = new QPushButton(this);
    clearHistoryButton_->setIcon(themed("user-trash"));
    statusLabel_ = new QLabel(this);
    statusLabel_->setFont(viewFont(11));
    QPalette secondary = statusLabel_->palette();
    secondary.setColor(QPalette::WindowText, QColor(160, 160, 160));
    statusLabel_->setPalette(secondary);
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);  // turning, without an end
    spinner_->setTextVisible(false);
    spinner_->hide();
    emptyLabel_ = new QLabel(this);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setWordWrap(true);
    emptyLabel_->setFont(viewFont(14));
    emptyLabel_->setPalette(secondary);
    emptyButton_ = new QPushButton(this);

    grid_ = new AlbumGrid(thumbs_, this);
    grid_->questions = this;
    partLinks_ += grid_->onActivate.connect([this](const AlbumIndexPath& path) {
        const int i = grid_->flatIndex(path);
        if (i >= 0 && i < static_cast<int>(entries_.size())) showEntry(i, true);
    });
    partLinks_ += grid_->onEscape.connect([this] { escapePressed(); });
    partLinks_ += grid_->onSelect.connect(
        [this](const std::set<AlbumIndexPath>& added, Qt::KeyboardModifiers modifiers) { gridSelected(added, modifiers); });
    grid_->setCellSide(cellSide_, cellSide_ >= 140);

    popover_ = new QWidget(this, Qt::Popup);
    popover_->resize(280, 410);
    calendar_ = new AlbumCalendar(popover_);
    calendar_->setGeometry(0, 0, 280, 410);
    partLinks_ += calendar_->onMonth.connect([this](QDate month) { calendarMonthShown(month); });
    partLinks_ += calendar_->onDay.connect([this](std::optional<QDate> day) { calendarDay(day); });
    partLinks_ += calendar_->onFilterMonth.connect([this] { calendarFilterMonth(); });
    partLinks_ += calendar_->onClear.connect([this] { calendarClear(); });

    searchWork_ = new QTimer(this);
    searchWork_->setSingleShot(true);
    searchWork_->setInterval(120);
    connect(searchWork_, &QTimer::timeout, this, [this] { runSearch(); });
    connect(searchField_, &QLineEdit::textChanged, this, [this] { searchEdited(); });
    connect(yearPopup_, &QComboBox::activated, this, [this] { yearChanged(); });
    connect(sortPopup_, &QComboBox::activated, this, [this] { sortChanged(); });
    connect(calendarButton_, &QToolButton::clicked, this, [this] { toggleCalendar(); });
    connect(zoomSlider_, &QSlider::valueChanged, this, [this] { zoomChanged(); });
    connect(clearHistoryButton_, &QPushButton::clicked, this, [this] { clearHistory(); });
    connect(emptyButton_, &QPushButton::clicked, this, [this] { addFolder(); });
}

void AlbumView::applyTitles() {
    modeControl_->setTitles({viewText("album.tab.album"), viewText("album.tab.history")});
    searchField_->setPlaceholderText(viewText("album.search"));
    filterControl_->setTitles({viewText("album.all"), viewText("album.photos"), viewText("album.videos")});
    sortPopup_->clear();
    for (int raw = 0; raw <= 4; ++raw) sortPopup_->addItem(viewText(albumSortLabelKey(*albumSortFromRawValue(raw))));
    sortPopup_->setCurrentIndex(static_cast<int>(query_.sort));
    calendarButton_->setToolTip(viewText("album.calendar"));
    calendarButton_->setAccessibleName(viewText("album.calendar"));
    zoomSlider_->setToolTip(viewText("album.zoom"));
    clearHistoryButton_->setText(" " + viewText("album.history.clear"));
    emptyButton_->setText(viewText("album.folders.add"));
    rebuildYearMenu();
    rebuildFoldersMenu();
    calendar_->refreshTitles();
    updateModeVisibility();
}

void AlbumView::languageChanged() {
    applyTitles();
    updateStatus();
    updateEmptyState();
    reload();
}

// ---- opening and the index's reports ----

void AlbumView::open() {
    QWidget::show();
    opened_ = true;
    modeControl_->setSelected(historyMode_ ? 1 : 0);
    if (!index_.scanning() && nowSeconds() - index_.lastScan() > kRescanAfter) index_.rescan();
    resetScrollNext_ = true;
    reloadAll();
    if (window()) grid_->setFocus(Qt::OtherFocusReason);
}

void AlbumView::indexChanged() {
    if (isHidden()) return;  // the next open reloads everything
    reload();
    loadDayCounts();
    if (!historyMode_) loadYears();
    loadStats();
    loadFolderTree();
}

void AlbumView::progressed(AlbumIndex::Progress progress) {
    if (progress.scanning) {
        if (progress.files > 0) scanFiles_ = progress.files;
        spinner_->show();
    } else {
        spinner_->hide();
    }
    updateStatus();
}

void AlbumView::historyChanged() {
    if (historyMode_ && !isHidden()) reload();
}

void AlbumView::reload() {
    const int number = ++generation_;
    const bool resetScroll = std::exchange(resetScrollNext_, false);
    const LifetimeGuard::Token alive = lifetime_.token();
    auto answer = [this, alive, number, resetScroll](std::vector<AlbumEntry> entries) {
        if (!alive || number != generation_) return;  // a newer reload overtook this one
        apply(std::move(entries), resetScroll);
    };
    if (historyMode_) index_.history(query_, std::move(answer));
    else index_.fetch(query_, std::move(answer));
}

void AlbumView::reloadAll() {
    reload();
    loadDayCounts();
    if (!historyMode_) loadYears();
    loadStats();
    loadFolderTree();
    newestMonthIfNeeded();
}

void AlbumView::loadStats() {
    index_.stats([this, alive = lifetime_.token()](std::int64_t photos, std::int64_t videos) {
        if (!alive) return;
        photoCount_ = photos;
        videoCount_ = videos;
        updateStatus();
    });
}

// ---- results ----

bool AlbumView::grouped() const { return historyMode_ || query_.sort == AlbumSort::newest || query_.sort == AlbumSort::oldest; }

void AlbumView::apply(std::vector<AlbumEntry> entries, bool resetScroll) {
    std::set<std::string> chosen;
    for (const AlbumIndexPath& p : grid_->selection()) {
        const int i = grid_->flatIndex(p);
        if (i >= 0 && i < static_cast<int>(entries_.size())) chosen.insert(entries_[static_cast<std::size_t>(i)].path);
    }
    const int origin = grid_->scrollOrigin();
    entries_ = std::move(entries);
    buildSections();
    grid_->setContent(entries_, sections_, grouped() ? 38 : 0);
    grid_->setScrollOrigin(resetScroll ? 0 : origin);
    if (!chosen.empty() && chosen.size() < 5000) {
        std::set<AlbumIndexPath> selection;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (chosen.count(entries_[i].path))
                if (const auto p = grid_->pathOf(static_cast<int>(i))) selection.insert(*p);
        grid_->setSelection(std::move(selection));
    }
    updateEmptyState();
    updateStatus();
}

void AlbumView::buildSections() {
    sections_.clear();
    if (entries_.empty()) return;
    if (!grouped()) {
        sections_.push_back({0, 0, static_cast<int>(entries_.size())});
        return;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (sections_.empty() || entries_[i].bucket != sections_.back().bucket)
            sections_.push_back({entries_[i].bucket, static_cast<int>(i), 0});
        ++sections_.back().count;
    }
}

QString AlbumView::sectionTitle(std::int32_t bucket) {
    const std::string code = languageCode();
    if (titlesLanguage_ != code) {
        titles_.clear();
        titlesLanguage_ = code;
    }
    if (!historyMode_)
        if (const auto it = titles_.find(bucket); it != titles_.end()) return it->second;
    if (bucket < 1) return viewText("album.unknownDate");
    const QLocale locale = viewLocale();
    if (historyMode_) {
        const QDate date(bucket / 10000, (bucket / 100) % 100, bucket % 100);
        if (!date.isValid()) return {};
        const QDate today = QDate::currentDate();
        if (date == today) return viewText("album.today");
        if (date == today.addDays(-1)) return viewText("album.yesterday");
        return locale.toString(date, QStringLiteral("dddd d MMMM yyyy"));
    }
    const QDate date(bucket / 100, bucket % 100, 1);
    if (!date.isValid()) return {};
    const QString title = initialCapital(locale.standaloneMonthName(date.month(), QLocale::LongFormat), locale) + " " + QString::number(date.year());
    titles_[bucket] = title;
    return title;
}

QString AlbumView::counted(std::int64_t number) { return viewLocale().toString(static_cast<qlonglong>(number)); }

void AlbumView::updateStatus() {
    const std::int64_t total = photoCount_ + videoCount_;
    std::vector<std::string> parts;
    const auto n = [this](std::int64_t v) { return counted(v).toStdString(); };
    if (historyMode_) {
        parts.push_back(L10n::t(L10n::counted("album.count", static_cast<double>(entries_.size())), n(static_cast<std::int64_t>(entries_.size()))));
    } else if (query_.isFiltering()) {
        parts.push_back(L10n::t(L10n::counted("album.countOf", static_cast<double>(total)), n(static_cast<std::int64_t>(entries_.size())),
                                n(total)));
    } else {
        parts.push_back(L10n::t(L10n::counted("album.count", static_cast<double>(total)), n(total)));
        if (total > 0)
            parts.push_back(L10n::t("album.breakdown", L10n::t(L10n::counted("album.photos", static_cast<double>(photoCount_)), n(photoCount_)),
                                    L10n::t(L10n::counted("album.videos", static_cast<double>(videoCount_)), n(videoCount_))));
    }
    if (index_.scanning()) parts.push_back(L10n::t(L10n::counted("album.indexing", static_cast<double>(scanFiles_)), n(scanFiles_)));
    std::string line;
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? "  \u00B7  " : "") + parts[i];
    statusLine_ = qs(line);
    elideStatus();
}

void AlbumView::elideStatus() {
    // A narrow column cuts the status line at its end, the whole text in the tool tip.
    const int room = std::max(1, statusLabel_->width());
    statusLabel_->setText(statusLabel_->fontMetrics().elidedText(statusLine_, Qt::ElideRight, room));
    statusLabel_->setToolTip(statusLine_);
}

void AlbumView::updateEmptyState() {
    const bool noFolders = index_.roots().empty() && !historyMode_;
    emptyButton_->setVisible(noFolders);
    emptyLabel_->setVisible(entries_.empty());
    grid_->setVisible(!entries_.empty());
    QString message;
    if (noFolders) message = viewText("album.empty") + "\n\n" + viewText("album.empty.body");
    else if (historyMode_) message = viewText("album.history.empty");
    else if (index_.scanning() && entries_.empty())
        message = qs(L10n::t(L10n::counted("album.indexing", static_cast<double>(scanFiles_)), counted(scanFiles_).toStdString()));
    else message = viewText("album.noresults");
    emptyLabel_->setText(message);
    layoutControls();
}

// ---- mode, filter, sort, search, zoom ----

void AlbumView::modeChanged() {
    historyMode_ = modeControl_->selected() == 1;
    defaults_.set(kHistoryKey, historyMode_);
    updateModeVisibility();
    resetScrollNext_ = true;
    reloadAll();
}

void AlbumView::updateModeVisibility() {
    for (QWidget* w : std::initializer_list<QWidget*> {yearPopup_, sortPopup_, foldersPopup_, calendarButton_}) w->setVisible(!historyMode_);
    clearHistoryButton_->setVisible(historyMode_);
    if (historyMode_) popover_->hide();
    layoutControls();
}

void AlbumView::filterChanged() {
    const int segment = filterControl_->selected();
    query_.filter = segment == 2 ? AlbumFilter::videos : segment == 1 ? AlbumFilter::photos : AlbumFilter::all;
    defaults_.set(kFilterKey, static_cast<int>(query_.filter));
    resetScrollNext_ = true;
    reload();
    loadDayCounts();
    if (!historyMode_) loadYears();
}

void AlbumView::sortChanged() {
    query_.sort = albumSortFromRawValue(sortPopup_->currentIndex()).value_or(AlbumSort::newest);
    defaults_.set(kSortKey, static_cast<int>(query_.sort));
    resetScrollNext_ = true;
    reload();
}

void AlbumView::searchEdited() { searchWork_->start(); }

void AlbumView::runSearch() {
    const QString typed = searchField_->text();
    int a = 0, b = static_cast<int>(typed.size());
    while (a < b && (typed[a] == ' ' || typed[a] == '\t')) ++a;
    while (b > a && (typed[b - 1] == ' ' || typed[b - 1] == '\t')) --b;
    query_.search = typed.mid(a, b - a).toStdString();
    resetScrollNext_ = true;
    reload();
    loadDayCounts();
    if (!historyMode_) loadYears();
}

void AlbumView::escapePressed() {
    if (searchField_->text().isEmpty()) return;
    searchField_->blockSignals(true);
    searchField_->clear();
    searchField_->blockSignals(false);
    searchWork_->stop();
    query_.search.clear();
    resetScrollNext_ = true;
    reload();
}

double AlbumView::cellSideFor(double gridWidth, double zoom) {
    const double available = std::max(100.0, gridWidth - 20);
    const int columns = std::max(1, static_cast<int>(std::floor((available + 6) / (zoom + 6))));
    return (available - (columns - 1) * 6) / columns;
}

void AlbumView::zoomChanged() {
    zoom_ = zoomSlider_->value();
    defaults_.set(kZoomKey, zoom_);
    updateCellSide();
}

void AlbumView::updateCellSide() {
    const double side = cellSideFor(grid_->width(), zoom_);
    if (std::abs(side - cellSide_) > 0.5) cellSide_ = side;
    grid_->setCellSide(cellSide_, cellSide_ >= 140);
}

// ---- dates ----

void AlbumView::toggleCalendar() {
    if (popover_->isVisible()) {
        popover_->hide();
        return;
    }
    popover_->move(calendarButton_->mapToGlobal(QPoint(calendarButton_->width() - 280, calendarButton_->height())));
    popover_->show();
    calendar_->selectedDay = query_.day ? std::optional<QDate>(dateOf(*query_.day)) : std::nullopt;
    calendar_->update();
    loadDayCounts();
    if (!historyMode_) loadYears();
    updateCalendarSummary();
}

void AlbumView::loadDayCounts() {
    if (historyMode_ || !popover_->isVisible()) return;
    const QDate asked = calendarMonth_;
    const auto month = albumLocalTime(asked.year(), asked.month(), 1);
    if (!month) return;
    index_.dayCounts(*month, query_, [this, asked, alive = lifetime_.token()](std::map<int, int> counts) {
        if (!alive) return;
        // An answer for a month the operator has left is dropped.
        if (calendarMonth_.year() != asked.year() || calendarMonth_.month() != asked.month()) return;
        calendar_->counts = std::move(counts);
        calendar_->update();
    });
}

void AlbumView::loadYears() {
    index_.years(query_, [this, alive = lifetime_.token()](std::vector<std::pair<int, int>> years) {
        if (!alive) return;
        yearList_ = std::move(years);
        calendar_->years.clear();
        for (const auto& [year, count] : yearList_) calendar_->years.push_back(year);
        calendar_->syncPopups();
        rebuildYearMenu();
    });
}

void AlbumView::rebuildYearMenu() {
    yearPopup_->clear();
    yearPopup_->addItem(viewText("album.year.all"), 0);
    for (const auto& [year, count] : yearList_) yearPopup_->addItem(QString::number(year) + "  (" + counted(count) + ")", year);
    const int found = query_.year ? yearPopup_->findData(*query_.year) : -1;
    yearPopup_->setCurrentIndex(found > 0 ? found : 0);
}

void AlbumView::yearChanged() {
    const int tag = yearPopup_->currentIndex() >= 0 ? yearPopup_->currentData().toInt() : 0;
    query_.day.reset();
    query_.month.reset();
    query_.year = tag == 0 ? std::nullopt : std::optional<int>(tag);
    dateFilterChanged();
}

void AlbumView::calendarMonthShown(QDate month) {
    calendarMonth_ = month;
    loadDayCounts();
}

void AlbumView::calendarDay(std::optional<QDate> day) {
    query_.day = day ? startOf(*day) : std::nullopt;
    if (query_.day) {
        query_.year.reset();
        query_.month.reset();
    }
    dateFilterChanged();
}

void AlbumView::calendarFilterMonth() {
    const int y = calendarMonth_.year(), m = calendarMonth_.month();
    if (query_.year == std::optional<int>(y) && query_.month == std::optional<int>(m)) {
        query_.year.reset();
        query_.month.reset();
    } else {
        query_.year = y;
        query_.month = m;
        query_.day.reset();
    }
    dateFilterChanged();
}

void AlbumView::calendarClear() {
    query_.day.reset();
    query_.year.reset();
    query_.month.reset();
    dateFilterChanged();
}

// A date filter changed: its controls follow and the grid reloads from the top.
void AlbumView::dateFilterChanged() {
    syncDateControls();
    resetScrollNext_ = true;
    reload();
}

void AlbumView::syncDateControls() {
    calendar_->selectedDay = query_.day ? std::optional<QDate>(dateOf(*query_.day)) : std::nullopt;
    calendar_->update();
    const int y = calendarMonth_.year(), m = calendarMonth_.month();
    calendar_->monthFiltered = query_.month && *query_.month == m && query_.year == std::optional<int>(y);
    calendar_->syncFooter();
    if (query_.year && !query_.month && !query_.day && y != *query_.year) {
        // Choosing a year brings the calendar to the same month of that year.
        const QDate moved(*query_.year, m, 1);
        if (moved.isValid()) {
            calendarMonth_ = moved;
            calendar_->month = moved;
            calendar_->syncPopups();
            calendar_->update();
            loadDayCounts();
        }
    }
    rebuildYearMenu();
    updateCalendarSummary();
    QPalette tint = calendarButton_->palette();
    tint.setColor(QPalette::ButtonText, query_.hasDate() ? palette().color(QPalette::Highlight) : QApplication::palette().color(QPalette::ButtonText));
    calendarButton_->setPalette(tint);
    calendarButton_->setAutoRaise(!query_.hasDate());
}

void AlbumView::updateCalendarSummary() {
    calendar_->summary = query_.day ? viewLocale().toString(dateOf(*query_.day), QLocale::LongFormat) : QString();
    calendar_->syncFooter();
}

void AlbumView::newestMonthIfNeeded() {
    index_.newestTaken(query_, [this, alive = lifetime_.token()](std::optional<double> newest) {
        if (!alive || !newest || query_.day || !opened_) return;
        opened_ = false;
        calendarMonth_ = dateOf(*newest);
        calendar_->month = calendarMonth_;
        calendar_->syncPopups();
        calendar_->update();
        loadDayCounts();
    });
}

// ---- folders ----

void AlbumView::loadFolderTree() {
    for (const std::string& root : index_.roots())
        index_.subfolders(root, [this, root, alive = lifetime_.token()](std::vector<std::pair<std::string, std::int64_t>> list) {
            if (!alive) return;
            folderTree_[root] = std::move(list);
            rebuildFoldersMenu();
        });
}

QMenu* AlbumView::foldersMenu() const { return foldersPopup_->menu(); }

void AlbumView::rebuildFoldersMenu() {
    auto* menu = new QMenu(foldersPopup_);
    const auto pick = [this](const std::string& path) { return [this, path] { folderPicked(path); }; };
    QAction* all = menu->addAction(viewText("album.folders.all"), this, pick(""));
    all->setCheckable(true);
    all->setChecked(!query_.folder);
    const auto& roots = index_.roots();
    if (!roots.empty()) {
        menu->addSeparator();
        for (const std::string& root : roots) {
            const auto tree = folderTree_.find(root);
            if (tree == folderTree_.end() || tree->second.empty()) {
                QAction* item = menu->addAction(themed("folder"), qs(fileNameOf(root)), this, pick(root));
                item->setCheckable(true);
                item->setChecked(query_.folder == root);
                item->setData(qs(root));
                continue;
            }
            QMenu* sub = menu->addMenu(themed("folder"), qs(fileNameOf(root)));
            sub->addAction(qs(L10n::t("album.folders.everything", fileNameOf(root))), this, pick(root))->setData(qs(root));
            sub->addSeparator();
            int n = 0;
            for (const auto& [path, count] : tree->second) {
                if (n++ >= kSubfolderLimit) break;
                QAction* item = sub->addAction(qs(fileNameOf(path)) + "  (" + counted(count) + ")", this, pick(path));
                item->setCheckable(true);
                item->setChecked(query_.folder == path);
                item->setData(qs(path));
            }
        }
    }
    menu->addSeparator();
    menu->addAction(themed("list-add"), viewText("album.folders.add"), this, [this] { addFolder(); });
    menu->addAction(themed("view-refresh"), viewText("album.folders.rescan"), this, [this] { rescanFolders(); });
    if (!roots.empty()) {
        QMenu* exclude = menu->addMenu(viewText("album.folders.exclude"));
        bool any = false;
        for (const std::string& root : roots) {
            const auto tree = folderTree_.find(root);
            if (tree == folderTree_.end()) continue;
            int n = 0;
            for (const auto& [path, count] : tree->second) {
                if (n++ >= kSubfolderLimit) break;
                exclude->addAction(qs(fileNameOf(root) + " / " + fileNameOf(path)), this, [this, p = path] { excludePath(p); })
                    ->setData(qs(path));
                any = true;
            }
        }
        if (any) exclude->addSeparator();
        exclude->addAction(viewText("album.folders.choose"), this, [this] { chooseExcludedFolder(); });
        if (!index_.excluded().empty()) {
            QMenu* excluded = menu->addMenu(viewText("album.folders.excluded"));
            for (const std::string& path : index_.excluded())
                excluded->addAction(qs(path), this, [this, path] { includeFolder(path); })->setData(qs(path));
        }
        QMenu* remove = menu->addMenu(viewText("album.folders.remove"));
        for (const std::string& root : roots) remove->addAction(qs(root), this, [this, root] { removeFolder(root); })->setData(qs(root));
    }
    QMenu* old = foldersPopup_->menu();
    foldersPopup_->setMenu(menu);
    if (old) old->deleteLater();
    const QString face = query_.folder ? qs(fileNameOf(*query_.folder)) : viewText("album.folders");
    foldersPopup_->setIcon(themed(query_.folder ? "folder-open" : "folder"));
    if (foldersPopup_->icon().isNull()) foldersPopup_->setText(query_.folder ? QString(QChar(0x25A0)) : QString(QChar(0x25A1)));
    foldersPopup_->setToolTip(face);
    foldersPopup_->setAccessibleName(face);
}

void AlbumView::folderPicked(const std::string& path) {
    if (path.empty()) query_.folder.reset();
    else query_.folder = path;
    rebuildFoldersMenu();
    resetScrollNext_ = true;
    reload();
    loadDayCounts();
    if (!historyMode_) loadYears();
}

void AlbumView::addFolder() {
    const auto chosen = desktop_->chooseFolders(false);
    if (chosen.empty()) return;
    for (const std::string& folder : chosen) index_.addRoot(folder);
    rebuildFoldersMenu();
    updateEmptyState();
}

void AlbumView::rescanFolders() { index_.rescan(); }

void AlbumView::excludePath(const std::string& path) {
    if (query_.folder && inFolder(*query_.folder, path)) query_.folder.reset();  // its folder leaves the album
    for (auto& [root, list] : folderTree_) std::erase_if(list, [&](const auto& pair) { return inFolder(pair.first, path); });
    index_.exclude(path, [this, alive = lifetime_.token()] {
        if (!alive) return;
        resetScrollNext_ = false;
        rebuildFoldersMenu();
        reloadAll();
    });
}

void AlbumView::chooseExcludedFolder() {
    const auto chosen = desktop_->chooseFolders(true);
    for (const std::string& folder : chosen) excludePath(std::filesystem::path(folder).lexically_normal().string());
}

void AlbumView::includeFolder(const std::string& path) {
    index_.include(path);
    rebuildFoldersMenu();
}

void AlbumView::removeFolder(const std::string& path) {
    if (query_.folder && inFolder(*query_.folder, path)) query_.folder.reset();
    folderTree_.erase(path);
    index_.removeRoot(path);
    rebuildFoldersMenu();
    updateEmptyState();
}

void AlbumView::clearHistory() {
    if (desktop_->confirmClearHistory()) index_.clearHistory();
}

// ---- hand-off and the context menu ----

MediaItem AlbumView::mediaItem(const AlbumEntry& entry) {
    MediaItem item;
    item.url = entry.path;
    item.kind = entry.kind == AlbumKind::video ? MediaKind::video : MediaKind::picture;
    return item;
}

void AlbumView::showEntry(int index, bool autoplay) {
    if (index < 0 || index >= static_cast<int>(entries_.size()) || !onShow) return;
    onShow(mediaItem(entries_[static_cast<std::size_t>(index)]), autoplay);
}

void AlbumView::gridSelected(const std::set<AlbumIndexPath>& added, Qt::KeyboardModifiers modifiers) {
    // Extending a selection never loads anything.
    if (added.size() != 1 || grid_->selection().size() != 1) return;
    if (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier)) return;
    showEntry(grid_->flatIndex(*added.begin()), false);
}

std::vector<int> AlbumView::selectedIndexes() const {
    std::vector<int> out;
    for (const AlbumIndexPath& p : grid_->selection()) {
        const int i = grid_->flatIndex(p);
        if (i >= 0 && i < static_cast<int>(entries_.size())) out.push_back(i);
    }
    std::sort(out.begin(), out.end());
    return out;
}

QMenu* AlbumView::menuFor(std::optional<AlbumIndexPath> path) {
    const auto chosen = selectedIndexes();
    if (!path || chosen.empty()) return nullptr;
    menuSelection_ = chosen;
    auto* menu = new QMenu(this);
    menu->addAction(themed("media-playback-start"), viewText("album.menu.play"), this, [this] { menuPlay(); });
    menu->addAction(themed("list-add"), viewText("album.menu.queue"), this, [this] { menuQueue(); });
    menu->addSeparator();
    menu->addAction(themed("edit-copy"), viewText("album.menu.copy"), this, [this] { menuCopy(); });
    menu->addAction(viewText("album.menu.copypath"), this, [this] { menuCopyPath(); });
    menu->addAction(themed("document-open"), viewText("album.menu.open"), this, [this] { menuOpen(); });
    menu->addAction(themed("folder"), viewText("album.menu.reveal"), this, [this] { menuReveal(); });
    menu->addAction(viewText("album.menu.exclude"), this, [this] { menuExcludeFolder(); });
    if (historyMode_) {
        menu->addSeparator();
        menu->addAction(themed("edit-clear-history"), viewText("album.history.remove"), this, [this] { menuRemoveHistory(); });
    }
    return menu;
}

namespace {

template <typename F>
void eachChosen(const std::vector<int>& chosen, const std::vector<AlbumEntry>& entries, F f) {
    for (int i : chosen)
        if (i >= 0 && i < static_cast<int>(entries.size())) f(entries[static_cast<std::size_t>(i)]);
}

} // namespace

void AlbumView::menuPlay() {
    if (!menuSelection_.empty()) showEntry(menuSelection_.front(), true);
}

void AlbumView::menuQueue() {
    if (!onQueue) return;
    std::vector<MediaItem> items;
    eachChosen(menuSelection_, entries_, [&](const AlbumEntry& e) { items.push_back(mediaItem(e)); });
    onQueue(items);
}

void AlbumView::menuCopy() {
    QList<QUrl> urls;
    eachChosen(menuSelection_, entries_, [&](const AlbumEntry& e) { urls.push_back(QUrl(qs(FileURL::encode(e.path)))); });
    auto* data = new QMimeData;
    data->setUrls(urls);
    QGuiApplication::clipboard()->setMimeData(data);
}

void AlbumView::menuCopyPath() {
    QStringList paths;
    eachChosen(menuSelection_, entries_, [&](const AlbumEntry& e) { paths.push_back(qs(e.path)); });
    QGuiApplication::clipboard()->setText(paths.join('\n'));
}

void AlbumView::menuOpen() {
    int n = 0;
    eachChosen(menuSelection_, entries_, [&](const AlbumEntry& e) {
        if (n++ < kOpenLimit) desktop_->openFile(e.path);
    });
}

void AlbumView::menuReveal() {
    std::vector<std::string> paths;
    eachChosen(menuSelection_, entries_, [&](const AlbumEntry& e) { paths.push_back(e.path); });
    if (!paths.empty()) onReveal(paths);
}

void AlbumView::menuExcludeFolder() {
    std::set<std::string> folders;
    eachChosen(menuSelection_, entries_, [&](const AlbumEntry& e) { folders.insert(parentFolder(e.path)); });
    for (const std::string& folder : folders) excludePath(folder);
}

void AlbumView::menuRemoveHistory() {
    std::vector<std::string> paths;
    eachChosen(menuSelection_, entries_, [&](const AlbumEntry& e) { paths.push_back(e.path); });
    if (!paths.empty()) index_.removeHistory(paths);
}

// ---- layout ----

AlbumView::Frames AlbumView::frames(double W, double H, bool historyMode) {
    Frames f {};
    const auto set = [](double (&r)[4], double x, double y, double w, double h) {
        r[0] = x;
        r[1] = y;
        r[2] = w;
        r[3] = h;
    };
    const bool album = !historyMode;
    const double R = W - 10 - (album ? 46 : 0);
    const double S = R - (album ? 40 : 0);
    set(f.folders, W - 50, H - 31, 40, 26);
    set(f.calendar, R - 34, H - 31, 34, 26);
    set(f.mode, 10, H - 31, 124, 26);
    set(f.search, 142, H - 32, std::max(80.0, S - 140), 28);
    set(f.filter, 10, H - 67, 156, 26);
    const double A = std::max(W - 184, 120.0), Y = std::min(0.42 * A, 96.0);
    set(f.year, 174, H - 67, Y, 26);
    set(f.sort, 180 + Y, H - 67, std::max(60.0, A - Y - 6), 26);
    set(f.clearHistory, 174, H - 67, std::max(100.0, W - 184), 26);
    set(f.zoom, W - 90, 5, 80, 18);
    set(f.spinner, W - 112, 6, 16, 16);
    set(f.status, 10, 5, std::max(60.0, W - 128), 18);
    set(f.scroll, 0, 28, W, std::max(40.0, H - 100));
    return f;
}

void AlbumView::layoutControls() {
    const double W = width(), H = height();
    const Frames f = frames(W, H, historyMode_);
    place(foldersPopup_, f.folders, H);
    place(calendarButton_, f.calendar, H);
    place(modeControl_, f.mode, H);
    place(searchField_, f.search, H);
    place(filterControl_, f.filter, H);
    place(yearPopup_, f.year, H);
    place(sortPopup_, f.sort, H);
    place(clearHistoryButton_, f.clearHistory, H);
    place(zoomSlider_, f.zoom, H);
    place(spinner_, f.spinner, H);
    place(statusLabel_, f.status, H);
    elideStatus();
    place(grid_, f.scroll, H);
    const double M = f.scroll[1] + f.scroll[3] / 2;
    const double label[4] = {24, M - 20, std::max(100.0, W - 48), 90};
    const double button[4] = {W / 2 - 80, M - 70, 160, 30};
    place(emptyLabel_, label, H);
    place(emptyButton_, button, H);
    updateCellSide();
}

void AlbumView::resizeEvent(QResizeEvent*) { layoutControls(); }

} // namespace korvessa
