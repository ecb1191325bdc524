#pragma once
// The people window: the directory on the left, the person's nameplate preview, design tiles,
// fields and links in the middle, and the target line at the bottom through which the scene
// board assigns a person to one source of one box. Every edit goes to the people store at
// once; there is no save or cancel. Built on first use, kept when closed, rebuilt on the next
// opening after the interface language changed. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/People/PeopleModel.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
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
    // The pictures of a person's nameplate in a canvas of a size (the scene nameplates').
    using Pictures = std::function<std::vector<SceneNameplates::Picture>(const Person&, Size)>;

    static PeopleDesk& shared();
    PeopleDesk(PeopleStore& store, Pictures pictures);
    ~PeopleDesk() override;
    // The shared desk's pictures (set once at launch).
    static void setSharedPictures(Pictures pictures);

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

    std::optional<Person> current() const;
    const std::vector<Person>& people() const { return people_; }
    const std::optional<PeopleTarget>& target() const { return target_; }
    NameplateGroup group() const { return group_; }
    QWidget* window() const { return window_; }
    // Asked before a person is deleted; none asks the user in a dialog.
    std::function<bool(const Person&)> confirmDelete;

    struct Fields {
        QLineEdit *name, *title, *company, *email, *phone, *website, *hold, *gap;
        QCheckBox *showEmail, *showPhone, *showWebsite, *showQR;
        QLineEdit* accent;
        QComboBox *align, *motion, *qrMotion, *emphasis, *qrEmphasis;
        QSlider *size, *every;
        QLabel* everyReadout;
    };
    const Fields& fields() const { return f_; }
    QLabel* targetLabel() const { return targetLabel_; }
    QPushButton* assignButton() const { return assignButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    QListWidget* list() const { return list_; }
    QLabel* preview() const { return preview_; }

    static const std::vector<ShowEmphasis>& plateEmphases();
    static const std::vector<ShowEmphasis>& qrEmphases();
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
    void refreshPreview();
    void linkChanged(const std::string& linkID);
    void updateResetButton();

    PeopleStore& store_;
    Pictures pictures_;
    QPointer<QWidget> window_;
    QListWidget* list_ = nullptr;
    QLabel* preview_ = nullptr;
    QComboBox* groupControl_ = nullptr;
    QComboBox* orientation_ = nullptr;
    QPushButton* resetLayoutButton_ = nullptr;
    QPushButton *duplicateButton_ = nullptr, *removeButton_ = nullptr;
    QToolButton* addLinkButton_ = nullptr;
    QGridLayout* tileGrid_ = nullptr;
    std::vector<QPushButton*> tiles_;
    QVBoxLayout* linksBox_ = nullptr;
    QLabel* targetLabel_ = nullptr;
    QPushButton *assignButton_ = nullptr, *clearButton_ = nullptr;
    Fields f_ {};

    std::vector<Person> people_;
    std::optional<std::string> selectedID_;
    std::optional<PeopleTarget> target_;
    std::function<void(std::optional<std::string>)> onAssign_;
    bool filling_ = false;
    bool tall_ = false;
    NameplateGroup group_ = NameplateGroup::person;
    AppLanguage builtLanguage_;
};

} // namespace korvessa
