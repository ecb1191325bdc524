#pragma once
// The people window: the directory on the left, the person's nameplate preview, design tiles,
// fields and links in the middle, and the target line at the bottom through which the scene
// board assigns a person to one source of one box. Every edit goes to the people store at
// once; there is no save or cancel. Built on first use, kept when closed, rebuilt on the next
// opening after the interface language changed. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/People/PeopleModel.hpp"
#include "Platform/Signal.hpp"

class QAbstractButton;
class QTimer;
class QButtonGroup;
class QCheckBox;
class QColorDialog;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace korvessa {

class PeopleStore;
class PlatePlayer;
class PlatePreview;
class StyleTile;

// What the window assigns to: one source of one box.
struct PeopleTarget {
    std::string title;                    // box title · source title
    std::optional<std::string> personID;  // who the source carries now
    NameplateGroup group = NameplateGroup::person;
    bool tall = false;                    // a portrait canvas
};

class PeopleDesk : public QObject {
    Q_OBJECT
public:
    // Nameplates are drawn through PlatePaint's installed scene nameplates.
    static PeopleDesk& shared();
    explicit PeopleDesk(PeopleStore& store);
    ~PeopleDesk() override;

    void present(std::optional<PeopleTarget> target, std::function<void(std::optional<std::string>)> onAssign);

    // The controls' operations (public for the window's own tests).
    void addPerson();
    void duplicatePerson();
    void deletePerson();
    void assign();
    void unassign();
    void select(const std::string& id);
    void setGroup(NameplateGroup group);
    void setTall(bool tall);
    void pickTemplate(NameplateTemplate t);
    void addLink(LinkKind kind);
    void removeLink(const std::string& linkID);
    void resetLayout();
    void formChanged();
    void playPreview();
    void setLoops(bool loops);
    // Placement edits made in the preview, one step per gesture (Ctrl+Z, Ctrl+Shift+Z).
    void undoPlacement();
    void redoPlacement();
    std::size_t undoSteps() const { return undo_.size(); }

    std::optional<Person> current() const;
    const std::vector<Person>& people() const { return people_; }
    const std::optional<PeopleTarget>& target() const { return target_; }
    NameplateGroup group() const { return group_; }
    QWidget* window() const { return window_; }
    // Asked before a person is deleted in place of the dialog (tests); borrowed, it outlives
    // the desk's use of it.
    struct DeleteQuestion {
        virtual ~DeleteQuestion() = default;
        virtual bool confirm(const Person& person) = 0;
    };
    void setDeleteQuestion(DeleteQuestion* question) { deleteQuestion_ = question; }

    struct Fields {
        QLineEdit *name, *title, *company, *email, *phone, *website, *hold, *gap;
        QCheckBox *showEmail, *showPhone, *showWebsite, *showQR;
        QLineEdit* accent;
        QToolButton* accentWell;
        QComboBox *align, *motion, *qrMotion, *emphasis, *qrEmphasis;
        QSlider *size, *every;
        QLabel* everyReadout;
    };
    const Fields& fields() const { return f_; }
    QLabel* targetLabel() const { return targetLabel_; }
    QPushButton* assignButton() const { return assignButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    QListWidget* list() const { return list_; }
    PlatePreview* preview() const { return preview_; }
    PlatePlayer* player() const { return player_; }
    const std::vector<StyleTile*>& tiles() const { return tiles_; }
    QPushButton* playButton() const { return playButton_; }
    QCheckBox* loopBox() const { return loopBox_; }
    QPushButton* resetLayoutButton() const { return resetLayoutButton_; }
    // A deferred repaint of the design tiles is waiting.
    bool tilesPending() const;

    static const std::vector<ShowEmphasis>& plateEmphases();
    static const std::vector<ShowEmphasis>& qrEmphases();
    // Six hex digits, number signs at either end ignored; anything else the platform blue.
    static QColor accentColor(const std::string& hex);
    // "2,5" reads 2.5; no number, a negative number or 0 read 0.
    static double readSeconds(const QString& text);

private:
    void build();
    void teardown();
    void reloadList();
    void selectRow();
    void fillForm();
    void refreshTarget();
    void apply(const Person& person);
    void rebuildLinks(const Person& person);
    void layoutTiles();
    // Preview and player at once; the design tiles on the next turn (`all`) or once edits pause.
    void refreshPictures(bool all);
    void repaintTiles();
    void updatePlayButton();
    void placementEdited(const Person& before);
    void linkChanged(const std::string& linkID);
    void updateResetButton();
    // The accent's swatch (and an open chooser) show the hex field's colour.
    void showAccent();
    void openAccentChooser();

    PeopleStore& store_;
    QPointer<QWidget> window_;
    QPointer<QColorDialog> accentChooser_;
    QListWidget* list_ = nullptr;
    PlatePreview* preview_ = nullptr;
    PlatePlayer* player_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QCheckBox* loopBox_ = nullptr;
    QTimer* tileWork_ = nullptr;
    QComboBox* groupControl_ = nullptr;
    QComboBox* orientation_ = nullptr;
    QPushButton* resetLayoutButton_ = nullptr;
    QPushButton *duplicateButton_ = nullptr, *removeButton_ = nullptr;
    QToolButton* addLinkButton_ = nullptr;
    QGridLayout* tileGrid_ = nullptr;
    std::vector<StyleTile*> tiles_;
    QVBoxLayout* linksBox_ = nullptr;
    QLabel* targetLabel_ = nullptr;
    QPushButton *assignButton_ = nullptr, *clearButton_ = nullptr;
    Fields f_ {};

    std::vector<Person> people_;
    std::optional<std::string> selectedID_;
    std::optional<PeopleTarget> target_;
    std::function<void(std::optional<std::string>)> onAssign_;
    DeleteQuestion* deleteQuestion_ = nullptr;
    // The window's preview, tiles and player; they end with the window.
    Connections windowLinks_;
    bool filling_ = false;
    bool tall_ = false;
    NameplateGroup group_ = NameplateGroup::person;
    AppLanguage builtLanguage_;
    struct PlacementStep {
        std::string personID;
        std::map<std::string, PartTweak> before, after;
    };
    std::vector<PlacementStep> undo_, redo_;
};

} // namespace korvessa
