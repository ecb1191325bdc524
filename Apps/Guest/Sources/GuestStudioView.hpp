#pragma once
// The full guest window's content: the host's program on top, and below it the Connection,
// Camera, Audio Mixer and Controls docks. It follows the session and the form at every change
// and refreshes the virtual devices the system lists every 2 s.

#include "Guest/Sources/GuestStudio.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"

#include <QPixmap>
#include <QWidget>

#include <memory>
#include <set>

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVariantAnimation;

namespace korvessa {

class ProgramPicture;

// Shows the program picture, fitted to the view over black. A view that comes later takes the
// picture over from the one before.
class ProgramView : public QWidget {
public:
    ProgramView(ProgramPicture& picture, QWidget* parent = nullptr);
    ~ProgramView() override;
    void release();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ProgramPicture& picture_;
};

// The guest's own camera, mirrored and filling its frame.
class SelfPreview : public QWidget {
public:
    SelfPreview(GuestCamera& camera, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    GuestCamera& camera_;
    QTimer* tick_;
    // The camera's 1080p frames scaled on the previews' worker: the window's thread only draws.
    std::unique_ptr<PreviewScaler> scaler_;
};

// A level bar: -60 dBFS or less shows nothing, 0 fills it; red above -3, yellow above -12.
class GuestMeter : public QWidget {
public:
    explicit GuestMeter(QWidget* parent = nullptr);
    void setLevel(float dBFS);
    float level() const { return level_; }
    // The bar's width as drawn now: it moves to a new level over 80 ms.
    double shownFraction() const { return shown_; }
    static double fraction(float dBFS);
    static QColor colour(float dBFS);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    float level_ = -90;
    double shown_ = 0;
    QVariantAnimation* move_;
};

// The microphone, speakers and camera switches, as the Controls dock and the mini panel do them.
namespace GuestControls {
void toggleMicrophone(GuestClient& client);
void toggleSpeakers(GuestClient& client);
void toggleCamera(GuestClient& client);  // a retry while the camera is missing
QIcon symbol(const char* name);
// Drawn in one colour, for the mini panel's discs.
QIcon symbol(const char* name, const QColor& colour);
} // namespace GuestControls

// "%.0f dB" while the microphone is on and above -89, else "-∞ dB".
QString levelReadout(bool micOn, float level);

class GuestStudioView : public QWidget {
public:
    explicit GuestStudioView(GuestStudio& studio, QWidget* parent = nullptr);
    ~GuestStudioView() override;
    static QPixmap roundedLogo(double scale);

    // The devices the system lists now, and the camera choice kept or made.
    void refresh();
    void pick(StudioCamera camera);
    const std::set<StudioCamera>& listed() const { return listed_; }
    bool micListed() const { return micListed_; }
    // Reads the clipboard's text; a code found in it goes into the code field.
    void paste();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void placeOverlays();
    QWidget* dock(const char* titleKey, QWidget* body, int minimumWidth, int fixedWidth = 0);
    QWidget* connectionDock();
    QWidget* cameraDock();
    QWidget* mixerDock();
    QWidget* controlsDock();

    GuestStudio& studio_;
    GuestClient& client_;
    int observer_ = 0;
    std::set<StudioCamera> listed_;
    bool micListed_ = true;
    QTimer* tick_;

    QWidget* preview_;
    ProgramView* program_;
    QWidget* idleCard_;
    QLabel* idleStatus_;
    QLabel* pill_;
    SelfPreview* self_;
    QGraphicsOpacityEffect* selfOpacity_;
    QPushButton* shrinkButton_;

    QLineEdit* name_;
    QLineEdit* code_;
    QPushButton* join_;
    QPushButton* leave_;
    QPushButton* cameraRows_[2];
    QLabel* cameraMissing_;
    QLabel* micIcon_;
    QLabel* micSourceSymbol_;
    GuestMeter* meter_;
    QLabel* readout_;
    QLabel* micWarning_;
    QPushButton* micToggle_;
    QPushButton* speakersToggle_;
    QPushButton* cameraToggle_;
    QPushButton* selfToggle_;
    QPushButton* shrinkToggle_;
};

} // namespace korvessa
