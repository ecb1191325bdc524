#pragma once
// The teleprompter: a small floating panel on every workspace that scrolls the operator's
// script upwards at an adjustable speed. It is kept out of the studio's own screen capture:
// the window carries the X11 property "_KORVESSA_EXCLUDE_FROM_CAPTURE" (and the Qt property
// `excludeFromCapture`), which display and window capture skip. One panel per process.

#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;
class QTextEdit;
class QTimer;

namespace korvessa {

class TeleprompterPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool excludeFromCapture READ excludeFromCapture CONSTANT)

public:
    static constexpr const char* scriptKey = "korvessa.prompter.script";
    static constexpr const char* speedKey = "korvessa.prompter.speed";
    static constexpr const char* sizeKey = "korvessa.prompter.size";
    // The X11 window property screen capture looks for.
    static constexpr const char* captureExclusionAtom = "_KORVESSA_EXCLUDE_FROM_CAPTURE";

    static TeleprompterPanel& shared();
    // The shared panel when something has already made it; none before.
    static TeleprompterPanel* sharedIfMade();
    TeleprompterPanel();
    ~TeleprompterPanel() override;

    // Hides (and stops) a visible panel; else shows it, placed at the top centre of the
    // window's screen the first time.
    void toggle(QWidget* near);
    void play();
    void stop();
    void tick();
    // The button, Space and the hot key: toggles scrolling while the panel is visible.
    void playPressed();
    // Keys while playing, or while the script is not being typed in; false when not ours.
    bool handleKey(int key);

    bool playing() const { return playing_; }
    double offset() const { return offset_; }
    bool excludeFromCapture() const { return true; }
    QTextEdit* textView() const { return text_; }
    QSlider* speedSlider() const { return speed_; }
    QSlider* sizeSlider() const { return size_; }
    QPushButton* playButton() const { return playButton_; }
    // The scroll position the user or the prompter set, in points from the top.
    void scrollTo(double offset);

    void applyLanguage();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The panel moves by dragging its background.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void build();
    void slid();
    void applyFont();
    double maxOffset() const;
    void markExcludedFromCapture();

    QTextEdit* text_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QSlider* speed_ = nullptr;
    QSlider* size_ = nullptr;
    QLabel* speedLabel_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QLabel* hint_ = nullptr;
    QWidget* marker_ = nullptr;
    QTimer* timer_ = nullptr;
    QElapsedTimer clock_;
    double lastTick_ = 0;
    double offset_ = 0;
    bool playing_ = false;
    bool placed_ = false;
    QPoint dragFrom_;
};

} // namespace korvessa
