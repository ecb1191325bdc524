/*
 * Runs the window where the people shown on nameplates are edited, previewed and assigned to a
 * target. present builds the widgets on first use, reads the people from the store and picks a
 * selection; from then on people_, selectedID_, group_ and tall_ are the state that the list,
 * form, preview, player and tiles are drawn from. An edit is made on a copy of the person and goes
 * through apply, which writes it to people_ and the store and refreshes the pictures. Widgets are
 * also set from code, and filling_ keeps those changes from coming back as edits.
 */
#include "Korvessa/PeopleWindow/PeopleDesk.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QApplication>
#include <QStyledItemDelegate>
#include <QColorDialog>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/SymbolImages.hpp"
#include "Platform/WheelWhenFocused.hpp"
#include "Korvessa/PeopleWindow/PlatePlayer.hpp"
#include "Korvessa/PeopleWindow/PlatePreview.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "KorvessaCore/People/PlatePaint.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"

namespace korvessa {

namespace {

QString txt(const char* key) { return QString::fromStdString(L10n::t(key)); }
// For keys put together at run time, such as "motion." followed by a motion's raw value.
QString txt(const std::string& key) { return QString::fromStdString(L10n::t(key)); }
QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QString& text) { return text.toStdString(); }

// Ids are compared as plain strings, so their case matters; new ones are made in upper case.
std::string freshID() { return QString::fromStdString(makeUUIDString()).toUpper().toStdString(); }

// The person's accent as a round swatch beside the list row.
QIcon swatch(const std::string& hex) {
    QPixmap dot(10, 10);
    // A new pixmap holds undefined pixels, so the corners outside the circle must be cleared
    // first.
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PeopleDesk::accentColor(hex));
    painter.drawEllipse(QRectF(0, 0, 10, 10));
    return QIcon(dot);
}

// The list row's second line: the person's role, or a space so that every row has two lines.
constexpr int roleLine = Qt::UserRole + 1;

QString roleText(const Person& person) {
    const auto role = person.role();
    return role.empty() ? QStringLiteral(" ") : q(role);
}

// A list row: the accent swatch, the name in semibold and the role below it in the secondary
// ink, each cut at the end; every row is 46 high.
class PersonRow final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The height does not depend on the row, which setUniformItemSizes in build relies on.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override { return {option.rect.width(), 46}; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        // The style draws the background, selection and focus from an item without text or icon;
        // both are then painted by hand on top, otherwise they would appear twice.
        plain.text.clear();
        plain.icon = QIcon();
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, view);
        const QRect r = option.rect;
        // The two lines meet at the middle of the row. For a row from 0 to 46 the middle is 23:
        // the swatch starts at 18, the name's box ends with pixel 23 and the role starts at 25.
        const int middle = r.top() + r.height() / 2;
        painter->save();
        index.data(Qt::DecorationRole).value<QIcon>().paint(painter, QRect(r.left() + 8, middle - 5, 10, 10));
        const bool selected = option.state & QStyle::State_Selected;
        const QColor nameInk = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // On a selected row the placeholder colour could vanish against the highlight, so the role
        // takes the name's ink at 80 percent opacity.
        QColor roleInk = selected ? nameInk : option.palette.color(QPalette::PlaceholderText);
        if (selected) roleInk.setAlphaF(0.8f);
        QFont nameFont = option.font, roleFont = option.font;
        nameFont.setPointSizeF(13);
        nameFont.setWeight(QFont::DemiBold);
        roleFont.setPointSizeF(11);
        // The text starts after the swatch and stops 8 short of the right edge. A row 240 wide
        // from 0 gives 239 - 8 - 26 = 205; a very narrow row gives 0 instead of a negative width.
        const int left = r.left() + 26, width = std::max(0, r.right() - 8 - left);
        const QFontMetrics nameSize(nameFont), roleSize(roleFont);
        painter->setFont(nameFont);
        painter->setPen(nameInk);
        painter->drawText(QRect(left, middle + 1 - nameSize.height(), width, nameSize.height()), Qt::AlignLeft | Qt::AlignBottom,
                          nameSize.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
        painter->setFont(roleFont);
        painter->setPen(roleInk);
        painter->drawText(QRect(left, middle + 2, width, roleSize.height()), Qt::AlignLeft | Qt::AlignTop,
                          roleSize.elidedText(index.data(roleLine).toString(), Qt::ElideRight, width));
        painter->restore();
    }
};

// A slider of tenths, since QSlider holds whole numbers.
constexpr double sizeSteps = 100;

} // namespace

// The order is that of the emphasis combo box: build adds the items from this list, and fillForm
// and formChanged translate between item index and value through it. none must stay first, because
// fillForm falls back to index 0.
const std::vector<ShowEmphasis>& PeopleDesk::plateEmphases() {
    static const std::vector<ShowEmphasis> list {ShowEmphasis::none,    ShowEmphasis::pulse, ShowEmphasis::floating,
                                                 ShowEmphasis::breathe, ShowEmphasis::sheen, ShowEmphasis::glow};
    return list;
}

// The QR code has its own, shorter choice, so the same emphasis can sit at another index: glow is
// item 5 in the nameplate's list and item 3 here. An index must be read with the list its combo
// box was filled from.
const std::vector<ShowEmphasis>& PeopleDesk::qrEmphases() {
    static const std::vector<ShowEmphasis> list {ShowEmphasis::none, ShowEmphasis::pulse, ShowEmphasis::ring, ShowEmphasis::glow};
    return list;
}

// Reads six hex digits, with or without # signs around them: "#FF8000" gives 255, 128, 0. Anything
// else, such as an empty text or the four digits of a half-typed colour, gives the fallback blue.
QColor PeopleDesk::accentColor(const std::string& hex) {
    QString t = QString::fromStdString(hex);
    while (t.startsWith('#')) t.remove(0, 1);
    while (t.endsWith('#')) t.chop(1);
    // Six hex digits and nothing else: the number reader would also take spaces and "0x".
    bool ok = t.size() == 6 && std::all_of(t.begin(), t.end(), [](QChar c) {
                  const char16_t u = c.unicode();
                  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
              });
    // The digits were checked above, so the parse is skipped for other text and ok stays false for
    // the fallback.
    const uint v = ok ? t.toUInt(&ok, 16) : 0;
    if (!ok) return QColor(0, 122, 255);  // the platform blue
    return QColor((v >> 16) & 255, (v >> 8) & 255, v & 255);
}

// Reads a time typed by the operator, with a comma or a point as decimal sign: "2,5" gives 2.5.
// Empty, unreadable, negative and zero input all give 0, which the form treats as no time set.
double PeopleDesk::readSeconds(const QString& text) {
    QString t = text;
    t.replace(',', '.');
    bool ok = false;
    double value = t.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) return 0;
    return value;
}

// The static is a pointer, so the desk is not destroyed with the other statics at exit, when
// deleting its window could come after the end of QApplication.
PeopleDesk& PeopleDesk::shared() {
    static PeopleDesk* desk = new PeopleDesk(PeopleStore::shared());
    return *desk;
}

PeopleDesk::PeopleDesk(PeopleStore& store) : store_(store), builtLanguage_(AppLanguage::current()) {}

// The window has no parent widget that would delete it. Its child widgets go with it, and deleting
// a null pointer does nothing when no window was built.
PeopleDesk::~PeopleDesk() { delete window_.data(); }

// Returns a copy, so callers can change it freely and hand it to apply, and can still compare with
// the old values afterwards. Nothing is returned when no one is selected or the id is no longer in
// people_.
std::optional<Person> PeopleDesk::current() const {
    if (!selectedID_) return std::nullopt;
    for (const auto& p : people_)
        if (p.id == *selectedID_) return p;
    return std::nullopt;
}

// Opens the window or brings it forward again, for a new target or for none. The steps depend on
// their order: the target sets group and orientation first, the widgets must exist before the list
// is filled, and the selection must be settled before the form is.
void PeopleDesk::present(std::optional<PeopleTarget> target, std::function<void(std::optional<std::string>)> onAssign) {
    target_ = std::move(target);
    onAssign_ = std::move(onAssign);
    if (target_) {
        group_ = target_->group;
        tall_ = target_->tall;
    }
    // The texts are set once while building, so after a change of language the window has to be
    // built anew.
    if (window_ && builtLanguage_ != AppLanguage::current()) teardown();
    if (!window_) {
        builtLanguage_ = AppLanguage::current();
        build();
    }
    people_ = store_.list();
    // An empty store gets one fresh person, so the form has someone to edit from the start.
    if (people_.empty()) people_ = {store_.add(Person(freshID()))};
    auto has = [&](const std::string& id) {
        return std::any_of(people_.begin(), people_.end(), [&](const Person& p) { return p.id == id; });
    };
    // The target's own person wins if still in the list; otherwise the earlier selection is kept,
    // and the first person is taken when that one is gone too.
    if (target_ && target_->personID && has(*target_->personID)) selectedID_ = target_->personID;
    else if (!selectedID_ || !has(*selectedID_)) selectedID_ = people_.empty() ? std::nullopt : std::optional(people_.front().id);
    reloadList();
    selectRow();
    {
        // Without the flag, changing these indexes would run the handlers that call setGroup and
        // setTall.
        filling_ = true;
        groupControl_->setCurrentIndex(static_cast<int>(group_));
        orientation_->setCurrentIndex(tall_ ? 1 : 0);
        filling_ = false;
    }
    preview_->setTall(tall_);
    player_->tall = tall_;
    fillForm();
    refreshTarget();
    layoutTiles();
    refreshPictures(true);
    window_->setWindowTitle(txt("nameplate.window"));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// Takes the window down so that build can make a new one. Other widget pointers, such as those of
// the form, are not reset here, so build has to follow before anything uses them, as it does in
// present.
void PeopleDesk::teardown() {
    // Playing is stopped while the player still exists; it is a child of the window deleted next.
    if (player_) player_->stopPlaying();
    delete window_.data();
    window_ = nullptr;
    windowLinks_.clear();
    // build appends to this vector and layoutTiles indexes it by template value, so tiles of the
    // deleted window must not remain in it.
    tiles_.clear();
    preview_ = nullptr;
    player_ = nullptr;
    tileWork_ = nullptr;
}

// True between a request in refreshPictures and the moment repaintTiles has been triggered, while
// the tiles may still show an older person.
bool PeopleDesk::tilesPending() const { return tileWork_ && tileWork_->isActive(); }

// Creates the widgets and wires their signals, without putting a person in them; present does that
// next. Signals are mostly connected after a control has its items or range, because filling_ is
// off here and the setup itself would otherwise count as an edit.
void PeopleDesk::build() {
    auto* w = new QWidget(nullptr, Qt::Window);
    w->setObjectName("peopleWindow");
    w->resize(1420, 760);  // the people list, four design tiles across and the player
    w->setMinimumSize(1240, 560);
    window_ = w;
    auto* outer = new QVBoxLayout(w);
    auto* columns = new QHBoxLayout;
    outer->addLayout(columns, 1);

    // People column.
    auto* peopleColumn = new QVBoxLayout;
    auto* heading = new QLabel(txt("nameplate.people"));
    heading->setStyleSheet("font-weight: 600;");
    peopleColumn->addWidget(heading);
    list_ = new QListWidget;
    list_->setObjectName("peopleList");
    list_->setFixedWidth(240);
    // The list is the delegate's parent and so owns it; setItemDelegate itself takes no ownership.
    list_->setItemDelegate(new PersonRow(list_));
    list_->setUniformItemSizes(true);
    peopleColumn->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton("+ " + txt("nameplate.new"));
    duplicateButton_ = new QPushButton(txt("nameplate.duplicate"));
    removeButton_ = new QPushButton(txt("nameplate.delete"));
    for (auto* b : {add, duplicateButton_, removeButton_}) buttons->addWidget(b);
    peopleColumn->addLayout(buttons);
    columns->addLayout(peopleColumn);
    connect(add, &QPushButton::clicked, this, [this] { addPerson(); });
    connect(duplicateButton_, &QPushButton::clicked, this, [this] { duplicatePerson(); });
    connect(removeButton_, &QPushButton::clicked, this, [this] { deletePerson(); });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // A row number is an index into people_, so the list and the vector must keep the same
        // order. The row is -1 while nothing is current.
        if (filling_ || row < 0 || row >= static_cast<int>(people_.size())) return;
        selectedID_ = people_[static_cast<std::size_t>(row)].id;
        fillForm();
        // With a target set, moving to another row assigns that person at once, without the
        // button. selectedID_ has to be updated before this, because assign takes the person from
        // current.
        if (target_ && target_->personID != selectedID_) assign();
        refreshTarget();
    });

    // Editor column.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* editor = new QWidget;
    auto* stack = new QVBoxLayout(editor);
    auto* header = new QHBoxLayout;
    auto* previewTitle = new QLabel(txt("nameplate.preview"));
    previewTitle->setStyleSheet("font-weight: 600;");
    orientation_ = new QComboBox;
    orientation_->addItems({"16:9", "9:16"});
    resetLayoutButton_ = new QPushButton(txt("nameplate.layout.reset"));
    header->addWidget(previewTitle);
    header->addWidget(orientation_);
    header->addWidget(resetLayoutButton_);
    header->addStretch();
    stack->addLayout(header);
    connect(orientation_, &QComboBox::currentIndexChanged, this, [this](int i) {
        // Item 0 is 16:9 and item 1 is 9:16, the tall layout.
        if (!filling_) setTall(i == 1);
    });
    connect(resetLayoutButton_, &QPushButton::clicked, this, [this] { resetLayout(); });
    groupControl_ = new QComboBox;
    groupControl_->setObjectName("nameplateGroup");
    // The item's index is cast straight to the enum, so the items must stand in the order of the
    // enum's values, counted from 0.
    for (auto g : allCases<NameplateGroup>()) groupControl_->addItem(q(groupTitle(g)));
    groupControl_->setToolTip(txt("nameplate.group.hint"));
    connect(groupControl_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!filling_ && i >= 0 && i < 4) setGroup(static_cast<NameplateGroup>(i));
    });
    stack->addWidget(groupControl_);
    preview_ = new PlatePreview;
    preview_->setObjectName("nameplatePreview");
    preview_->setFixedHeight(270);
    // While a piece is moved the preview reports the changed person, which is stored right away.
    // The end of the gesture brings the person as it was before, so that a whole drag becomes one
    // undo step.
    windowLinks_ += preview_->onChange.connect([this](const Person& p) { apply(p); });
    windowLinks_ += preview_->onGestureEnd.connect([this](const Person& before) { placementEdited(before); });
    stack->addWidget(preview_);
    auto* hint = new QLabel(txt("nameplate.layout.hint"));
    hint->setStyleSheet("color: gray; font-size: 11px;");
    stack->addWidget(hint);
    auto* style = new QLabel(txt("nameplate.template"));
    style->setStyleSheet("font-weight: 600;");
    stack->addWidget(style);
    auto* tileBox = new QWidget;
    tileGrid_ = new QGridLayout(tileBox);
    tileGrid_->setSpacing(10);
    tileGrid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The tiles are stored in allCases order, since layoutTiles finds a tile by its template's
    // numeric value. They get their places in the grid there, not here.
    for (auto t : allCases<NameplateTemplate>()) {
        auto* tile = new StyleTile(t);
        tile->setObjectName(q("tile-" + std::string(rawValue(t))));
        windowLinks_ += tile->onPick.connect([this](NameplateTemplate picked) { pickTemplate(picked); });
        tiles_.push_back(tile);
    }
    stack->addWidget(tileBox);
    // A single-shot timer that is started again while running begins anew, so a burst of edits
    // leads to one repaint of the tiles.
    tileWork_ = new QTimer(w);
    tileWork_->setSingleShot(true);
    connect(tileWork_, &QTimer::timeout, this, [this] { repaintTiles(); });

    auto* fieldsTitle = new QLabel(txt("nameplate.fields"));
    fieldsTitle->setStyleSheet("font-weight: 600;");
    stack->addWidget(fieldsTitle);
    auto* grid = new QGridLayout;
    int row = 0;
    // Adds one text row to the grid and stores the new widgets through the references given, with
    // an optional check box in the third column. row is shared with the code below, so the order
    // of the calls is the order on screen.
    auto line = [&](const char* key, QLineEdit*& field, QCheckBox** show = nullptr) {
        field = new QLineEdit;
        field->setPlaceholderText(txt(key));
        // The last part of the key becomes the object name: "nameplate.field.email" gives "email".
        field->setObjectName(QString(key).section('.', -1));
        grid->addWidget(new QLabel(txt(key)), row, 0, Qt::AlignRight);
        grid->addWidget(field, row, 1);
        // textEdited is sent for typing but not for setText, while the check box's toggled is also
        // sent when code sets it; fillForm therefore still needs its flag.
        connect(field, &QLineEdit::textEdited, this, [this] { formChanged(); });
        if (show) {
            *show = new QCheckBox(txt("nameplate.show"));
            grid->addWidget(*show, row, 2);
            connect(*show, &QCheckBox::toggled, this, [this] { formChanged(); });
        }
        ++row;
    };
    line("nameplate.field.name", f_.name);
    line("nameplate.field.title", f_.title);
    line("nameplate.field.company", f_.company);
    line("nameplate.field.email", f_.email, &f_.showEmail);
    line("nameplate.field.phone", f_.phone, &f_.showPhone);
    line("nameplate.field.website", f_.website, &f_.showWebsite);
    f_.showQR = new QCheckBox(txt("nameplate.qr"));
    grid->addWidget(f_.showQR, row++, 1);
    connect(f_.showQR, &QCheckBox::toggled, this, [this] { formChanged(); });
    auto labelled = [&](const char* key, QWidget* control, QWidget* extra = nullptr) {
        grid->addWidget(new QLabel(txt(key)), row, 0, Qt::AlignRight);
        grid->addWidget(control, row, 1);
        if (extra) grid->addWidget(extra, row, 2);
        ++row;
    };
    // The accent is picked in the colour chooser; its hex digits can still be typed beside it.
    f_.accentWell = new QToolButton;
    f_.accentWell->setObjectName("nameplate.accentWell");
    f_.accentWell->setFixedSize(34, 20);
    connect(f_.accentWell, &QToolButton::clicked, this, [this] { openAccentChooser(); });
    f_.accent = new QLineEdit;
    // The mask admits hex digits and turns them into upper case. The field can still hold fewer
    // than six, which formChanged checks for.
    f_.accent->setInputMask(">HHHHHH");
    f_.accent->setMaximumWidth(90);
    // The swatch follows the typing at once, even for digits that formChanged does not store yet.
    connect(f_.accent, &QLineEdit::textEdited, this, [this] {
        showAccent();
        formChanged();
    });
    auto* accentRow = new QWidget;
    auto* accentLine = new QHBoxLayout(accentRow);
    accentLine->setContentsMargins(0, 0, 0, 0);
    accentLine->addWidget(f_.accentWell);
    accentLine->addWidget(f_.accent);
    accentLine->addStretch(1);
    labelled("nameplate.accent", accentRow);
    f_.align = new QComboBox;
    for (const char* key : {"nameplate.align.left", "nameplate.align.center", "nameplate.align.right"}) f_.align->addItem(txt(key));
    labelled("nameplate.align", f_.align);
    f_.size = new QSlider(Qt::Horizontal);
    f_.size->setRange(static_cast<int>(0.6 * sizeSteps), static_cast<int>(1.8 * sizeSteps));
    labelled("nameplate.size", f_.size);
    // Item 0 stands for no motion of its own, and the motions follow from item 1. fillForm adds 1
    // and formChanged takes it off again: the motion with value 4 is item 5.
    auto motions = [](QComboBox* box, const char* first) {
        box->addItem(txt(first));
        for (auto m : allCases<ShowGraphicMotion>()) box->addItem(txt("motion." + std::string(rawValue(m))));
    };
    f_.motion = new QComboBox;
    motions(f_.motion, "nameplate.motion.auto");
    labelled("nameplate.motion", f_.motion);
    f_.emphasis = new QComboBox;
    for (auto e : plateEmphases()) f_.emphasis->addItem(txt("emphasis." + std::string(rawValue(e))));
    labelled("nameplate.emphasis", f_.emphasis);
    f_.qrMotion = new QComboBox;
    motions(f_.qrMotion, "nameplate.motion.same");
    labelled("nameplate.qrMotion", f_.qrMotion);
    f_.qrEmphasis = new QComboBox;
    for (auto e : qrEmphases()) f_.qrEmphasis->addItem(txt("emphasis." + std::string(rawValue(e))));
    labelled("nameplate.qrEmphasis", f_.qrEmphasis);
    f_.every = new QSlider(Qt::Horizontal);
    f_.every->setRange(3, 30);
    f_.everyReadout = new QLabel;
    labelled("nameplate.emphasisEvery", f_.every, f_.everyReadout);
    f_.hold = new QLineEdit;
    f_.hold->setPlaceholderText(txt("nameplate.hold.always"));
    f_.hold->setMaximumWidth(110);
    labelled("graphics.hold", f_.hold);
    f_.gap = new QLineEdit;
    f_.gap->setPlaceholderText(txt("nameplate.gap.once"));
    f_.gap->setMaximumWidth(110);
    labelled("graphics.repeatGap", f_.gap);
    for (QLineEdit* seconds : {f_.hold, f_.gap}) seconds->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Connected after the items were added, because the first item moves the index from -1 to 0
    // and would already report a change.
    for (auto* box : {f_.align, f_.motion, f_.emphasis, f_.qrMotion, f_.qrEmphasis})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { formChanged(); });
    // The same holds for the sliders: setting the range lifts their value from 0 to the minimum,
    // 60 for the size and 3 for the interval.
    for (auto* slider : {f_.size, f_.every}) connect(slider, &QSlider::valueChanged, this, [this] { formChanged(); });
    for (auto* field : {f_.hold, f_.gap}) connect(field, &QLineEdit::textEdited, this, [this] { formChanged(); });
    stack->addLayout(grid);

    auto* linksHeader = new QHBoxLayout;
    auto* linksTitle = new QLabel(txt("nameplate.links"));
    linksTitle->setStyleSheet("font-weight: 600;");
    addLinkButton_ = new QToolButton;
    addLinkButton_->setText(txt("nameplate.link.add"));
    addLinkButton_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(addLinkButton_);
    // The common kinds come first and the custom one after a separator; the kind is captured by
    // value because the action runs long after the loop.
    for (auto kind : LinkKinds::common())
        menu->addAction(SymbolImages::icon(q(LinkKinds::symbol(kind))), q(LinkKinds::title(kind)), this, [this, kind] { addLink(kind); });
    menu->addSeparator();
    menu->addAction(SymbolImages::icon(q(LinkKinds::symbol(LinkKind::custom))), q(LinkKinds::title(LinkKind::custom)), this,
                    [this] { addLink(LinkKind::custom); });
    addLinkButton_->setMenu(menu);
    linksHeader->addWidget(linksTitle);
    linksHeader->addWidget(addLinkButton_);
    linksHeader->addStretch();
    stack->addLayout(linksHeader);
    linksBox_ = new QVBoxLayout;
    stack->addLayout(linksBox_);
    stack->addStretch();
    takeWheelOnlyWhenFocused(editor);
    scroll->setWidget(editor);
    columns->addWidget(scroll, 1);

    // Player column.
    auto* playerColumn = new QVBoxLayout;
    playerColumn->setSpacing(10);
    auto* playerTitle = new QLabel(txt("nameplate.player"));
    playerTitle->setStyleSheet("font-weight: 600;");
    playerColumn->addWidget(playerTitle);
    player_ = new PlatePlayer;
    player_->setObjectName("nameplatePlayer");
    player_->setFixedSize(300, 300);
    // The player tells of its play state through this link, and the button's enabled state is then
    // worked out again.
    windowLinks_ += player_->onPlayState.connect([this](bool) { updatePlayButton(); });
    playerColumn->addWidget(player_);
    auto* playRow = new QHBoxLayout;
    playRow->setSpacing(12);
    playButton_ = new QPushButton(QIcon::fromTheme("media-playback-start"), txt("nameplate.play"));
    loopBox_ = new QCheckBox(txt("nameplate.loop"));
    playRow->addWidget(playButton_);
    playRow->addWidget(loopBox_);
    playRow->addStretch();
    playerColumn->addLayout(playRow);
    auto* playerHint = new QLabel(txt("nameplate.player.hint"));
    playerHint->setWordWrap(true);
    playerHint->setStyleSheet("color: gray; font-size: 11px;");
    playerColumn->addWidget(playerHint);
    playerColumn->addStretch();
    columns->addLayout(playerColumn);
    connect(playButton_, &QPushButton::clicked, this, [this] { playPreview(); });
    connect(loopBox_, &QCheckBox::toggled, this, [this](bool on) { setLoops(on); });
    // The two shortcuts belong to the window and step through placements; edits made in the form
    // are not recorded on these stacks.
    auto* undo = new QShortcut(QKeySequence::Undo, w);
    connect(undo, &QShortcut::activated, this, [this] { undoPlacement(); });
    auto* redo = new QShortcut(QKeySequence::Redo, w);
    connect(redo, &QShortcut::activated, this, [this] { redoPlacement(); });

    // Target row.
    auto* targetRow = new QHBoxLayout;
    targetLabel_ = new QLabel;
    targetLabel_->setObjectName("peopleTarget");
    clearButton_ = new QPushButton(txt("nameplate.unassign"));
    assignButton_ = new QPushButton(txt("nameplate.assign"));
    assignButton_->setDefault(true);
    targetRow->addWidget(targetLabel_, 1);
    targetRow->addWidget(clearButton_);
    targetRow->addWidget(assignButton_);
    outer->addLayout(targetRow);
    connect(clearButton_, &QPushButton::clicked, this, [this] { unassign(); });
    connect(assignButton_, &QPushButton::clicked, this, [this] { assign(); });
}

// Fills the list from people_ in the same order. Clearing and adding can move the current row, so
// the row handler is muted; otherwise it could change the selection or the target's person.
// selectRow has to follow to show the selection again.
void PeopleDesk::reloadList() {
    if (!list_) return;
    filling_ = true;
    list_->clear();
    for (const auto& p : people_) {
        list_->addItem(q(p.displayName()));
        list_->item(list_->count() - 1)->setData(roleLine, roleText(p));
        list_->item(list_->count() - 1)->setIcon(swatch(p.accentHex));
    }
    filling_ = false;
}

// Shows the selection in the list without acting on it. With the handler muted, a target is not
// reassigned just because the list was rebuilt.
void PeopleDesk::selectRow() {
    if (!list_ || !selectedID_) return;
    for (std::size_t i = 0; i < people_.size(); ++i)
        if (people_[i].id == *selectedID_) {
            filling_ = true;
            list_->setCurrentRow(static_cast<int>(i));
            list_->scrollToItem(list_->item(static_cast<int>(i)));
            filling_ = false;
        }
}

// Puts the selected person into the form and brings links, preview and tiles in line. Without a
// selection it shows a blank person with the controls disabled, and that person is not stored.
void PeopleDesk::fillForm() {
    if (!window_) return;
    filling_ = true;
    auto person = current();
    const bool on = person.has_value();
    Person shown = person.value_or(Person(freshID()));
    for (QWidget* w : std::initializer_list<QWidget*> {f_.name, f_.title, f_.company, f_.email, f_.phone, f_.website, f_.showEmail,
                                                       f_.showPhone, f_.showWebsite, f_.showQR, f_.accent, f_.accentWell, f_.align, f_.size,
                                                       f_.motion, f_.qrMotion, f_.emphasis, f_.qrEmphasis, f_.every, f_.hold, f_.gap,
                                                       duplicateButton_, removeButton_, addLinkButton_})
        w->setEnabled(on);
    f_.name->setText(q(shown.name));
    f_.title->setText(q(shown.title));
    f_.company->setText(q(shown.company));
    f_.email->setText(q(shown.email));
    f_.phone->setText(q(shown.phone));
    f_.website->setText(q(shown.website));
    f_.showEmail->setChecked(shown.showEmail);
    f_.showPhone->setChecked(shown.showPhone);
    f_.showWebsite->setChecked(shown.showWebsite);
    f_.showQR->setChecked(shown.showQR);
    f_.accent->setText(q(shown.accentHex));
    showAccent();
    f_.align->setCurrentIndex(static_cast<int>(shown.align));
    f_.size->setValue(static_cast<int>(std::lround(shown.scale * sizeSteps)));
    f_.motion->setCurrentIndex(shown.motion ? 1 + static_cast<int>(*shown.motion) : 0);
    f_.qrMotion->setCurrentIndex(shown.qrMotion ? 1 + static_cast<int>(*shown.qrMotion) : 0);
    // An emphasis that its list does not offer is shown as item 0, none; ring, for example, is in
    // the QR list but not in the nameplate's.
    auto position = [](const std::vector<ShowEmphasis>& list, ShowEmphasis e) {
        auto it = std::find(list.begin(), list.end(), e);
        return it == list.end() ? 0 : static_cast<int>(it - list.begin());
    };
    f_.emphasis->setCurrentIndex(position(plateEmphases(), shown.emphasis));
    f_.qrEmphasis->setCurrentIndex(position(qrEmphases(), shown.qrEmphasis));
    f_.every->setValue(static_cast<int>(std::lround(shown.emphasisEvery)));
    // Written here as well because formChanged, which writes it after an edit, returns early while
    // the form is being filled.
    f_.everyReadout->setText(QString::fromStdString(L10n::t("units.seconds.short", L10n::number(AppLanguage::current(), shown.emphasisEvery))));
    // Times up to 0.04 count as not set. Without hold and gap the field is empty; a gap without a
    // hold shows 8.0, since a repeat needs a time to stay up. Hold 0 and gap 5 are shown as "8.0"
    // and "5.0".
    if (shown.holdSeconds <= 0.04 && shown.gapSeconds <= 0.04) f_.hold->clear();
    else f_.hold->setText(QString::asprintf("%.1f", shown.holdSeconds > 0.04 ? shown.holdSeconds : 8.0));
    f_.gap->setText(shown.gapSeconds > 0.04 ? QString::asprintf("%.1f", shown.gapSeconds) : QString());
    // Cleared before rebuildLinks, which sets and clears the same flag itself. The flag is a plain
    // bool, so a nested use would end the muting for the outer one.
    filling_ = false;
    updateResetButton();
    rebuildLinks(shown);
    // The preview still holds the earlier person here; refreshPictures below replaces it. The
    // check must therefore come first, so that a piece picked on one person does not stay picked
    // on the next.
    if (preview_ && preview_->person().id != shown.id) preview_->clearSelection();
    layoutTiles();
    refreshPictures(true);
}

// Paints the colour of the accent field onto the button and passes it to the open chooser.
// Incomplete digits show the fallback blue of accentColor.
void PeopleDesk::showAccent() {
    const QColor colour = accentColor(s(f_.accent->text()));
    QPixmap well(26, 12);
    well.fill(colour);
    QPainter painter(&well);
    painter.setPen(f_.accentWell->palette().color(QPalette::Mid));
    // drawRect with a one-pixel pen reaches one pixel beyond the rectangle's size, hence the 1
    // taken off to keep the frame inside the pixmap.
    painter.drawRect(well.rect().adjusted(0, 0, -1, -1));
    painter.end();
    f_.accentWell->setIcon(well);
    f_.accentWell->setIconSize(well.size());
    if (accentChooser_) {
        // Without the blocker the chooser would report this colour as a choice and its handler
        // would overwrite the field: four typed digits would turn into 007AFF.
        const QSignalBlocker quiet(accentChooser_);
        accentChooser_->setCurrentColor(colour);
    }
}

// Creates the chooser on first use and keeps it for later openings. It is shown without blocking
// the window, so the form stays usable beside it.
void PeopleDesk::openAccentChooser() {
    if (!window_) return;
    if (!accentChooser_) {
        accentChooser_ = new QColorDialog(window_);
        accentChooser_->setObjectName("nameplate.accentChooser");
        accentChooser_->setOption(QColorDialog::NoButtons);
        accentChooser_->setWindowTitle(txt("nameplate.accent"));
        // Every colour the operator moves through is shown on the nameplate at once.
        connect(accentChooser_, &QColorDialog::currentColorChanged, this, [this](const QColor& colour) {
            // The colour is stored on the person selected at that moment, so the chooser can stay
            // open while the selection changes.
            if (!colour.isValid() || !current()) return;
            const QColor rgb = colour.toRgb();
            // setText does not send textEdited, so the swatch and the form are updated by the two
            // calls below.
            f_.accent->setText(QString::asprintf("%02X%02X%02X", rgb.red(), rgb.green(), rgb.blue()));
            showAccent();
            formChanged();
        });
    }
    // Gives the chooser the selected person's colour before it appears.
    showAccent();
    accentChooser_->show();
    accentChooser_->raise();
}

// Reads the whole form into a copy of the selected person and stores it if anything differs.
// Starting from the copy keeps what the form does not hold, such as links, templates and
// placements.
void PeopleDesk::formChanged() {
    if (filling_) return;
    auto stored = current();
    if (!stored) return;
    Person p = *stored;
    p.name = s(f_.name->text());
    p.title = s(f_.title->text());
    p.company = s(f_.company->text());
    p.email = s(f_.email->text());
    p.phone = s(f_.phone->text());
    p.website = s(f_.website->text());
    p.showEmail = f_.showEmail->isChecked();
    p.showPhone = f_.showPhone->isChecked();
    p.showWebsite = f_.showWebsite->isChecked();
    p.showQR = f_.showQR->isChecked();
    // A half-typed accent is left out, so the person keeps the previous colour until all six
    // digits are there.
    if (f_.accent->text().size() == 6) p.accentHex = s(f_.accent->text().toUpper());
    if (int i = f_.align->currentIndex(); i >= 0 && i < 3) p.align = static_cast<NameplateAlign>(i);
    p.scale = std::clamp(f_.size->value() / sizeSteps, 0.6, 1.8);
    // The reverse of the index in fillForm: item 0 gives no motion, item 5 the motion with value
    // 4. Indexes outside 1 to 24 also give none, so the cast stays within that range.
    auto motionAt = [](int item) -> std::optional<ShowGraphicMotion> {
        if (item <= 0 || item > 24) return std::nullopt;
        return static_cast<ShowGraphicMotion>(item - 1);
    };
    p.motion = motionAt(f_.motion->currentIndex());
    p.qrMotion = motionAt(f_.qrMotion->currentIndex());
    auto emphasisAt = [](const std::vector<ShowEmphasis>& list, int item) {
        return item >= 0 && item < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(item)] : ShowEmphasis::none;
    };
    p.emphasis = emphasisAt(plateEmphases(), f_.emphasis->currentIndex());
    p.qrEmphasis = emphasisAt(qrEmphases(), f_.qrEmphasis->currentIndex());
    p.emphasisEvery = f_.every->value();
    f_.everyReadout->setText(QString::fromStdString(L10n::t("units.seconds.short", L10n::number(AppLanguage::current(), p.emphasisEvery))));
    p.gapSeconds = readSeconds(f_.gap->text());
    // A gap means the nameplate comes back after a pause, so it needs a hold time; an empty one is
    // filled with 8.0. This has to happen before the hold is read on the next line. setText sends
    // no textEdited, so it does not call this method again.
    if (p.gapSeconds > 0.04 && readSeconds(f_.hold->text()) <= 0.04) f_.hold->setText("8.0");
    p.holdSeconds = readSeconds(f_.hold->text());
    if (p == *stored) return;
    apply(p);
    // A new animation is shown at once.
    if (p.motion != stored->motion || p.qrMotion != stored->qrMotion || p.emphasis != stored->emphasis ||
        p.qrEmphasis != stored->qrEmphasis)
        playPreview();
}

// The route by which a changed person is stored. The person is found by id, not by selection, so
// undo can change someone who is not selected. An unknown id or an unchanged person is ignored.
// The form is not refilled, which leaves the cursor in the field being typed in; callers that add
// or remove links rebuild the rows themselves.
void PeopleDesk::apply(const Person& person) {
    auto it = std::find_if(people_.begin(), people_.end(), [&](const Person& p) { return p.id == person.id; });
    if (it == people_.end() || *it == person) return;
    *it = person;
    store_.update(person);
    if (list_) {
        auto row = static_cast<int>(it - people_.begin());
        // The row is changed in place; a reload of the list would lose the current row at each
        // keystroke.
        if (auto* item = list_->item(row)) {
            item->setText(q(person.displayName()));
            item->setData(roleLine, roleText(person));
            item->setIcon(swatch(person.accentHex));
        }
    }
    updateResetButton();
    // false delays the tiles until typing pauses, while preview and player change at once.
    refreshPictures(false);
    refreshTarget();
}

// Updates the row at the bottom, which is hidden without a target. The assigned person is looked
// up in the store, so if none is found the label names the target alone and the clear button is
// off.
void PeopleDesk::refreshTarget() {
    if (!window_) return;
    const bool shown = target_.has_value();
    targetLabel_->setVisible(shown);
    assignButton_->setVisible(shown);
    clearButton_->setVisible(shown);
    if (!shown) return;
    std::optional<Person> assigned;
    if (target_->personID) assigned = store_.person(*target_->personID);
    targetLabel_->setText(assigned ? q(L10n::t("nameplate.target.shown", target_->title, assigned->displayName()))
                                   : q(L10n::t("nameplate.target", target_->title)));
    assignButton_->setText(txt("nameplate.assign"));
    assignButton_->setEnabled(current().has_value());
    clearButton_->setEnabled(assigned.has_value());
}

void PeopleDesk::assign() {
    auto person = current();
    if (!person || !target_) return;
    // The desk's own copy of the target is updated before the callback, and refreshTarget reads it
    // afterwards. The callback may be empty.
    target_->personID = person->id;
    if (onAssign_) onAssign_(person->id);
    refreshTarget();
}

// Clears the assignment but not the selection in the list. Picking another row afterwards assigns
// again through the row handler.
void PeopleDesk::unassign() {
    if (!target_) return;
    target_->personID.reset();
    if (onAssign_) onAssign_(std::nullopt);
    refreshTarget();
}

// Acts like a click on the row: the handler is not muted, so the form is filled and a target gets
// this person. An unknown id, or a row that is already current, changes nothing.
void PeopleDesk::select(const std::string& id) {
    for (std::size_t i = 0; i < people_.size(); ++i)
        if (people_[i].id == id && list_) list_->setCurrentRow(static_cast<int>(i));
}

// The new person is selected but not assigned to the target, because selectRow mutes the row
// handler; that takes the assign button.
void PeopleDesk::addPerson() {
    auto added = store_.add(Person(freshID()));
    // The list is read back from the store, whose order decides the rows, instead of adding the
    // person at the end here.
    people_ = store_.list();
    selectedID_ = added.id;
    reloadList();
    selectRow();
    fillForm();
    refreshTarget();
    if (f_.name) f_.name->setFocus();
}

// The copy gets an id of its own and " 2" after its name: "Ann" becomes "Ann 2", while an empty
// name stays empty. The links keep their ids, so placements whose keys end in a link id still
// match in the copy.
void PeopleDesk::duplicatePerson() {
    auto person = current();
    if (!person) return;
    Person copy = *person;
    copy.id = freshID();
    if (!copy.name.empty()) copy.name += " 2";
    store_.add(copy);
    people_ = store_.list();
    selectedID_ = copy.id;
    reloadList();
    selectRow();
    fillForm();
    refreshTarget();
}

void PeopleDesk::deletePerson() {
    auto person = current();
    if (!person || !window_) return;
    bool yes;
    // If a deleteQuestion_ is set it gives the answer and no message box opens.
    if (deleteQuestion_) {
        yes = deleteQuestion_->confirm(*person);
    } else {
        QMessageBox box(window_);
        box.setText(q(L10n::t("nameplate.delete.ask", person->displayName())));
        box.setInformativeText(txt("nameplate.delete.note"));
        auto* remove = box.addButton(txt("nameplate.delete"), QMessageBox::DestructiveRole);
        box.addButton(txt("nameplate.cancel"), QMessageBox::RejectRole);
        box.exec();
        // Closing the box in another way than with the delete button counts as no.
        yes = box.clickedButton() == remove;
    }
    if (!yes) return;
    // The position is looked up after the answer, since the message box runs its own event loop,
    // and before the removal, because it decides who is selected next.
    auto it = std::find_if(people_.begin(), people_.end(), [&](const Person& p) { return p.id == person->id; });
    std::size_t index = it == people_.end() ? 0 : static_cast<std::size_t>(it - people_.begin());
    store_.remove(person->id);
    people_ = store_.list();
    if (people_.empty()) selectedID_.reset();
    else selectedID_ = people_[std::min(index, people_.size() - 1)].id;
    reloadList();
    selectRow();
    fillForm();
    refreshTarget();
}

// Reached from the combo box and callable from code. In the second case the box is moved with its
// handler muted, so the method does not run twice.
void PeopleDesk::setGroup(NameplateGroup group) {
    group_ = group;
    if (groupControl_ && groupControl_->currentIndex() != static_cast<int>(group)) {
        filling_ = true;
        groupControl_->setCurrentIndex(static_cast<int>(group));
        filling_ = false;
    }
    // The tiles are laid out again because their order depends on the group.
    layoutTiles();
    updateResetButton();
    refreshPictures(true);
}

void PeopleDesk::setTall(bool tall) {
    tall_ = tall;
    if (orientation_ && orientation_->currentIndex() != (tall ? 1 : 0)) {
        filling_ = true;
        orientation_->setCurrentIndex(tall ? 1 : 0);
        filling_ = false;
    }
    // The preview has to learn the orientation before updatePlayButton below, which asks the
    // preview for it.
    if (preview_) preview_->setTall(tall);
    if (player_) {
        player_->tall = tall;
        player_->update();
    }
    updatePlayButton();
    updateResetButton();
}

void PeopleDesk::pickTemplate(NameplateTemplate t) {
    auto person = current();
    if (!person) return;
    // Picking the current template again would change nothing, so neither the store nor the
    // pictures are touched.
    if (person->templateFor(group_) == t) return;
    Person p = *person;
    p.setTemplate(t, group_);
    apply(p);
    // apply has started the tile timer with its delay; this starts it again without one, because a
    // click should show its result at once.
    refreshPictures(true);
}

// Removes the placements for the current group and orientation; those of other combinations stay.
void PeopleDesk::resetLayout() {
    auto person = current();
    if (!person) return;
    if (person->tweaksFor(group_, tall_).empty()) return;
    Person p = *person;
    p.clearTweaks(group_, tall_);
    // The selected piece is dropped from the preview before its placement changes beneath it.
    if (preview_) preview_->clearSelection();
    apply(p);
}

void PeopleDesk::updateResetButton() {
    if (!resetLayoutButton_) return;
    auto person = current();
    resetLayoutButton_->setEnabled(person && !person->tweaksFor(group_, tall_).empty());
}

// Places the tiles four to a row in the order for the current group: the sixth tile, i = 5, goes
// to row 1, column 1. A widget that is already in the grid is moved by addWidget, so the method
// can run as often as needed.
void PeopleDesk::layoutTiles() {
    if (!tileGrid_) return;
    int i = 0;
    for (auto t : NameplateTemplates::ordered(group_)) {
        auto* tile = tiles_[static_cast<std::size_t>(t)];
        tileGrid_->addWidget(tile, i / 4, i % 4);
        ++i;
    }
}

// Appends an empty link, stores it and rebuilds the rows. The rows must be rebuilt before the new
// one can be found by its object name.
void PeopleDesk::addLink(LinkKind kind) {
    auto person = current();
    if (!person) return;
    Person p = *person;
    auto link = PersonLink::make();
    link.kind = kind;
    p.links.push_back(link);
    apply(p);
    rebuildLinks(p);
    // The value is typed next.
    if (auto* row = window_ ? window_->findChild<QWidget*>(q("link-" + link.id)) : nullptr)
        if (auto* value = row->findChild<QLineEdit*>("value")) value->setFocus(Qt::OtherFocusReason);
}

void PeopleDesk::removeLink(const std::string& linkID) {
    auto person = current();
    if (!person) return;
    Person p = *person;
    std::erase_if(p.links, [&](const PersonLink& l) { return l.id == linkID; });
    // The placements of the link's QR code go too. Their keys end in "qr." and the link id, and
    // the match on the ending catches them whatever stands before it.
    std::erase_if(p.tweaks, [&](const auto& entry) { return entry.first.ends_with("qr." + linkID); });
    apply(p);
    rebuildLinks(p);
}

// Reads one link's row back into the person. The row and its fields are found by object name, so
// the names given in rebuildLinks must match these. The rows are not rebuilt, so the field being
// typed in keeps the focus.
void PeopleDesk::linkChanged(const std::string& linkID) {
    if (filling_ || !linksBox_) return;
    auto person = current();
    if (!person) return;
    Person p = *person;
    for (auto& link : p.links) {
        if (link.id != linkID) continue;
        auto* row = window_->findChild<QWidget*>(q("link-" + linkID));
        if (!row) return;
        // Custom links alone have this field; for the other kinds the stored label stays as it is.
        if (auto* label = row->findChild<QLineEdit*>("label")) link.label = s(label->text());
        if (auto* value = row->findChild<QLineEdit*>("value")) link.value = s(value->text());
        if (auto* text = row->findChild<QCheckBox*>("text")) link.showText = text->isChecked();
        if (auto* qr = row->findChild<QCheckBox*>("qr")) link.showQR = qr->isChecked();
    }
    apply(p);
}

void PeopleDesk::rebuildLinks(const Person& person) {
    if (!linksBox_) return;
    // takeAt hands the layout item to the caller, and deleting the item does not delete its
    // widget, so both are deleted here.
    while (auto* item = linksBox_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    filling_ = true;
    for (const auto& link : person.links) {
        auto* row = new QWidget;
        row->setObjectName(q("link-" + link.id));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        // The label area: the free label of a custom link, else the kind's symbol and title.
        if (link.kind == LinkKind::custom) {
            auto* label = new QLineEdit(q(link.label));
            label->setObjectName("label");
            label->setPlaceholderText(txt("nameplate.link.label"));
            label->setFixedWidth(104);
            // The handler keeps a copy of the id, because the loop's link belongs to the person
            // passed in and does not outlive the call.
            connect(label, &QLineEdit::textEdited, this, [this, id = link.id] { linkChanged(id); });
            h->addWidget(label);
        } else {
            auto* kind = new QWidget;
            kind->setObjectName("kind");
            kind->setFixedWidth(104);
            auto* line = new QHBoxLayout(kind);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            auto* symbol = new QLabel;
            symbol->setObjectName("symbol");
            symbol->setFixedWidth(16);
            const QColor secondary = symbol->palette().color(QPalette::PlaceholderText);
            symbol->setPixmap(SymbolImages::tinted(q(LinkKinds::symbol(link.kind)), secondary, 16).pixmap(16, 16));
            auto* title = new QLabel(q(LinkKinds::title(link.kind)));
            title->setObjectName("title");
            QFont font = title->font();
            font.setPointSizeF(12);
            font.setWeight(QFont::Medium);
            title->setFont(font);
            line->addWidget(symbol);
            line->addWidget(title, 1);
            h->addWidget(kind);
        }
        auto* value = new QLineEdit(q(link.value));
        value->setObjectName("value");
        value->setPlaceholderText(txt("nameplate.link.value"));
        connect(value, &QLineEdit::textEdited, this, [this, id = link.id] { linkChanged(id); });
        value->setMinimumWidth(150);
        h->addWidget(value, 1);
        auto* text = new QCheckBox(txt("nameplate.link.text"));
        text->setObjectName("text");
        // Set before the handler is connected below, and filling_ is on as well, so a new row does
        // not report itself as an edit.
        text->setChecked(link.showText);
        auto* qr = new QCheckBox(txt("nameplate.link.qr"));
        qr->setObjectName("qr");
        qr->setChecked(link.showQR);
        for (auto* box : {text, qr}) {
            connect(box, &QCheckBox::toggled, this, [this, id = link.id] { linkChanged(id); });
            h->addWidget(box);
        }
        auto* remove = new QToolButton;
        remove->setObjectName("remove");
        remove->setAutoRaise(true);
        const QIcon cross = SymbolImages::tinted("xmark.circle.fill", remove->palette().color(QPalette::PlaceholderText), 16);
        if (cross.isNull()) remove->setText("−");  // without the icon theme
        else remove->setIcon(cross);
        remove->setToolTip(txt("nameplate.link.remove"));
        remove->setAccessibleName(txt("nameplate.link.remove"));
        connect(remove, &QToolButton::clicked, this, [this, id = link.id] { removeLink(id); });
        h->addWidget(remove);
        linksBox_->addWidget(row);
    }
    filling_ = false;
}

// Brings preview, player and tiles to the current person and group. The first two change at once;
// the tiles get their group and mark now and the person later, through the timer and repaintTiles.
void PeopleDesk::refreshPictures(bool all) {
    if (!window_ || !preview_) return;
    const Person shown = current().value_or(Person(freshID()));
    preview_->setGroup(group_);
    preview_->setPerson(shown);
    player_->group = group_;
    // The player takes its orientation from the preview, so the two show the same layout.
    player_->tall = preview_->tall();
    player_->person = shown;
    player_->update();
    updatePlayButton();
    for (auto* tile : tiles_) {
        tile->group = group_;
        tile->picked = shown.templateFor(group_) == tile->templ();
        tile->update();
    }
    // Each tile draws a whole nameplate: new people reach them once a burst of edits pauses.
    tileWork_->start(all ? 0 : 180);
}

void PeopleDesk::repaintTiles() {
    if (!window_) return;
    // The person is read when the timer fires, not when it was started, so the tiles get the
    // latest edit and selection.
    const Person shown = current().value_or(Person(freshID()));
    for (auto* tile : tiles_) {
        tile->person = shown;
        tile->group = group_;
        tile->update();
    }
}

// The button is enabled when a person is selected and their nameplate, filled with sample content
// and resolved for this group and orientation, has something that moves.
void PeopleDesk::updatePlayButton() {
    if (!playButton_) return;
    auto person = current();
    playButton_->setEnabled(person && PlatePaint::moves(PlatePaint::sampled(*person).resolved(group_, preview_->tall()),
                                                        preview_->tall(), "nameplate.preview." + std::string(rawValue(group_))));
}

// Starts the animation from the beginning, also when it is already running, by setting its start
// to the player's present time.
void PeopleDesk::playPreview() {
    if (!player_) return;
    player_->playStart = player_->now();
    player_->startPulse();
    // Called by hand so that the listeners connected in build learn of the start.
    player_->onPlayState(true);
    player_->update();
}

void PeopleDesk::setLoops(bool loops) {
    if (!player_) return;
    // setChecked sends toggled, which calls this method again; by then the box matches, so the
    // inner call goes straight on. If it started the player, the outer call finds playStart set
    // and does not start it twice.
    if (loopBox_ && loopBox_->isChecked() != loops) loopBox_->setChecked(loops);
    player_->loops = loops;
    // Turning the loop on starts a player that is idle; turning it off does not stop one that is
    // running.
    if (loops && !player_->playStart) playPreview();
}

// Records a finished drag. The preview's changes have already been stored by apply, so the current
// person holds the new placements and before the old ones. A gesture that moved nothing, or
// belongs to someone else, leaves no step.
void PeopleDesk::placementEdited(const Person& before) {
    auto person = current();
    if (!person || person->id != before.id || person->tweaks == before.tweaks) return;
    undo_.push_back({before.id, before.tweaks, person->tweaks});
    // A new placement starts a new line of history, so steps undone earlier can no longer be
    // redone.
    redo_.clear();
}

// Restores the placements from before the last step, for the person it was made on, who need not
// be the selected one. Storing goes through apply and not placementEdited, so undoing does not
// record a new step.
void PeopleDesk::undoPlacement() {
    if (undo_.empty()) return;
    auto step = undo_.back();
    undo_.pop_back();
    auto it = std::find_if(people_.begin(), people_.end(), [&](const Person& p) { return p.id == step.personID; });
    // A step whose person has been deleted is used up without effect and does not reach the redo
    // stack.
    if (it == people_.end()) return;
    Person p = *it;
    p.tweaks = step.before;
    // The old placements were copied out above, because step is moved from here.
    redo_.push_back(std::move(step));
    apply(p);
}

// The mirror of undoPlacement: it applies the placements from after the step and returns the step
// to the undo stack, so the two can alternate without loss.
void PeopleDesk::redoPlacement() {
    if (redo_.empty()) return;
    auto step = redo_.back();
    redo_.pop_back();
    auto it = std::find_if(people_.begin(), people_.end(), [&](const Person& p) { return p.id == step.personID; });
    if (it == people_.end()) return;
    Person p = *it;
    p.tweaks = step.after;
    undo_.push_back(std::move(step));
    apply(p);
}

} // namespace korvessa
