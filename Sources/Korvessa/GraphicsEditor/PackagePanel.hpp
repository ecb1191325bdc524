#pragma once
// The inspector's intro / outro section: makes the edited scene a package (a video played as its
// backdrop for a set length, with its own sound and optionally a soundboard pad, then the next
// scene or a hold on the last picture) and edits it. Every edit goes to the scene's package in
// the graphics store; the panel keeps no copy and reads the store at every refresh. Main thread.

#include "Platform/Signal.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace korvessa {
class ShowGraphicsStore;
class Soundboard;
struct ShowPackage;
}

namespace korvessa::graphicseditor {

class PackagePanel final : public QWidget {
public:
    PackagePanel(ShowGraphicsStore& store, QWidget* parent = nullptr);

    std::string setID;
    Signal<> onWillChange, onEdited;
    // What the panel asks of its desk; without one it knows of no other scene and asks for no file.
    class Questions {
    public:
        virtual ~Questions() = default;
        // Each scene's id and shown title, in order.
        virtual std::vector<std::pair<std::string, std::string>> sceneTitles() const = 0;
        // Asks for a file (a movie when `movie`, else a sound); none when cancelled.
        virtual std::optional<std::filesystem::path> pickFile(bool movie) const = 0;
    };
    const Questions* questions = nullptr;
    Soundboard* soundboard = nullptr;

    void applyLanguage();
    void refresh();
    // A pad's sound length in seconds, one decimal, at least 1; 5 when it cannot be read.
    static double padSeconds(const Soundboard* board, const std::string& padID);
    // A typed length: "," as the decimal point, unreadable or negative as 0, at most 3600.
    static double typedLength(const QString& text);

    // Actions (the controls' and the tests').
    void toggled(bool on);
    void roleChanged(int index);
    void pickVideo();
    void dropVideo();
    void useVideoLength();
    void durationChanged();
    void volumeChanged();
    void soundChanged(int index);
    void afterChanged(int index);

    QLabel* heading = nullptr;
    QCheckBox* enable = nullptr;
    QWidget* details = nullptr;
    QComboBox* role = nullptr;
    QLabel* videoName = nullptr;
    QPushButton* chooseVideo = nullptr;
    QPushButton* removeVideo = nullptr;
    QLabel* videoVolumeLabel = nullptr;
    QSlider* videoVolume = nullptr;
    QLabel* durationLabel = nullptr;
    QLineEdit* duration = nullptr;
    QPushButton* videoLength = nullptr;
    QLabel* soundLabel = nullptr;
    QComboBox* sound = nullptr;
    QLabel* soundVolumeLabel = nullptr;
    QSlider* soundVolume = nullptr;
    QLabel* afterLabel = nullptr;
    QComboBox* after = nullptr;

private:
    void change(const std::function<void(ShowPackage&)>& edit);
    void rebuildMenus(const std::vector<std::pair<std::string, std::string>>& list);

    ShowGraphicsStore& store_;
    std::string signature_;
    bool loading_ = false;
};

} // namespace korvessa::graphicseditor
