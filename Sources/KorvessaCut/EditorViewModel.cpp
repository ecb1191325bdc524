#include "KorvessaCut/EditorViewModel.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/FileLock.hpp"
#include "Platform/SystemLog.hpp"

#include "KorvessaCut/CutPlayer.hpp"
#include "KorvessaCut/CutTimecodeField.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvessa {

namespace fs = std::filesystem;

namespace {

QString cutText(std::string_view key) { return QString::fromStdString(L10n::t(key)); }

template <typename... Args>
QString cutText(std::string_view key, const Args&... args) {
    return QString::fromStdString(L10n::t(key, args...));
}

std::string utf8(const QString& text) { return text.toStdString(); }

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

// The save dialog's filters: the source's own type first, then every other container an export
// writes, one name each, so that choosing a filter puts its suffix on the offered name.
QStringList saveFilters(const QString& contentType, const QString& extension) {
    QStringList filters;
    QStringList offered{extension};
    for (const QString& other : MediaFormats::writableExtensions())
        if (!offered.contains(other)) offered << other;
    for (const QString& suffix : offered) {
        const QMimeType type = QMimeDatabase().mimeTypeForName(
            suffix == extension ? contentType : MediaFormats::savePanelContentType(QStringLiteral("movie.") + suffix));
        const QString name = type.isValid() && !type.isDefault() && !type.comment().isEmpty() ? type.comment() : suffix.toUpper();
        filters << name + QStringLiteral(" (*.") + suffix + QLatin1Char(')');
    }
    return filters;
}

QString edgeName(CutEditEdge edge) { return edge == CutEditEdge::end ? cutText("cut.end") : cutText("cut.start"); }

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs `work` on the main thread later, unless the model is gone by then. The guard is made on
// the main thread, before the work leaves it.
template <typename Work>
void onMain(const QPointer<EditorViewModel>& model, Work work) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard = model, work = std::move(work)]() mutable {
            if (guard) work(guard.data());
        },
        Qt::QueuedConnection);
}

} // namespace

EditorViewModel::EditorViewModel(CutPlayer* player, QObject* parent)
    : QObject(parent), player_(player), statusMessage_(cutText("cut.status.ready")) {
    clockTimer_.setInterval(33);
    connect(&clockTimer_, &QTimer::timeout, this, [this] {
        if (!player_) return;
        const bool playing = player_->isPlaying();
        const double t = player_->currentTime();
        bool started = false, moved = false;
        if (playing != isPlaying_) {
            isPlaying_ = playing;
            started = true;
        }
        // While paused only the seeks move the playhead.
        if (playing && std::isfinite(t) && t != currentTime_) {
            currentTime_ = t;
            moved = true;
        }
        if (started) notify();
        else if (moved) emit timeMoved();
    });
    if (player_) clockTimer_.start();
}

EditorViewModel::~EditorViewModel() {
    removeKeyboardMonitor();
    if (probeCancellation_) probeCancellation_->cancel();
    if (cancellation_) cancellation_->cancel();
    // Cancelled, their tools are stopped: both end at once.
    if (probeThread_.joinable()) probeThread_.join();
    if (exportThread_.joinable()) exportThread_.join();
}

std::optional<QString> EditorViewModel::previewingFileName() const {
    if (!videoURL_) return std::nullopt;
    return QFileInfo(*videoURL_).completeBaseName();
}

double EditorViewModel::snapToFrame(double t) const {
    if (frameRate_ > 1 && std::isfinite(t)) t = static_cast<double>(std::llround(t * frameRate_)) / frameRate_;
    if (duration_ > 0) t = std::min(t, duration_);
    if (!std::isfinite(t)) return 0;
    return std::max(0.0, t);
}

void EditorViewModel::setStatus(const QString& text) { statusMessage_ = text; }

// ---- Loading ----

void EditorViewModel::load(const QString& path) {
    if (!MediaFormats::accepts(path)) return;
    videoURL_ = path;
    cuts_.clear();
    selectStart_.reset();
    selectEnd_.reset();
    selectedCutID_.reset();
    editingEdge_.reset();
    keyframes_ = {};
    frameRate_ = 0;
    // The length of the file before is no length of this one.
    duration_ = 0;
    previewUndecodable_ = false;
    fileUnreadable_ = false;
    if (player_) {
        player_->load(utf8(path));
        player_->pause();
    }
    isPlaying_ = false;
    currentTime_ = 0;
    const std::uint64_t token = ++previewToken_;
    notify();
    startProbe(path, token);
}

void EditorViewModel::startProbe(const QString& path, std::uint64_t token) {
    // A new load ends the probe of the one before; nothing here waits on the main thread.
    if (probeCancellation_) probeCancellation_->cancel();
    if (probeThread_.joinable()) probeThread_.join();
    auto cancellation = std::make_shared<FFmpegCancellation>();
    probeCancellation_ = cancellation;
    FFmpegService* tools = service;
    probeThread_ = std::thread([guard = QPointer<EditorViewModel>(this), tools, cancellation, token, path, file = utf8(path)] {
        struct Found {
            std::optional<double> duration;
            double frameRate = 0;
            bool picture = false;
        } found;
        try {
            found.duration = tools->duration(file, cancellation.get());
        } catch (const FFmpegError&) {
        }
        try {
            const VideoStreamInfo info = tools->probeVideo(file, cancellation.get());
            found.frameRate = info.frameRate;
            found.picture = info.width > 0 && info.height > 0;
        } catch (const FFmpegError&) {
        }
        if (cancellation->isCancelled()) return;
        const bool unreadable = !found.duration && !found.picture;
        // The two short probes show at once; listing a long file's keyframes takes much longer.
        onMain(guard, [token, path, found](EditorViewModel* model) {
            if (token != model->previewToken_) return;
            if (!found.duration && !found.picture) {
                model->fileUnreadable_ = true;
                model->previewUndecodable_ = true;
                model->keyframes_ = {};
                model->setStatus(cutText("cut.status.file.unreadable", utf8(fileName(path))));
                model->notify();
                return;
            }
            if (found.duration && *found.duration > 0) model->duration_ = *found.duration;
            if (found.frameRate > 1) model->frameRate_ = found.frameRate;
            model->previewUndecodable_ = !found.picture;
            model->setStatus(found.picture ? fileName(path) : cutText("cut.status.preview.undecodable", utf8(fileName(path))));
            model->notify();
        });
        if (unreadable) return;
        std::optional<std::vector<double>> keyframes;
        try {
            keyframes = tools->loadKeyframes(file, cancellation.get());
        } catch (const FFmpegError&) {
        }
        if (cancellation->isCancelled()) return;
        onMain(guard, [token, keyframes = std::move(keyframes)](EditorViewModel* model) {
            if (token != model->previewToken_) return;
            if (keyframes) {
                std::vector<double> times = *keyframes;
                std::sort(times.begin(), times.end());
                model->keyframes_ = KeyframeIndex{std::move(times)};
                model->notify();
                model->seekPlayhead(model->snapToFrame(model->currentTime_), false, std::nullopt);
            } else {
                model->keyframes_ = {};
                model->setStatus(cutText("cut.status.prepare.failed"));
            }
            model->notify();
        });
    });
}

void EditorViewModel::addFiles(const QStringList& paths) {
    for (const QString& path : paths)
        if (MediaFormats::accepts(path)) {
            load(path);
            return;
        }
    setStatus(cutText("cut.status.file.unreadable", utf8(paths.isEmpty() ? QString() : fileName(paths.front()))));
    notify();
}

void EditorViewModel::openVideo() {
    std::optional<QString> chosen;
    if (chooseOpenURL) {
        chosen = chooseOpenURL();
    } else {
        QStringList patterns;
        for (const QString& extension : MediaFormats::extensions()) patterns << "*." + extension;
        // The user's videos (else home), never the folder the studio was started from.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
        const QString path = QFileDialog::getOpenFileName(nullptr, cutText("cut.open"), folder,
                                                          cutText("cut.open.body") + " (" + patterns.join(' ') + ")");
        if (!path.isEmpty()) chosen = path;
    }
    if (chosen) load(*chosen);
}

// ---- Playback and transport ----

void EditorViewModel::togglePlay() {
    if (!isPlaying_) {
        if (player_) player_->play();
        isPlaying_ = true;
        notify();
        return;
    }
    pause();
}

void EditorViewModel::pause() {
    if (!isPlaying_) return;
    if (player_) player_->pause();
    isPlaying_ = false;
    if (player_) currentTime_ = player_->currentTime();
    notify();
    // The paused picture sits on a whole frame.
    if (!keyframes_.times.empty()) seekPlayhead(snapToFrame(currentTime_), false, std::nullopt);
}

double EditorViewModel::clampToMedia(double t) const {
    if (!std::isfinite(t)) t = 0;
    return duration_ > 0 ? std::clamp(t, 0.0, duration_) : std::max(0.0, t);
}

void EditorViewModel::seekPlayhead(double t, bool snapToKeyframe, std::optional<QString> status) {
    t = clampToMedia(t);
    if (snapToKeyframe && !keyframes_.times.empty()) t = keyframes_.times[keyframes_.nearestIndex(t)];
    if (player_) player_->pause();
    isPlaying_ = false;
    currentTime_ = t;
    if (status) setStatus(*status);
    const std::uint64_t token = ++seekToken_;
    notify();
    if (!player_) return;
    QPointer<EditorViewModel> guard(this);
    player_->seek(t, [guard, token, t](bool finished) {
        // Only the latest seek puts the playhead back on the requested time.
        if (!finished || !guard || guard->seekToken_ != token) return;
        guard->currentTime_ = t;
        guard->notify();
    });
}

void EditorViewModel::scrubPreview(double t) {
    t = snapToFrame(clampToMedia(t));
    if (player_) player_->pause();
    isPlaying_ = false;
    currentTime_ = t;
    notify();
    const double now = wallSeconds();
    if (now - lastScrubWallTime_ < 0.03 && std::fabs(t - lastScrubMediaTime_) < 0.2) return;
    lastScrubWallTime_ = now;
    lastScrubMediaTime_ = t;
    if (player_) player_->scrub(t);
}

double EditorViewModel::originTime() const {
    if (editingEdge_) {
        if (const CutRange* r = cut(selectedCutID_)) return *editingEdge_ == CutEditEdge::start ? r->start : r->end;
        const auto mark = *editingEdge_ == CutEditEdge::start ? selectStart_ : selectEnd_;
        if (mark) return *mark;
    }
    return currentTime_;
}

void EditorViewModel::relocateBy(double delta, const QString& label) {
    double t = std::max(0.0, originTime() + delta);
    if (duration_ > 0) t = std::min(t, duration_);
    t = snapToFrame(t);
    place(t, label + QStringLiteral(" \u2192 ") + CutRange::format(t));
}

void EditorViewModel::relocateTo(double time, const QString& label) {
    double t = std::max(0.0, time);
    if (duration_ > 0) t = std::min(t, duration_);
    t = snapToFrame(t);
    place(t, label + QStringLiteral(" \u2192 ") + CutRange::format(t));
}

void EditorViewModel::place(double t, const QString& label) {
    if (!editingEdge_) {
        seekPlayhead(t, false, label);
        return;
    }
    lastScrubWallTime_ = 0;
    lastScrubMediaTime_ = -1;
    t = snapToFrame(clampToMedia(t));
    if (cut(selectedCutID_)) moveEditingEdge(t, true);
    else moveSelectionEdge(*editingEdge_, t, true);
}

void EditorViewModel::stepFrames(int n) {
    const double fps = frameRate_ > 1 ? frameRate_ : 24;
    relocateBy(n / fps, cutText("cut.step.frame"));
}

void EditorViewModel::stepSeconds(double s) {
    const double size = std::fabs(s);
    const char* key = std::fabs(size - 5) <= 0.001 ? "cut.step.sec5" : std::fabs(size - 10) <= 0.001 ? "cut.step.sec10" : "cut.step.sec1";
    relocateBy(s, cutText(key));
}

void EditorViewModel::goToBeginning() { relocateTo(0, cutText("cut.beginning")); }

void EditorViewModel::goToEnd() { relocateTo(duration_, cutText("cut.end.video")); }

bool EditorViewModel::performTransportKey(TransportKey key, KeyModifiers m) {
    switch (key) {
    case TransportKey::home: goToBeginning(); return true;
    case TransportKey::end: goToEnd(); return true;
    case TransportKey::left:
    case TransportKey::right: {
        const double sign = key == TransportKey::left ? -1 : 1;
        if (m.option && m.shift) stepSeconds(10 * sign);
        else if (m.option) stepSeconds(5 * sign);
        else if (m.shift) stepSeconds(sign);
        else if (m.control || m.command) return false;
        else stepFrames(static_cast<int>(sign));
        return true;
    }
    case TransportKey::other: return false;
    }
    return false;
}

bool EditorViewModel::performTransportKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    const TransportKey key = qtKey == Qt::Key_Home    ? TransportKey::home
                             : qtKey == Qt::Key_End   ? TransportKey::end
                             : qtKey == Qt::Key_Left  ? TransportKey::left
                             : qtKey == Qt::Key_Right ? TransportKey::right
                                                      : TransportKey::other;
    return performTransportKey(key, KeyModifiers{.option = modifiers.testFlag(Qt::AltModifier),
                                                 .shift = modifiers.testFlag(Qt::ShiftModifier),
                                                 .control = modifiers.testFlag(Qt::MetaModifier),
                                                 .command = modifiers.testFlag(Qt::ControlModifier)});
}

void EditorViewModel::installKeyboardMonitor(QWidget* scope) {
    keyScope_ = scope;
    if (keyMonitor_ || !QCoreApplication::instance()) return;
    QCoreApplication::instance()->installEventFilter(this);
    keyMonitor_ = true;
}

void EditorViewModel::removeKeyboardMonitor() {
    if (!keyMonitor_) return;
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    keyMonitor_ = false;
}

namespace {

bool editsText(const QWidget* widget) {
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
    return qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

} // namespace

bool EditorViewModel::eventFilter(QObject* watched, QEvent* event) {
    // A key reaches the window object first and then each widget on its way up: act once, on
    // the widget that has the focus.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // With no focus widget Qt hands the key to the window itself: the editor's window still
    // takes its keys then, so a time field that ends its editing leaves them working.
    if (QWidget* focus = QApplication::focusWidget()) {
        if (widget != focus) return false;
    } else if (!keyScope_ || !keyScope_->isVisible() || widget != keyScope_->window()) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const int code = key->key();
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    const QPointer<EditorViewModel> guard(this);
    const auto later = [guard](auto action) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [guard, action] { if (guard) action(guard.data()); }, Qt::QueuedConnection);
    };
    if (auto* field = qobject_cast<CutTimecodeField*>(widget); field && field->isEditing()) {
        if (code == Qt::Key_Left || code == Qt::Key_Right) {
            TimecodeNavigation::step(field, code == Qt::Key_Left ? -1 : 1);
            return true;
        }
        return false;
    }
    if (editsText(widget)) return false;
    if (code == Qt::Key_Escape) {
        if (!editingEdge_) return false;
        later([](EditorViewModel* model) { model->stopEditingCut(); });
        return true;
    }
    const bool plain = !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const QString letter = key->text().toLower();
    if (plain && (code == Qt::Key_I || letter == QLatin1String("i"))) {
        later([](EditorViewModel* model) { model->setSelectionMarkIn(); });
        return true;
    }
    if (plain && (code == Qt::Key_O || letter == QLatin1String("o"))) {
        later([](EditorViewModel* model) { model->setSelectionMarkOut(); });
        return true;
    }
    if (code == Qt::Key_Left || code == Qt::Key_Right) {
        if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) return false;
        later([code, modifiers](EditorViewModel* model) { model->performTransportKey(code, modifiers); });
        return true;
    }
    if (code == Qt::Key_Home || code == Qt::Key_End) {
        later([code, modifiers](EditorViewModel* model) { model->performTransportKey(code, modifiers); });
        return true;
    }
    return false;
}

// ---- Marks and ranges ----

const CutRange* EditorViewModel::cut(const std::optional<QUuid>& id) const {
    if (!id) return nullptr;
    const auto found = std::find_if(cuts_.begin(), cuts_.end(), [&](const CutRange& r) { return r.id == *id; });
    return found == cuts_.end() ? nullptr : &*found;
}

void EditorViewModel::sortCuts() {
    std::stable_sort(cuts_.begin(), cuts_.end(), [](const CutRange& a, const CutRange& b) { return a.start < b.start; });
}

double EditorViewModel::orderedOut(double out, double inPoint) const {
    const double limit = duration_ > 0 ? duration_ : std::max(out, inPoint);
    const double step = frameStep();
    if (limit <= inPoint + step) return limit;
    return std::min(std::max(out, inPoint + step), limit);
}

double EditorViewModel::clampedIn(double t, std::optional<double> otherEdge) const {
    if (!otherEdge) return t;
    const double m = *otherEdge - frameStep();
    if (m <= 0) return 0;
    return std::max(0.0, std::min(m, t));
}

int EditorViewModel::mergeOverlappingCuts(std::optional<QUuid> p) {
    if (cuts_.size() < 2) {
        if (p) selectedCutID_ = p;
        return 0;
    }
    const auto before = static_cast<int>(cuts_.size());
    sortCuts();
    std::vector<CutRange> merged;
    for (const CutRange& r : cuts_) {
        if (!merged.empty() && r.start <= merged.back().end + 0.02) {
            const CutRange& last = merged.back();
            const QUuid id = p && (*p == last.id || *p == r.id) ? *p : last.id;
            merged.back() = CutRange(std::min(last.start, r.start), std::max(last.end, r.end), id);
        } else {
            merged.push_back(r);
        }
    }
    cuts_ = std::move(merged);
    if (p && cut(p)) {
        selectedCutID_ = p;
    } else if (selectedCutID_ && !cut(selectedCutID_)) {
        selectedCutID_ = cuts_.empty() ? std::nullopt : std::optional<QUuid>(cuts_.front().id);
        editingEdge_.reset();
    }
    return std::max(0, before - static_cast<int>(cuts_.size()));
}

void EditorViewModel::setSelectionMarkIn() {
    if (videoURL_) setStart(currentTime_);
}

void EditorViewModel::setSelectionMarkOut() {
    if (videoURL_) setEnd(currentTime_);
}

void EditorViewModel::setStart(double t) {
    selectedCutID_.reset();
    t = clampedIn(snapToFrame(t), selectEnd_);
    selectStart_ = t;
    editingEdge_ = CutEditEdge::start;
    seekPlayhead(t, false, std::nullopt);
    setStatus(cutText("cut.status.start.at", utf8(CutRange::format(t))));
    notify();
}

void EditorViewModel::setEnd(double t) {
    selectedCutID_.reset();
    t = snapToFrame(t);
    if (!selectStart_) selectStart_ = 0.0;
    t = orderedOut(t, *selectStart_);
    selectEnd_ = t;
    editingEdge_ = CutEditEdge::end;
    seekPlayhead(t, false, std::nullopt);
    setStatus(cutText("cut.status.end.at", utf8(CutRange::format(t))));
    notify();
}

void EditorViewModel::updateSelection(double a, double b) {
    selectedCutID_.reset();
    selectStart_ = snapToFrame(std::max(0.0, a));
    selectEnd_ = orderedOut(snapToFrame(b), *selectStart_);
    editingEdge_ = CutEditEdge::end;
    notify();
}

void EditorViewModel::clearSelection() {
    selectStart_.reset();
    selectEnd_.reset();
    notify();
}

bool EditorViewModel::canAddFromSelection() const {
    return videoURL_ && selectStart_ && selectEnd_ && *selectEnd_ - *selectStart_ > frameStep();
}

void EditorViewModel::addCutFromSelection() {
    if (!selectStart_ || !selectEnd_ || std::fabs(*selectEnd_ - *selectStart_) <= 0.01) {
        setStatus(cutText("cut.status.set.range"));
        notify();
        return;
    }
    const CutRange added(*selectStart_, *selectEnd_);
    cuts_.push_back(added);
    const int n = mergeOverlappingCuts(added.id);
    const CutRange* result = cut(selectedCutID_);
    if (!result)
        for (const CutRange& r : cuts_)
            if (r.start <= *selectStart_ + 0.001 && r.end >= *selectEnd_ - 0.001) {
                result = &r;
                break;
            }
    const QString label = (result ? *result : added).label();
    selectedCutID_.reset();
    editingEdge_.reset();
    setStatus(n >= 1 ? cutText(L10n::counted("cut.status.added.merged", static_cast<double>(n)), n, utf8(label)) : cutText("cut.status.added", utf8(label)));
    selectStart_.reset();
    selectEnd_.reset();
    notify();
}

void EditorViewModel::removeCut(const QUuid& id) {
    std::erase_if(cuts_, [&](const CutRange& r) { return r.id == id; });
    if (selectedCutID_ == id) {
        selectedCutID_.reset();
        editingEdge_.reset();
    }
    notify();
}

void EditorViewModel::removeAllFiles() {
    if (cuts_.empty()) return;
    cuts_.clear();
    selectedCutID_.reset();
    editingEdge_.reset();
    selectStart_.reset();
    selectEnd_.reset();
    setStatus(cutText("cut.status.all.removed"));
    notify();
}

void EditorViewModel::jumpToCut(const CutRange& r) {
    selectedCutID_ = r.id;
    editingEdge_.reset();
    selectStart_ = r.start;
    selectEnd_ = r.end;
    seekPlayhead(r.start, false, cutText("cut.status.goto", utf8(CutRange::format(r.start))));
    setStatus(cutText("cut.status.goto.cut", utf8(r.label())));
    notify();
}

void EditorViewModel::beginEditCut(const CutRange& r, CutEditEdge edge, bool toggleIfSame) {
    if (toggleIfSame && selectedCutID_ == r.id && editingEdge_ == edge) {
        stopEditingCut();
        return;
    }
    selectedCutID_ = r.id;
    editingEdge_ = edge;
    selectStart_ = r.start;
    selectEnd_ = r.end;
    const double t = edge == CutEditEdge::end ? r.end : r.start;
    seekPlayhead(t, false, cutText("cut.status.goto", utf8(CutRange::format(t))));
    setStatus(cutText("cut.status.edit.edge", utf8(edge == CutEditEdge::end ? cutText("cut.status.edge.end") : cutText("cut.status.edge.start"))));
    notify();
}

void EditorViewModel::selectTimelineEdge(CutEditEdge edge, bool toggleIfSame) {
    if (const CutRange* r = cut(selectedCutID_)) {
        const CutRange copy = *r;
        beginEditCut(copy, edge, toggleIfSame);
        return;
    }
    if (!selectStart_ && !selectEnd_) return;
    if (toggleIfSame && editingEdge_ == edge) {
        stopEditingCut();
        return;
    }
    editingEdge_ = edge;
    auto& mark = edge == CutEditEdge::start ? selectStart_ : selectEnd_;
    if (!mark) mark = snapToFrame(currentTime_);
    seekPlayhead(*mark, false, cutText("cut.status.goto", utf8(CutRange::format(*mark))));
    setStatus(cutText("cut.status.selection.edge",
                 utf8(edge == CutEditEdge::start ? cutText("cut.status.edge.start") : cutText("cut.status.edge.end"))));
    notify();
}

void EditorViewModel::stopEditingCut() {
    if (!editingEdge_) return;
    editingEdge_.reset();
    setStatus(cutText("cut.status.edge.released"));
    notify();
}

void EditorViewModel::moveSelectionEdge(CutEditEdge edge, double x, bool preview) {
    const double t = snapToFrame(clampToMedia(x));
    double v = 0;
    if (edge == CutEditEdge::end) {
        selectEnd_ = orderedOut(t, selectStart_.value_or(0));
        v = *selectEnd_;
    } else {
        selectStart_ = clampedIn(t, selectEnd_);
        v = *selectStart_;
    }
    const QString status = cutText("cut.status.edit.time", utf8(edgeName(edge)), utf8(CutRange::format(v)));
    if (preview) {
        scrubPreview(v);
        setStatus(status);
    } else {
        seekPlayhead(v, false, status);
    }
    notify();
}

void EditorViewModel::moveEditingEdge(double x, bool preview) {
    const CutRange* found = cut(selectedCutID_);
    if (!editingEdge_ || !found) return;
    const CutRange r = *found;
    const CutEditEdge edge = *editingEdge_;
    const double t = snapToFrame(clampToMedia(x));
    const CutRange moved = edge == CutEditEdge::end ? CutRange(r.start, orderedOut(t, r.start), r.id)
                                                    : CutRange(clampedIn(t, r.end), r.end, r.id);
    std::replace_if(cuts_.begin(), cuts_.end(), [&](const CutRange& c) { return c.id == r.id; }, moved);
    sortCuts();
    const double v = edge == CutEditEdge::end ? moved.end : moved.start;
    const std::string name = utf8(edgeName(edge));
    if (preview) {
        selectStart_ = moved.start;
        selectEnd_ = moved.end;
        selectedCutID_ = moved.id;
        scrubPreview(v);
        setStatus(cutText("cut.status.edit.time", name, utf8(CutRange::format(v))));
        notify();
        return;
    }
    const int n = mergeOverlappingCuts(moved.id);
    if (const CutRange* m = cut(selectedCutID_)) {
        const CutRange merged = *m;
        selectStart_ = merged.start;
        selectEnd_ = merged.end;
        const double edgeTime = edge == CutEditEdge::end ? merged.end : merged.start;
        const std::string mergedKey = L10n::counted("cut.status.edit.time.merged", static_cast<double>(n));
        setStatus(n >= 1 ? cutText(mergedKey, name, utf8(CutRange::format(edgeTime)), utf8(merged.label()), n)
                         : cutText("cut.status.edit.time.range", name, utf8(CutRange::format(edgeTime)), utf8(merged.label())));
    } else {
        selectStart_ = moved.start;
        selectEnd_ = moved.end;
        selectedCutID_ = moved.id;
        seekPlayhead(v, false, cutText("cut.status.edit.time.range", name, utf8(CutRange::format(v)), utf8(moved.label())));
    }
    notify();
}

void EditorViewModel::scrubEditingEdge(double seconds, bool finalize) {
    if (!editingEdge_) return;
    if (cut(selectedCutID_)) moveEditingEdge(seconds, !finalize);
    else moveSelectionEdge(*editingEdge_, seconds, !finalize);
}

void EditorViewModel::setCutEdgeTime(const QUuid& cutID, CutEditEdge edge, double seconds) {
    if (!cut(cutID)) return;
    selectedCutID_ = cutID;
    editingEdge_ = edge;
    moveEditingEdge(seconds, false);
}

QString EditorViewModel::clipCountSummary() const {
    if (!videoURL_ || cuts_.empty()) return cutText("cut.ranges.empty.subtitle");
    return cutText(countedKey("cut.ranges.subtitle", static_cast<long long>(cuts_.size())), static_cast<int>(cuts_.size()), utf8(CutRange::format(programDuration())));
}

// ---- Export ----

double EditorViewModel::programDuration() const {
    double total = 0;
    for (const CutRange& r : cuts_) total += r.end - r.start;
    return total;
}

void EditorViewModel::exportKeepRemainder() { exportAction(true); }
void EditorViewModel::exportExtractParts() { exportAction(false); }

void EditorViewModel::exportAction(bool keepRemainder) {
    // One export at a time: a second would take over the first one's token and progress.
    if (isExporting_) return;
    if (!videoURL_) {
        setStatus(cutText("cut.status.no.video"));
        notify();
        return;
    }
    if (cuts_.empty()) {
        setStatus(cutText("cut.status.no.clips"));
        notify();
        return;
    }
    const std::string& tool = service->ffmpegPath();
    if (tool == "/usr/bin/false" || ::access(tool.c_str(), X_OK) != 0) {
        setStatus(cutText("cut.status.no.ffmpeg"));
        notify();
        return;
    }
    const QString source = *videoURL_;
    const QString contentType = MediaFormats::savePanelContentType(source);
    // The source's own extension where the editor can write it ("m4v" stays), else "mov".
    QString extension = QFileInfo(source).suffix().toLower();
    if (!MediaFormats::extensions().contains(extension) || extension == QLatin1String("avi")) extension = "mov";
    SaveRequest request;
    request.title = cutText(keepRemainder ? "cut.save.rest.title" : "cut.save.parts.title");
    request.message = cutText(keepRemainder ? "cut.save.rest.body" : "cut.save.parts.body");
    request.proposedName = QFileInfo(source).completeBaseName() + "_" +
                           cutText(keepRemainder ? "cut.export.rest.suffix" : "cut.export.cut.suffix") + "." + extension;
    request.contentType = contentType;
    request.folder = QFileInfo(source).absolutePath();
    request.filters = saveFilters(contentType, extension);
    std::optional<QString> chosen;
    if (chooseSaveURL) {
        chosen = chooseSaveURL(request);
    } else {
        QFileDialog dialog(nullptr, request.title, request.folder + "/" + request.proposedName);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setLabelText(QFileDialog::FileName, request.message);
        dialog.setNameFilters(request.filters);
        dialog.setDefaultSuffix(extension);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles().front();
    }
    if (!chosen || chosen->isEmpty()) return;
    QString destination = QFileInfo(*chosen).absoluteFilePath();
    // A bare name gets the offered extension, as the dialog gives it; a name the export cannot
    // write is refused before any work, in the studio's words, not ffmpeg's at the end.
    if (QFileInfo(destination).suffix().isEmpty()) destination += QLatin1Char('.') + extension;
    if (!MediaFormats::writable(destination)) {
        setStatus(cutText("cut.status.export.error", L10n::t("cut.error.extension", utf8(fileName(destination)))));
        notify();
        return;
    }

    std::vector<std::pair<double, double>> ranges;
    for (const CutRange& r : cuts_) ranges.emplace_back(r.start, r.end);
    const std::vector<double> keyframes = keyframes_.times;
    const int count = static_cast<int>(cuts_.size());
    FFmpegService* tools = service;
    const std::string name = utf8(QFileInfo(destination).fileName());
    const std::string sourcePath = utf8(source);
    Work work = [=](FFmpegCancellation& token, const std::string& path, const FFmpegService::Progress& progress) {
        if (keepRemainder) {
            tools->exportLossless(sourcePath, ranges, keyframes, path, &token, progress);
            return cutText("cut.status.saved.rest", name);
        }
        tools->exportParts(sourcePath, ranges, keyframes, path, &token, progress);
        return cutText(countedKey("cut.status.saved.parts", count), count, name);
    };
    runExport(cutText(keepRemainder ? "cut.progress.export" : "cut.progress.extract"),
              cutText(keepRemainder ? "cut.progress.export.preparing" : "cut.progress.extract.preparing"), source,
              destination, std::move(work));
}

QString EditorViewModel::exportFailureText(std::optional<FFmpegError::Kind> kind, const std::string& description,
                                           bool cancelled) {
    // After a cancel, a step that fails on what the cancel ended or removed is no error of its own.
    if (cancelled || kind == FFmpegError::Kind::cancelled) return cutText("cut.export.cancelled");
    return cutText("cut.status.export.error", description);
}

void EditorViewModel::runExport(const QString& title, const QString& preparing, const QString& source,
                                const QString& destination, Work work) {
    auto token = std::make_shared<FFmpegCancellation>();
    cancellation_ = token;
    isCancellingExport_ = false;
    isExporting_ = true;
    exportFraction_ = 0;
    exportTitle_ = title;
    exportProgress_ = preparing;
    // The outcome of the export before is no longer the news.
    setStatus(cutText("cut.status.exporting", utf8(fileName(destination))));
    notify();

    // Written hidden beside the destination, which is replaced only by a finished file.
    const fs::path target = utf8(destination);
    const fs::path temporary =
        target.parent_path() /
        (".korvessa-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + target.extension().string());
    // An export is as private as its source: a recording made 0600 is not cut into a 0644 file.
    std::optional<mode_t> sourceMode;
    if (struct stat info {}; ::stat(utf8(source).c_str(), &info) == 0) sourceMode = info.st_mode & 07777;
    const QPointer<EditorViewModel> guard(this);
    FFmpegService::Progress progress = [guard, token](const std::string& phase, double f) {
        onMain(guard, [token, phase, f](EditorViewModel* model) {
            if (model->cancellation_ != token) return;
            model->exportProgress_ = QString::fromStdString(phase);
            model->exportFraction_ = std::clamp(f, 0.0, 1.0);
            model->notify();
        });
    };
    // The one before has already told the main thread that it ended.
    if (exportThread_.joinable()) exportThread_.join();
    exportThread_ = std::thread([guard, token, work = std::move(work), progress, target, temporary, sourceMode] {
        std::optional<QString> message;
        QString failure;
        try {
            message = work(*token, temporary.string(), progress);
        } catch (const FFmpegError& error) {
            failure = exportFailureText(error.kind(), error.message(), token->isCancelled());
            if (error.kind() != FFmpegError::Kind::cancelled) SystemLog::warning(std::string("cut export: ") + error.what());
        } catch (const std::exception& error) {
            failure = exportFailureText(std::nullopt, error.what(), token->isCancelled());
        }
        // A cancel that came after the work finished still wins: the destination stays as it was.
        if (message && token->isCancelled()) {
            message.reset();
            failure = cutText("cut.export.cancelled");
        }
        if (message && sourceMode && ::chmod(temporary.c_str(), *sourceMode) != 0) {
            failure = cutText("cut.status.export.error", std::string(std::strerror(errno)));
            message.reset();
        }
        if (message && ::rename(temporary.c_str(), target.c_str()) != 0) {
            failure = cutText("cut.status.export.error", std::string(std::strerror(errno)));
            message.reset();
        }
        std::error_code ignored;
        fs::remove(temporary, ignored);
        onMain(guard, [token, message, failure, target](EditorViewModel* model) {
            if (message) {
                model->exportFraction_ = 1;
                model->exportProgress_ = cutText("cut.progress.done");
                model->setStatus(*message);
                if (model->reveal) model->reveal(QString::fromStdString(target.string()));
            } else {
                model->setStatus(failure);
            }
            if (model->cancellation_ == token) {
                model->cancellation_.reset();
                model->isCancellingExport_ = false;
                model->isExporting_ = false;
                model->exportTitle_.clear();
            }
            model->notify();
        });
    });
}

void EditorViewModel::cancelExport() {
    if (!isExporting_ || isCancellingExport_) return;
    isCancellingExport_ = true;
    exportProgress_ = cutText("cut.export.cancelling");
    if (cancellation_) cancellation_->cancel();
    notify();
}

void EditorViewModel::removeLeftovers(const std::vector<fs::path>& folders) {
    std::error_code error;
    const auto sweep = [](const fs::path& folder, const std::string& prefix, bool directories) {
        std::error_code e;
        for (fs::directory_iterator it(folder, e), end; !e && it != end; it.increment(e)) {
            const std::string name = it->path().filename().string();
            if (name.rfind(prefix, 0) != 0) continue;
            std::error_code kind;
            const bool isFolder = it->is_directory(kind) && !it->is_symlink(kind);
            if (isFolder != directories) continue;
            std::error_code ignored;
            if (directories) fs::remove_all(it->path(), ignored);
            else fs::remove(it->path(), ignored);
        }
    };
    for (const fs::path& folder : folders) sweep(folder, ".korvessa-", false);
    // Work folders of exports: only those no running export holds (another process may be
    // exporting); one without its lock file only once it is an hour old, as it may be just made.
    const fs::path temp = fs::temp_directory_path(error);
    for (fs::directory_iterator it(temp, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind("CutExport_", 0) != 0) continue;
        std::error_code e;
        if (!it->is_directory(e) || it->is_symlink(e)) continue;
        const fs::path mark = it->path() / FFmpegService::busyMark;
        if (fs::exists(fs::symlink_status(mark, e))) {
            if (!FileLock::tryLock(mark)) continue;
        } else {
            const auto age = fs::file_time_type::clock::now() - fs::last_write_time(it->path(), e);
            if (e || age < std::chrono::hours(1)) continue;
        }
        fs::remove_all(it->path(), e);
    }
}

} // namespace korvessa
