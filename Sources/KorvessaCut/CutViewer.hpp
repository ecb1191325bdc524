#pragma once
// The large area of the editor between the top bar and the transport bar. While a video is open
// it shows the player's picture (handed in by the host through `setFrame`) in a rounded frame,
// with badges for the playhead time, the frame number and the file name, and a notice when the
// picture cannot be shown; otherwise an empty state that invites a drop and offers a Choose
// button. The whole viewer takes dropped video files, and wheel scrolling over the picture goes
// to the timeline. The owner calls `refresh()` when the model changes. Main thread.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdint>

#include <memory>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;

namespace korvessa {

class DispatchQueue;
class EditorViewModel;
class VideoScrollForwarder;

class CutViewer : public QWidget {
public:
    explicit CutViewer(EditorViewModel& model, QWidget* parent = nullptr);
    ~CutViewer() override;

    void refresh();
    // The playhead moved: only the time and frame badges.
    void refreshTime();
    // The player's newest picture.
    void setFrame(const QImage& frame);
    const QImage& frame() const { return frame_; }

    // "#00075": the playhead's frame, at least five digits.
    static QString frameNumber(double seconds, double frameRate);

    // What shows, for the window and for tests.
    bool showsEmptyState() const;
    std::vector<QString> badgeTexts() const;
    bool showsUndecodableNotice() const;
    QLabel* noticeTitle() const { return noticeTitle_; }
    QLabel* noticeBody() const { return noticeBody_; }
    QPushButton* chooseButton() const { return choose_; }
    QLabel* dropTitle() const { return dropTitle_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QRectF pictureRect() const;
    void layoutOverlays();
    void composeFrame();

    // A frame's picture area drawn off the main thread, and what it was drawn for.
    struct Composed {
        std::uint64_t frame = 0;
        QSize size;
        double ratio = 1;
        QColor stage, hairline;
        QImage picture;
    };

    EditorViewModel& model_;
    QImage frame_;
    std::uint64_t frameNumber_ = 0;
    Composed composed_;
    bool composing_ = false;
    std::unique_ptr<DispatchQueue> composer_;
    QWidget* empty_;
    QLabel* emptyIcon_;
    std::pair<QRgb, QRgb> emptyInks_ {};
    QLabel* dropTitle_;
    QLabel* dropBody_;
    QPushButton* choose_;
    QWidget* badges_;
    std::vector<QLabel*> badgeLabels_;
    QWidget* notice_;
    QLabel* noticeIcon_;
    QLabel* noticeTitle_;
    QLabel* noticeBody_;
    std::unique_ptr<VideoScrollForwarder> forwarder_;
    bool current_ = false;  // refreshed at least once
};

} // namespace korvessa
