#pragma once
// The two settings sections of the vertical program: its recording check box with a note
// on the picture size, and its stream (on/off, service, server, stream key). Each control is
// loaded from the settings (the key from the keychain) when its section is built and writes
// back on every change.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>

#include <functional>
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

    // Called after either check box changed its setting.
    std::function<void()> onChange;
    // The main output size; the owner returns the live one.
    std::function<std::pair<int, int>()> horizontal = [] { return std::pair {1920, 1080}; };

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
    QPointer<QLineEdit> serverField_;
    QPointer<QLineEdit> keyField_;
    QPointer<QLabel> note_;
    QPointer<QComboBox> serviceMenu_;
};

} // namespace korvessa
