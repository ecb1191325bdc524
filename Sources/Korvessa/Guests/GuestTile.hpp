#pragma once
// The pieces a guest slot's tile rests on: the tile itself (the guest's picture under a control
// bar, drag source and drop target for swapping two slots), the grid that lays the tiles out,
// and the popover in which the host edits a guest's encoder wish. Main thread only.
#include "Korvessa/Guests/GuestCameraFormat.hpp"
#include "Korvessa/Guests/GuestNetwork.hpp"
#include "Korvessa/Guests/GuestSession.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/Signal.hpp"

#include <QColor>
#include <QLineF>
#include <QRect>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMimeData;
class QPushButton;
class QSlider;
class QToolButton;

namespace korvessa {

class LevelMeter;
class PreviewScaler;
class GuestTranslatePanel;
class HostHearingPanel;

// The short title of a wish on the tile's encoder button ("H.265 · 8 Mbps", or automatic).
std::string encoderButtonTitle(const GuestEncoderSettings& wish, const std::string& codec);
// "H.264" or "H.265" for a janus::VideoCodec, empty before the guest's pictures say which.
std::string videoCodecName(std::int32_t codec);
// A button's symbol image, tinted or in the button ink; a symbol without an image shows a
// glyph. `withTitle` keeps the button's title beside it.
void guestSymbol(QPushButton* button, const QString& symbol, const std::optional<QColor>& tint, bool withTitle = false);
// "0.75 Mbps", "8 Mbps": kilobits per second as megabits, two decimals unless whole.
std::string encoderRateText(std::int64_t kbps);
// Where a popover of `size` opens for a button at `anchor` (global): above it when it fits on
// `screen`, else below when that fits, else on the roomier side; its leading edge on the
// button's; kept on the screen.
QPoint popoverOrigin(const QRect& anchor, const QSize& size, const QRect& screen, bool rightToLeft);
// Shows `popover` there for `anchor`.
void placePopover(QWidget* popover, const QWidget* anchor);

class GuestEncoderPanel : public QObject {
    Q_OBJECT
public:
    explicit GuestEncoderPanel(QObject* parent = nullptr);
    ~GuestEncoderPanel() override;

    Signal<const GuestEncoderSettings&> onChange;

    // Shows the wish without raising onChange; a value outside a list gets an item of its own.
    void show(const GuestEncoderSettings& wish);
    void resetAll();
    const GuestEncoderSettings& settings() const { return settings_; }
    // The popover's content; owned by the panel.
    QWidget* view() const { return view_; }

    static constexpr int rates[] = {500, 750, 1000, 1250, 1500, 1750, 2000, 3000, 4000,
                                    6000, 8000, 10000, 12000, 14000, 16000, 20000, 25000, 30000};
    static constexpr int peaks[] = {125, 150, 200, 300};
    static constexpr int keyFrames[] = {1, 2, 4, 8};

    // The pop-ups by field: rate, mode, peak, keyFrame, priority, profile.
    QComboBox* popup(int index) const { return popups_[index]; }

private:
    void changed();
    static void select(QComboBox* popup, int value);
    static int value(const QComboBox* popup);

    QWidget* view_;
    QComboBox* popups_[6];
    GuestEncoderSettings settings_;
    bool refreshing_ = false;
};

// The tiles in one column for a single guest, else two, with 8-point gaps and no margin.
class GuestTiles : public QWidget {
public:
    explicit GuestTiles(QWidget* parent = nullptr);
    void setTiles(std::vector<QWidget*> tiles);
    const std::vector<QWidget*>& tiles() const { return tiles_; }
    static std::vector<QRect> grid(int count, QSize size);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void place();
    std::vector<QWidget*> tiles_;
};

class GuestTile : public QWidget {
    Q_OBJECT
public:
    explicit GuestTile(QWidget* parent = nullptr);
    ~GuestTile() override;

    static constexpr const char* dragType = "com.korvessa.guest-slot";

    std::string slot;
    Signal<const std::string&, const GuestEncoderSettings&> onEncoder;  // slot, wish
    Signal<const std::string&, const std::string&> onMove;              // from, to
    Signal<const std::string&> onStill;                                 // slot
    Signal<const std::string&> onStillRemove;                           // slot
    Signal<const std::string&, bool> onStillPin;                        // slot, pinned

    bool stillPinned = false;
    bool stillAvailable = false;
    double netAt = 0;
    std::string codec;  // what the guest's pictures come in, as the encoder button names it

    // The controls the deck writes and whose signals it takes.
    QPushButton *mute, *guestMic, *guestSpeakers, *video, *stage, *still, *kick, *encoder, *translate, *hearing;
    QComboBox *camera, *slotMenu;
    QSlider* volume;
    LevelMeter* meter;
    QLabel *dot, *name, *netLabel, *pictureLabel;
    QWidget *rateRow, *dim;
    GuestEncoderPanel* encoderPanel;
    GuestTranslatePanel* translatePanel;
    HostHearingPanel* hearingPanel;
    // Show the translators' state of this tile's slot in its panels and lane buttons; nothing
    // while the tile has no slot.
    void refreshTranslate();
    void refreshHearing();

    // The slider runs from 0 to the cube root of 2 in these steps.
    static constexpr int volumeSteps = 1000;
    double volumeValue() const;
    void setVolumeValue(double value);

    // The still button: the slot's still picture framed yellow when pinned, else the photo
    // symbol; always on its rounded dark square.
    void showStill(const std::optional<QImage>& thumbnail, bool pinned);
    void fillCamera(const std::vector<GuestCameraFormat>& formats, int wantEdge, int wantFPS, int wantShort);
    void setStage(bool onStage);
    void setLevel(float level, bool muted);
    // Hides network figures older than 8 s.
    void expireNetwork();
    // The state dot's colour, and its tip from the figures it stands for (none: no tip); each
    // touched only when it changes, for the deck sets them ten times a second.
    void setDot(const QColor& colour, const std::optional<GuestNetwork>& figures);
    // The guest's picture; an empty picture shows the placeholder.
    void setPicture(const QImage& picture);
    // A guest's frame, scaled to fill the tile on the previews' worker and shown once ready
    // (the first one at once): a guest's 1080p pictures at 30 a second would fill the main thread.
    void offerPicture(const PixelBuffer& frame);
    // `text` in place of the picture ("…" while none has come).
    void showPlaceholder(const QString& text = QStringLiteral("\u2026"));
    bool dropHighlight() const { return dropHighlight_; }
    const std::vector<std::string>& cameraShown() const { return cameraShown_; }

    // Whether a drag from `start` to `now` has gone far enough to start.
    static bool dragDistanceReached(QPointF start, QPointF now) { return QLineF(start, now).length() > 6; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QColor dotColour_;
    std::optional<GuestNetwork> dotFigures_;
    void slotPicked();
    void stillPressed();
    void openEncoder();
    // The panels' reports: the encoder's wish goes on as the tile's, the translation choices to
    // the translators.
    Connections panelLinks_;
    void showPopover(QPushButton* button, QWidget* content, QPointer<QFrame>& popover);
    void setDropHighlight(bool on);
    void placeBar();
    // Where the picture goes: the tile above its bar.
    QRect pictureArea() const;
    static std::optional<std::string> draggedSlot(const QMimeData* data);

    QWidget* bar_;
    QImage picture_;
    std::unique_ptr<PreviewScaler> scaler_;
    std::optional<QPointF> dragStart_;
    bool dropHighlight_ = false;
    std::string stageTitle_;
    std::vector<std::string> cameraShown_;
    QPointer<QFrame> encoderPopover_, translatePopover_, hearingPopover_;
};

} // namespace korvessa
