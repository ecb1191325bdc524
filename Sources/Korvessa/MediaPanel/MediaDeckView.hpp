#pragma once
// The panel of a media tab: the playlist column on the left, the preview of the current item
// on the right with its title, crop zoom, time row and transport, the DICOM toolbar while a
// DICOM series is shown, and the options strip along the bottom. It drives one `MediaDeck`
// (its engine and crop) and mirrors the engine's state in `refresh`. Main thread only.

#include "Korvessa/MediaPanel/MediaDeck.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QToolButton;

namespace korvessa {

class AlbumSegments;
class AlbumView;
class DicomBar;
class DicomPlayer;
class FrameZoom;
class MediaSurfaceView;
class SourceShapeSwitch;

class MediaDeckView : public QWidget {
public:
    explicit MediaDeckView(MediaDeck& deck, QWidget* parent = nullptr);
    ~MediaDeckView() override;

    MediaDeck& deck() const { return deck_; }
    void refresh();
    void applyLanguage();
    // A key routed by the shell or reaching the panel; true when it was used.
    bool handleKey(QKeyEvent* event);
    void dicomStateChanged();

    // "%d:%02d" of the rounded seconds; negative and non-finite values as 0:00.
    static std::string clockText(double seconds);
    // The width of the list column for a content width (list open on the playlist or the
    // album, or closed).
    static double listWidth(double contentWidth, bool listOpen, bool albumTab = false);

    // Asks for the files to open: (choose DICOM, replacing) to the chosen paths, empty when
    // cancelled.
    class FileChooser {
    public:
        virtual ~FileChooser() = default;
        virtual std::vector<std::string> choose(bool dicom, bool replacing) = 0;
    };
    // Borrowed, it outlives the view; none: the desktop's file dialog (tests hand in their own).
    void setFileChooser(FileChooser* chooser) { chooser_ = chooser; }
    std::vector<std::string> chooseFiles(bool dicom, bool replacing);

    // Actions (the controls call them; tests too).
    void togglePlay();
    void goBack();
    void goForward();
    void backTen();
    void forwardTen();
    void speedChanged(int index);
    void loopChanged(int index);
    void fitChanged(int index);
    void shapeChanged(int segment);
    void volumeChanged(int value);
    void togglePlaylist();
    void openNew();
    void addMore();
    void addDicom();
    void removeItem();
    void playClickedRow(int row);
    void revealRow(int row);
    // The left column shows the album (true) or the playlist.
    void setAlbumTab(bool on);

    // Parts, for the shell and tests.
    MediaSurfaceView* preview() const { return preview_; }
    DicomBar* dicomBar() const { return dicomBar_; }
    QListWidget* list() const { return list_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* elapsedLabel() const { return elapsedLabel_; }
    QLabel* durationLabel() const { return durationLabel_; }
    QSlider* slider() const { return slider_; }
    QToolButton* playButton() const { return playButton_; }
    QToolButton* rotateLeftButton() const { return rotateLeft_; }
    QComboBox* speedMenu() const { return speed_; }
    QComboBox* loopMenu() const { return loop_; }
    QComboBox* fitMenu() const { return fit_; }
    SourceShapeSwitch* shapeControl() const { return shapeControl_; }
    FrameZoom& frameZoom() const { return *frameZoom_; }
    bool listOpen() const { return listOpen_; }
    bool albumTab() const { return albumTab_; }
    AlbumView* album() const { return album_; }
    AlbumSegments* panelTabs() const { return panelTabs_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void layoutParts();
    bool handleDicomKey(QKeyEvent* event, DicomPlayer& player);
    std::shared_ptr<DicomPlayer> dicomPlayer() const;
    void rememberFolder(const std::vector<std::string>& paths);
    void showListMenu(const QPoint& at);
    void applyFrameZoom();
    void applyPanelTabTitles();

    MediaDeck& deck_;
    MediaLibrary& library_;
    MediaSurfaceView* preview_;
    QListWidget* list_;
    QPushButton* openButton_;
    QPushButton* addButton_;
    QPushButton* dicomButton_;
    QPushButton* removeButton_;
    QPushButton* clearButton_;
    QToolButton* hideListButton_;
    QToolButton* showListButton_;
    QToolButton* playButton_;
    QToolButton* backButton_;
    QToolButton* forwardButton_;
    QToolButton* rewindButton_;
    QToolButton* skipButton_;
    QToolButton* frameOut_;
    QToolButton* frameIn_;
    QToolButton* frameReset_;
    QToolButton* rotateLeft_;
    QToolButton* rotateRight_;
    QToolButton* rotateReset_;
    QSlider* slider_;
    QSlider* volume_;
    QLabel* elapsedLabel_;
    QLabel* durationLabel_;
    QLabel* titleLabel_;
    QLabel* volumeCaption_;
    QComboBox* speed_;
    QComboBox* loop_;
    QComboBox* fit_;
    SourceShapeSwitch* shapeControl_;
    QWidget* transport_;
    QWidget* options_;
    DicomBar* dicomBar_;
    AlbumSegments* panelTabs_;
    AlbumView* album_;
    std::unique_ptr<FrameZoom> frameZoom_;
    Connections zoomLinks_;  // the frame zoom's crop and look
    bool listOpen_ = true;
    bool albumTab_ = false;
    bool panelTabsWide_ = true;
    bool refreshing_ = false;
    // Nobody sees the view (its window minimised, or shown with another pane): the library's
    // quarter-second changes wait for the next showing instead of laying out what is not seen.
    bool unseen() const;
    bool stale_ = false;
    std::optional<std::string> lastShapeURL_;
    // What the last opening left out and why, shown in the title until the next opening.
    std::optional<std::string> refused_;
    std::string refusedOver_;  // the item shown when it was refused
    std::string currentKey() const;
    LifetimeGuard lifetime_;
    // The tabs' and the album's reports; they end before the album, a child, goes.
    Connections albumLinks_;
    Connections previewLinks_;  // wheel and pointer over the preview, which is a child
    FileChooser* chooser_ = nullptr;
};

} // namespace korvessa
