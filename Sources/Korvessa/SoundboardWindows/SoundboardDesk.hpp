#pragma once
// The soundboard window: a floating dark panel with the pads as a grid of tiles. A click or
// the pad's key (1-0, q-p, a-l while the panel has the focus) fires a pad, a hold pad stops on
// release; tiles light while they sound and show how far they have played. Sounds are added
// with a button or dropped on the grid; each pad's menu edits, replaces, moves or deletes it;
// the bottom bar stops everything, records the stop-all shortcut, switches the local monitor
// and sets the effects bus volume. Created once at launch; main thread.

#include "Korvessa/SoundboardWindows/PadGrid.hpp"
#include "KorvessaCore/Soundboard/SoundPad.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QDialog;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;

namespace korvessa {

class JingleLibrary;
class PadGridView;
class PadView;
class ShortcutRecorder;
class Soundboard;

// The panel: pad keys go to `onKey` once per press (no key repeat, not with Ctrl, Alt or
// Super held), and their release too (key, down).
class SoundboardPanel : public QWidget {
public:
    SoundboardPanel();
    Signal<const QString&, bool> onKey;
    Signal<> onHide;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::set<QString> held_;
};

class SoundboardDesk : private PadView::Menus {
public:
    static constexpr const char* frameSetting = "korvessa.soundboard.desk";
    // The keys of the first 29 pads.
    static const QString& padKeys();

    SoundboardDesk(Soundboard& board, JingleLibrary& jingles);
    ~SoundboardDesk() override;

    void show();
    // Draws the hidden window once off screen in a turn of its own, so that its first showing
    // finds its controls polished, laid out and their texts shaped.
    void drawAhead();

    // What the desk asks the studio: the effects bus volume its slider starts from.
    struct Bus {
        virtual ~Bus() = default;
        virtual float volume() const = 0;
    };
    // Borrowed, and outlives the desk; without one the slider starts at 1.
    void setBus(const Bus* bus) { bus_ = bus; }
    // The operator moved the volume slider.
    Signal<float> onBusVolume;
    // The soundboard's notes, for the status line.
    Signal<const std::string&> onStatus;

    // The window's parts, for the studio's tests.
    SoundboardPanel* panel() const { return panel_; }
    PadGridView* grid() const { return grid_; }
    PadView* view(const std::string& padID) const;
    QLabel* emptyLabel() const { return emptyLabel_; }
    ShortcutRecorder* stopRecorder() const { return stopRecorder_; }
    QSlider* volume() const { return volume_; }
    QCheckBox* monitorCheck() const { return monitorCheck_; }

    // Adds the files whose extension names a sound; the rest are left out. The pads come a
    // moment later: the files are copied and read off the main thread.
    void add(const std::vector<QString>& files);
    // The pad editor: OK applies title, mode, level, colour and shortcut.
    QDialog* editPad(const std::string& id);
    QMenu* menu(const std::string& id);
    void keyEvent(const QString& key, bool down);

private:
    void build();
    void localize();
    void reload();
    void resizeGrid();
    void tick();
    void saveFrame();
    bool restoreFrame();
    bool takenByOthers(const SoundShortcut& shortcut) const;
    struct TakenByOthers;
    PadView* makeView(const SoundPad& pad);
    QMenu* padMenu(const SoundPad& pad) override { return menu(pad.id); }

    Soundboard& board_;
    JingleLibrary& jingles_;
    const Bus* bus_ = nullptr;
    SoundboardPanel* panel_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    PadGridView* grid_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    ShortcutRecorder* stopRecorder_ = nullptr;
    QCheckBox* monitorCheck_ = nullptr;
    QLabel* volumeLabel_ = nullptr;
    QSlider* volume_ = nullptr;
    std::map<std::string, PadView*> padViews_;
    std::vector<std::string> order_;
    QTimer* ticker_ = nullptr;
    bool needsCenter_ = true;
    // The panel's and the grid's reports, and each tile's by pad; the panel goes first, in the
    // destructor.
    Connections panelLinks_;
    std::map<std::string, Connections> padLinks_;
    Connections boardLinks_;  // the board's changes and notes
    LifetimeGuard lifetime_;
};

} // namespace korvessa
