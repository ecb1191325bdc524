// The docked program preview's visibility, the two large program windows, and the crop frames
// that breathe only while they are really seen.

#include "Korvessa/Controllers/ProgramWiring.hpp"

#include "Korvessa/CameraFeed/CameraPublisher.hpp"
#include "Korvessa/CameraFeed/OutgoingPreview.hpp"
#include "Korvessa/Capture/FrameZoom.hpp"
#include "Korvessa/Controllers/ProgramPreviewView.hpp"
#include "Korvessa/Controllers/ProgramRules.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Platform/UserDefaults.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace korvessa {

namespace {

QString l10n(const char* key) { return QString::fromStdString(L10n::t(key)); }

// A large output window: black, the preview filling it; tells its owner when it is closed.
class LargeWindow : public QWidget {
public:
    LargeWindow() : QWidget(nullptr, Qt::Window) {}
    Signal<> onClose;

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        onClose();
    }
};

// Seen: shown, not minimised and exposed on the screen.
bool seen(const QWidget* window) {
    return window && window->isVisible() && !window->isMinimized() && window->windowHandle() &&
           window->windowHandle()->isExposed();
}

} // namespace

void ProgramWiring::setPreviewOn(bool on) {
    if (compositor_) compositor_->gpu().setPreviewOn(on);
}

void ProgramWiring::updatePreviewShownSize() {
    // Each program's preview is made no larger than the largest view showing it.
    auto largest = [](std::initializer_list<OutgoingPreview*> views) {
        QSize size;
        for (OutgoingPreview* view : views)
            if (view) size = size.expandedTo(view->shownSize());
        return size;
    };
    const QSize main = largest({dockedPreview_.data(), previewLarge_.data()});
    const QSize vertical = largest({verticalPreview_.data(), verticalLarge_.data()});
    if (compositor_) compositor_->gpu().setPreviewShownSize(main.width(), main.height());
    if (verticalCompositor_) verticalCompositor_->gpu().setPreviewShownSize(vertical.width(), vertical.height());
}

void ProgramWiring::watchShownSize(OutgoingPreview& view) {
    cameraLinks_ += view.onShownSize.connect([this] { updatePreviewShownSize(); });
}

void ProgramWiring::toggleProgramPreview() {
    state_.setPreviewHidden(!state_.previewHidden);
    UserDefaults::standard().set("korvessa.toolbar.preview.hidden", state_.previewHidden);
    applyProgramPreviewHidden();
}

void ProgramWiring::applyProgramPreviewHidden() {
    const bool hidden = state_.previewHidden;
    if (dockedPreview_) dockedPreview_->setHidden(hidden);
    if (auto view = view_.lock()) view->setPreviewHidden(hidden);
    setPreviewOn(!hidden || previewWindow_);
    applyVerticalPreview();
    updateProgramDemand();
}

std::vector<QRect> ProgramWiring::screenFrames(int* windowScreen, int* primaryScreen) const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QWidget* window = shell().mainWindow();
    const QScreen* held = window && window->windowHandle() ? window->windowHandle()->screen() : nullptr;
    std::vector<QRect> frames;
    *windowScreen = *primaryScreen = -1;
    for (int i = 0; i < screens.size(); ++i) {
        frames.push_back(screens[i]->availableGeometry());
        if (screens[i] == held) *windowScreen = i;
        if (screens[i] == QGuiApplication::primaryScreen()) *primaryScreen = i;
    }
    return frames;
}

QRect ProgramWiring::programWindowFrame() const {
    int windowScreen, primaryScreen;
    const auto frames = screenFrames(&windowScreen, &primaryScreen);
    return ProgramRules::programWindowFrame(frames, windowScreen, primaryScreen, state_.outputWidth, state_.outputHeight);
}

QWidget* ProgramWiring::makeLargeWindow(const QString& title, OutgoingPreview*& preview, QSize content) {
    auto* window = new LargeWindow;
    window->setWindowTitle(title);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::black);
    window->setPalette(palette);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    preview = new OutgoingPreview(window);
    layout->addWidget(preview);
    window->resize(content);
    return window;
}

void ProgramWiring::toggleProgramWindow() {
    if (previewWindow_) {
        closeProgramWindow();
        return;
    }
    OutgoingPreview* preview = nullptr;
    QWidget* window = makeLargeWindow(l10n("toolbar.preview.window"), preview, QSize(1280, 720));
    previewLarge_ = preview;
    watchShownSize(*preview);
    setPreviewOn(true);
    updateProgramDemand();
    if (publisher_->preview().surface()) previewLarge_->show(publisher_->preview().surface());
    window->setGeometry(programWindowFrame());
    previewClose_ = static_cast<LargeWindow*>(window)->onClose.connect([this, window] {
        if (previewWindow_ == window) closeProgramWindow();
    });
    previewWindow_ = window;
    window->show();
    window->raise();
    window->activateWindow();
    updateProgramDemand();
}

void ProgramWiring::closeProgramWindow() {
    if (!previewWindow_ && !previewLarge_) return;
    QWidget* window = previewWindow_;
    previewWindow_ = nullptr;
    previewLarge_ = nullptr;
    updatePreviewShownSize();
    setPreviewOn(!state_.previewHidden);
    updateProgramDemand();
    if (window) {
        previewClose_.disconnect();
        if (window->isVisible()) window->close();
        window->deleteLater();
    }
}

void ProgramWiring::toggleVerticalWindow() {
    if (verticalWindow_) {
        closeVerticalWindow();
        return;
    }
    OutgoingPreview* preview = nullptr;
    QWidget* window = makeLargeWindow(QStringLiteral("Korvessa Vertical Camera"), preview, QSize(405, 720));
    verticalLarge_ = preview;
    verticalLarge_->setToolTip(QStringLiteral("Korvessa Vertical Camera"));
    watchShownSize(*preview);
    if (verticalPreview_ && verticalPreview_->surface()) verticalLarge_->show(verticalPreview_->surface());
    // X11 has no aspect lock for a window; steps of 9 by 16 keep it close to 9:16.
    window->setSizeIncrement(9, 16);
    int windowScreen, primaryScreen;
    const auto frames = screenFrames(&windowScreen, &primaryScreen);
    window->setGeometry(ProgramRules::verticalWindowFrame(frames, windowScreen, primaryScreen));
    verticalClose_ = static_cast<LargeWindow*>(window)->onClose.connect([this, window] {
        if (verticalWindow_ == window) closeVerticalWindow();
    });
    verticalWindow_ = window;
    applyVerticalPreview();
    window->show();
    window->raise();
    window->activateWindow();
}

void ProgramWiring::closeVerticalWindow() {
    if (verticalWindow_) {
        QWidget* window = verticalWindow_;
        verticalWindow_ = nullptr;
        verticalLarge_ = nullptr;
        verticalClose_.disconnect();
        if (window->isVisible()) window->close();
        window->deleteLater();
    } else if (verticalLarge_) {
        verticalLarge_ = nullptr;
    } else {
        return;
    }
    updatePreviewShownSize();
    applyVerticalPreview();
}

void ProgramWiring::updateFrameBrackets() {
    const auto frames = providers_->stage->breathingFrames();
    if (frames.empty()) return;
    const bool mainSeen = seen(shell().mainWindow());
    for (const auto& [zoom, host] : frames) {
        if (!zoom) continue;
        QWidget* window = host ? host->window() : nullptr;
        const bool shown = mainSeen && host && host->isVisible() && window && window->isWindow();
        zoom->breathes = shown && seen(window);
        zoom->overlay().setBreathes(shown && window->isVisible() && !zoom->overlay().isHidden());
    }
}

} // namespace korvessa
