#pragma once
// The jingles window: a floating dark panel with one row per jingle (title, shortcut, play,
// stop while it is on air, edit, delete) and a bar to add clips and stop the jingle on air.
// Rows are rebuilt when the library changes and after each play or stop from the window.
// Created once at launch; main thread.

#include "KorvessaCore/Soundboard/SoundPad.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDialog;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvessa {

class JingleLibrary;
class Soundboard;

class JingleRow : public QWidget {
public:
    JingleRow(const Jingle& jingle, bool playing, QWidget* parent = nullptr);
    Jingle jingle;
    // Its play, stop, edit and delete buttons were clicked.
    Signal<> onPlay, onStop, onEdit, onDelete;
    QPushButton* playButton = nullptr;
    QPushButton* stopButton = nullptr;
    QLabel* shortcutLabel = nullptr;
};

class JingleDesk {
public:
    static constexpr const char* frameSetting = "korvessa.jingles.desk";

    JingleDesk(JingleLibrary& library, Soundboard& board);
    ~JingleDesk();

    void show();
    QWidget* panel() const { return panel_; }
    const std::vector<JingleRow*>& rows() const { return rows_; }
    QLabel* emptyLabel() const { return emptyLabel_; }
    void add(const std::vector<QString>& files);
    void stopOnAir();
    QDialog* edit(const Jingle& jingle);
    void placeEmptyLabel();

private:
    void reload();
    void saveFrame();
    bool restoreFrame();
    struct TakenByOthers;

    JingleLibrary& library_;
    Soundboard& board_;
    QWidget* panel_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    std::vector<JingleRow*> rows_;
    bool needsCenter_ = true;
    // The panel's hide report; the panel goes first, in the destructor.
    Connection panelLink_;
    Connections rowLinks_;  // made again with the rows
    Connections libraryLinks_;  // the library's changes and notes
    LifetimeGuard lifetime_;
};

} // namespace korvessa
