#pragma once
// The two settings sections of the vertical program: its recording check box with a note
// on the picture size, and its stream (on/off, service, server, stream key). Each control is
// loaded from the settings (the key from the keychain) when its section is built and writes
// back on every change.

#include "Platform/Signal.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>

#include <utility>


namespace korvessa {

class DualSettingsPane : public QObject {
    Q_OBJECT

public:
    DualSettingsPane();
    ~DualSettingsPane() override;

    QWidget* recordSection();
    QWidget* streamSection();
    void refreshNote();
    // Saves the server and key fields as they stand, also text not yet confirmed.
    void commitFields();

    // Either check box changed its setting.
    Signal<> onChange;
    // What the pane asks the program: the main output's live size (width, height).
    struct Program {
        virtual ~Program() = default;
        virtual std::pair<int, int> outputSize() const = 0;
    };
    // Borrowed; the program takes itself back before it goes. Without one the note is for
    // 1920×1080.
    void setProgram(const Program* program) { program_ = program; }
    const Program* program() const { return program_; }

    QLineEdit* serverField() const { return serverField_; }
    QLineEdit* keyField() const { return keyField_; }
    QLabel* note() const { return note_; }
    QComboBox* serviceMenu() const { return serviceMenu_; }

    void recordToggled(bool on);
    void streamToggled(bool on);
    void serviceChanged(int index);
    void fieldChanged(QLineEdit* field);

private:
    void makeFields();
    const Program* program_ = nullptr;
    QPointer<QLineEdit> serverField_;
    QPointer<QLineEdit> keyField_;
    QPointer<QLabel> note_;
    QPointer<QComboBox> serviceMenu_;
};

} // namespace korvessa
