#pragma once
// The whole cut editor for one editor model: a top bar (the open file, the frame-step transport,
// shortcuts, Open and Ranges), the viewer, the transport bar, the timeline and, on the right,
// the range list, which the user can hide. While an export runs a progress panel covers it all.
// The view holds no editing logic; it forwards transport keys and the editor's notifications to
// the model, and rebuilds its content when the studio's language changes. Main thread.

#include "Platform/NotificationCenter.hpp"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace korvessa {

class ClipListPanel;
class CutViewer;
class EditorViewModel;
class KeyCatcher;
class TimelineView;
class TransportBar;
class TransportCluster;

class CutStudioView : public QWidget {
public:
    explicit CutStudioView(EditorViewModel& model, QWidget* parent = nullptr);
    ~CutStudioView() override;

    // The player's newest picture, for the viewer.
    void setFrame(const QImage& frame);

    // "00:01:00:00 · 30.00 fps · No ranges yet"
    static QString subtitle(const EditorViewModel& model);
    // The export panel's percentage, 0 to 100.
    static int exportPercent(double fraction);

    bool inspectorVisible() const { return inspectorVisible_; }
    // Animated, the range list slides in or out at the trailing edge and fades over 0.18 s.
    void setInspectorVisible(bool visible, bool animated = false);
    bool inspectorSliding() const;

    EditorViewModel& model() const { return model_; }

    // Pieces, for the host and for tests.
    CutViewer* viewer() const { return viewer_; }
    TimelineView* timeline() const { return timeline_; }
    QWidget* timelineHolder() const { return timelineHolder_; }
    ClipListPanel* clipList() const { return clipList_; }
    TransportBar* transportBar() const { return transportBar_; }
    TransportCluster* transportCluster() const { return cluster_; }
    QWidget* topBar() const { return topBar_; }
    QLabel* fileTitle() const { return fileTitle_; }
    QLabel* fileSubtitle() const { return fileSubtitle_; }
    QPushButton* openButton() const { return openButton_; }
    QPushButton* rangesButton() const { return rangesButton_; }
    QWidget* inspectorColumn() const { return inspectorColumn_; }
    QToolButton* shortcutsButton() const { return shortcutsButton_; }
    QWidget* exportOverlay() const { return overlay_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLabel* exportPercentLabel() const { return percent_; }
    QLabel* exportTitleLabel() const { return exportTitle_; }
    QProgressBar* exportBar() const { return progress_; }
    QLabel* exportDetailLabel() const { return exportDetail_; }
    QWidget* exportSpinner() const { return spinner_; }
    QWidget* mainColumn() const { return mainColumn_; }
    static QString twoLines(const QString& text, const QFont& font, int width);
    int contentGeneration() const { return generation_; }
    // How often the whole view has read the model.
    int refreshCount() const { return refreshes_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void refresh();
    void followFile();
    void refreshTime();
    void refreshTopBar();
    void refreshExport();
    void observe();
    void showInspector(double shown);

    EditorViewModel& model_;
    std::unique_ptr<class ClipListModel> clipAdapter_;
    std::unique_ptr<class TransportModel> transportAdapter_;
    bool inspectorVisible_ = true;
    double inspectorShown_ = 1;
    int inspectorRestWidth_ = 0;
    int generation_ = 0;
    int refreshes_ = 0;
    QImage frame_;
    std::optional<QString> frameURL_;

    QWidget* content_ = nullptr;
    KeyCatcher* catcher_ = nullptr;
    QWidget* topBar_ = nullptr;
    QWidget* fileTile_ = nullptr;
    QLabel* fileTitle_ = nullptr;
    QLabel* fileSubtitle_ = nullptr;
    TransportCluster* cluster_ = nullptr;
    QToolButton* shortcutsButton_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* rangesButton_ = nullptr;
    QWidget* mainColumn_ = nullptr;
    CutViewer* viewer_ = nullptr;
    TransportBar* transportBar_ = nullptr;
    QWidget* timelineHolder_ = nullptr;
    TimelineView* timeline_ = nullptr;
    QWidget* inspectorDivider_ = nullptr;
    ClipListPanel* clipList_ = nullptr;
    QWidget* inspectorColumn_ = nullptr;
    QPointer<QVariantAnimation> inspectorMotion_;
    QWidget* overlay_ = nullptr;
    QWidget* spinner_ = nullptr;
    QLabel* exportTitle_ = nullptr;
    QLabel* percent_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* exportDetail_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    std::vector<NotificationObserver> observers_;
    NotificationObserver languageObserver_;
};

} // namespace korvessa
