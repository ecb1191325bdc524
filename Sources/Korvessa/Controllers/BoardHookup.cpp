/*
 * Ties the scenes board, the layout library and the stage board in the program output window to
 * the program's state. Board actions arrive as signals and go on to the program or the scene
 * control; state changes come back through `refresh`, which reads the program afresh and pushes
 * sizes, scenes and selection into the board. Until `connectScenes` has brought in the scene
 * control and the window, the parts that need them do nothing or answer empty. The stage board is
 * built on first need, by configuring the stage or by placing the output window, whichever comes
 * first. A lifetime token keeps the callbacks handed out from reaching this object after its end.
 */
#include "Korvessa/Controllers/BoardHookup.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"

#include "Korvessa/Board/EditorCanvas.hpp"

#include <map>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Korvessa/Board/BoardPictures.hpp"
#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Controllers/LayoutHookup.hpp"
#include "Korvessa/Board/SceneStills.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/LayoutLibrary/SourceAirStrip.hpp"
#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/Capture/CameraStage.hpp"
#include "Korvessa/Capture/FrameDisplayLayer.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/Capture/ScreenPicture.hpp"
#include "Korvessa/Capture/ScreenSlotPane.hpp"
#include "Korvessa/Board/SceneBoardView.hpp"
#include "Korvessa/Controllers/BoardScenes.hpp"
#include "Korvessa/Controllers/MainView.hpp"
#include "Korvessa/Controllers/TabPlacement.hpp"
#include "KorvessaCore/Scene/DualOutput.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Korvessa/OutputWindows/BrandStandby.hpp"
#include "Korvessa/OutputWindows/StageBoard.hpp"
#include "Korvessa/OutputWindows/StageWindow.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Controllers/SourceNeed.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"
#include "Korvessa/PeopleWindow/PeopleDesk.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

namespace {

// The layouts' questions as dialogs over the window.
class WindowQuestions final : public LayoutHookup::Questions {
public:
    explicit WindowQuestions(MainView& view) : view_(view) {}
    std::optional<std::string> askText(const QString& title, const QString& body, const QString& text,
                                       const QString& accept) override {
        // The dialog lives on the stack and takes ownership of the widgets added to its layout, so
        // they go with it on either return. `exec` blocks here until the user answers.
        QDialog dialog(view_.windowWidget());
        dialog.setWindowTitle(title);
        auto* layout = new QVBoxLayout(&dialog);
        if (!body.isEmpty()) layout->addWidget(new QLabel(body));
        auto* field = new QLineEdit(text);
        field->setMinimumWidth(260);
        layout->addWidget(field);
        auto* buttons = new QDialogButtonBox;
        buttons->addButton(accept, QDialogButtonBox::AcceptRole);
        buttons->addButton(QString::fromStdString(L10n::t("common.cancel")), QDialogButtonBox::RejectRole);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        // Cancelling or closing gives none, while accepting an empty field gives an empty string;
        // callers can tell the two apart.
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return field->text().toStdString();
    }
    bool confirm(const QString& title, const QString& body, const QString& accept) override {
        QMessageBox box(view_.windowWidget());
        box.setIcon(QMessageBox::Warning);
        box.setText(title);
        box.setInformativeText(body);
        QPushButton* yes = box.addButton(accept, QMessageBox::DestructiveRole);
        box.addButton(QString::fromStdString(L10n::t("common.cancel")), QMessageBox::RejectRole);
        box.exec();
        // Only the accept button counts as a yes; cancelling or closing the box by any other way
        // gives false.
        return box.clickedButton() == yes;
    }

private:
    MainView& view_;
};

// One key for both the first read in `wire` and the filter on later changes, so the two can't
// drift apart.
constexpr const char* livePreviewOthersKey = "korvessa.livePreviewOthers";
} // namespace

// The board is made without a parent and held by a weak pointer: the window's panel may take it
// over and delete it, and the destructor deletes it if it is still there.
BoardHookup::BoardHookup(ProgramState& state, ProgramWiring& program, CameraSlots& cameras, ScreenSlots& screens)
    : state_(state), program_(program), cameras_(cameras), screens_(screens), board_(new ContainerBoard),
      layouts_(std::make_unique<LayoutHookup>(state, program)) {}

BoardHookup::~BoardHookup() {
    // Ending the lifetime comes first: the program's stage object and the scene control's refresh
    // callback may be held elsewhere, and from here on they find the token dead and do nothing.
    lifetime_.end();
    observer_.disconnect();
    if (output_) output_->window().hide();
    // The stage board is shown by the output window once there is one, and then goes with it. It
    // is deleted directly only when `ensureStage` ran but `placeHost` never did; a null pointer is
    // harmless here.
    if (output_) output_.reset();
    else delete stage_;
    // Deleted in the body, before the members go, because the board holds a plain pointer to
    // `answers_`. If the main window deleted the board earlier, the weak pointer is null and this
    // does nothing.
    delete board_.data();
}

ContainerBoard* BoardHookup::board() const { return board_.data(); }

void BoardHookup::applyLanguage() {
    if (board_) board_->applyLanguage();
    if (layouts_ && layouts_->library()) layouts_->library()->applyLanguage();
}

// What the board asks of the studio. The program's state and the people directory are asked
// only once the scenes are connected, as the board has nothing to show of them before.
class BoardHookup::BoardAnswers final : public ContainerBoard::Questions {
public:
    // The people directory's stamp is passed as a function, so the stills can ask for the current
    // value whenever they need it instead of keeping the one from construction.
    explicit BoardAnswers(BoardHookup& hookup)
        : hookup_(hookup), pictures_(std::make_unique<BoardPictures>(hookup.state_.pictures)),
          stills_(std::make_unique<SceneStills>(ShowGraphicsStore::shared(), nullptr, [] { return PeopleStore::shared().stamp(); })) {}

    bool programLive() const override {
        if (!hookup_.scenes_) return false;
        // The compositor is asked for on each call and may be null, which counts as not live.
        ShowCompositor* compositor = hookup_.program_.compositor();
        return compositor && compositor->isLive();
    }
    std::optional<std::string> personName(const std::string& id) const override {
        if (!hookup_.scenes_) return std::nullopt;
        // An id that the directory doesn't know gives none, the same answer as before the scenes
        // are connected.
        auto person = PeopleStore::shared().person(id);
        if (!person) return std::nullopt;
        return person->displayName();
    }
    std::vector<StageFill> listedSources() const override {
        return SceneSources::listed(hookup_.cameras_.order(), hookup_.screens_.order(), {});
    }
    double sourceAspect(const StageFill& f) const override { return hookup_.program_.sourceAspect(f); }
    bool sourceOnAir(const StageFill& f) const override {
        // Compares fills by equality against the pieces on air now, so a source that fills several
        // pieces is found at the first of them.
        for (const LayoutPiece& piece : hookup_.program_.airPieces())
            if (piece.fill == f) return true;
        return false;
    }
    // A site's web source with a picked element shows as that element, as on air.
    std::optional<SourcePicture> sourcePreview(const StageFill& f) const override {
        ProgramWiring& program = hookup_.program_;
        const StageFill source = program.elementResolved(f);
        // The test is made on the resolved fill: a web source with a picked element has become
        // that element by now. All other kinds go to the general pictures, and an element is drawn
        // from the page with the crop that the web provider holds for it.
        if (PictureKind::of(source)->drawnBy() != PictureKind::DrawnBy::pageElement) return (*pictures_)(source);
        return pictures_->element(source.id(), program.providers().web->elementCrop(source.id()));
    }
    bool sameSource(const StageFill& a, const StageFill& b) const override { return hookup_.state_.pictures->sameSource(a, b); }
    std::optional<ProgramLens> lens() const override {
        ProgramState& state = hookup_.state_;
        ProgramWiring& program = hookup_.program_;
        if (!state.lensOn) return std::nullopt;
        // A copy of the provider's spot, so moving its point below changes only the answer to the
        // board.
        auto lens = program.providers().lensSpot();
        // Its point is on the page; a card of a picked element shows only its cut of the page.
        const StageFill shown = program.elementResolved(StageFill::web());
        if (lens && PictureKind::of(shown)->drawnBy() == PictureKind::DrawnBy::pageElement &&
            state.pictures->sameSource(lens->source, shown))
            if (const auto cut = program.providers().web->elementCrop(shown.id()); cut && cut->width > 0 && cut->height > 0)
                lens->point = {(lens->point.x - cut->x) / cut->width, (lens->point.y - cut->y) / cut->height};
        return lens;
    }
    std::pair<ShowGfxFrame, long> stillFrame(const std::string& setID, const std::vector<ShowContainer>& boxes, Size canvas,
                                             const Rect& content) const override {
        return stills_->frame(setID, boxes, canvas, content);
    }
    std::optional<int> packageRole(const std::string& setID) const override {
        const auto graphics = ShowGraphicsStore::shared().graphics(setID);
        // Graphics without a package have no role; otherwise the role's enum value goes out as a
        // plain number, so the board needs no knowledge of the type.
        if (!graphics.package) return std::nullopt;
        return static_cast<int>(graphics.package->role);
    }

private:
    BoardHookup& hookup_;
    std::unique_ptr<BoardPictures> pictures_;
    std::unique_ptr<SceneStills> stills_;
};

// Meant to run once: the board's links are added to a list, so a second run would connect the same
// handlers again and each request would be carried out twice.
void BoardHookup::wire() {
    ContainerBoard& board = *board_;
    board.setCompact(true);
    boardLinks_ += board.onClose.connect([this] {
        onClose();
    });
    // The orientation refreshes the board with the vertical arrangement.
    boardLinks_ += board.onOrientation.connect([this](bool vertical) {
        program_.setEditingVertical(vertical);
        refresh();
    });
    boardLinks_ += board.onResetVertical.connect([this] {
        program_.resetVertical();
        refresh();
    });
    // The board keeps only a plain pointer to the answers, so this object owns them and must keep
    // them until the board is deleted.
    answers_ = std::make_unique<BoardAnswers>(*this);
    board.questions = answers_.get();
    // The setting is read here and whenever it changes, not for every source of every pulse.
    board.setLivePreviewOthers(UserDefaults::standard().boolValue(livePreviewOthersKey));
    // The notice comes for every setting that changes, so the handler compares the key before it
    // reads the value again. The board is checked as well, since the window may have deleted it
    // while this watch goes on.
    settingWatch_ = NotificationCenter::defaultCenter().addObserver(
        UserDefaults::didChangeNotification, &UserDefaults::standard(), &DispatchQueue::main(), [this](const Notification& n) {
            if (board_ && n.userInfo.value("key", std::string()) == livePreviewOthersKey)
                board_->setLivePreviewOthers(UserDefaults::standard().boolValue(livePreviewOthersKey));
        });
    // Only changes to the scenes, the active scene or the output affect what `refresh` shows;
    // other kinds of change are passed over.
    observer_ = state_.onChange.connect([this](ProgramState::Change change) {
        if (change == ProgramState::Change::scenes || change == ProgramState::Change::activeScene ||
            change == ProgramState::Change::output)
            refresh();
    });
}

void BoardHookup::attachSlotStage(const StageFill& slot, QWidget* view) {
    // Before the stage board exists there is nothing to join, and nothing is lost: `ensureStage`
    // attaches the slots that exist when it builds the board. Slots added later must come through
    // here.
    if (!stage_) return;
    const auto live = PictureKind::of(slot)->liveView();
    // The kind of live view decides between the camera and screen lists of the stage board; a fill
    // with neither kind is ignored.
    if (live == PictureKind::LiveView::device) stage_->attachCamera(slot.id(), view);
    else if (live == PictureKind::LiveView::screen) stage_->attachScreen(slot.id(), view);
}

void BoardHookup::detachSlotStage(const StageFill& slot) {
    if (!stage_) return;
    // Must choose by the same kinds as `attachSlotStage`, or a slot would be removed from a list
    // that it never joined.
    const auto live = PictureKind::of(slot)->liveView();
    if (live == PictureKind::LiveView::device) stage_->detachCamera(slot.id());
    else if (live == PictureKind::LiveView::screen) stage_->detachScreen(slot.id());
}

void BoardHookup::reloadSceneColumns() {
    // Hands the board its own scenes again. The scenes stay as they are, but the columns are
    // filled anew and pick up the current cameras and screens.
    if (board_) board_->setSets(board_->sets());
}

// A fitting piece on the stage board takes the aspect the program gives its picture.
class BoardHookup::StageFits final : public StageBoard::Fits {
public:
    explicit StageFits(const ProgramWiring& program) : program_(program) {}
    double fitAspect(const LayoutPiece& piece) const override { return program_.fitAspect(piece); }

private:
    const ProgramWiring& program_;
};

class BoardHookup::Stage final : public ProgramStage {
public:
    // The program may hold this object longer than the hookup lives. Each method therefore checks
    // the token before it touches `hookup_`, which is a dangling reference once the token is dead.
    Stage(BoardHookup& hookup, LifetimeGuard::Token alive) : hookup_(hookup), alive_(std::move(alive)) {}

    void configureStage(const std::vector<LayoutPiece>& pieces, double aspect, bool showsSlide) override {
        if (alive_) hookup_.configureStage(pieces, aspect, showsSlide);
    }
    void placeHost(int width, int height) override {
        if (alive_) hookup_.placeHost(width, height);
    }
    // Asks without building anything: no output window yet means not visible.
    bool hostVisible() override { return alive_ && hookup_.output_ && hookup_.output_->window().isVisible(); }
    std::vector<std::pair<FrameZoom*, QWidget*>> breathingFrames() override {
        std::vector<std::pair<FrameZoom*, QWidget*>> frames;
        if (!alive_) return frames;
        for (const std::string& id : hookup_.screens_.order())
            if (ScreenSlotPane* pane = hookup_.screens_.pane(id)) frames.emplace_back(&pane->zoom(), pane);
        if (hookup_.slideDeck_)
            if (auto slide = hookup_.slideDeck_->breathingFrame()) frames.push_back(*slide);
        return frames;
    }
    void ensureSets() override {
        // The scene control is null until `connectScenes` ran, and a request before that is
        // dropped, not kept for later.
        if (alive_ && hookup_.scenes_) hookup_.scenes_->ensureSets();
    }
    void commitContainers(bool save) override {
        if (alive_ && hookup_.scenes_) hookup_.scenes_->commitContainers(save);
    }

private:
    BoardHookup& hookup_;
    LifetimeGuard::Token alive_;
};

std::shared_ptr<ProgramStage> BoardHookup::programStage() { return std::make_shared<Stage>(*this, lifetime_.token()); }

// The stage board in the hidden program output window.
void BoardHookup::configureStage(const std::vector<LayoutPiece>& pieces, double aspect, bool showsSlide) {
    // The program may configure the stage before the output window is placed, so the stage board
    // is built here if needed; the lines below use it without a check.
    ensureStage();
    // Elements on air show their live views.
    ProgramWeb& web = *program_.providers().web;
    for (const LayoutPiece& piece : pieces)
        if (PictureKind::of(piece.fill)->drawnBy() == PictureKind::DrawnBy::pageElement)
            if (QWidget* view = web.elementStage(piece.fill.id())) stage_->attachElement(piece.fill.id(), view);
    stage_->customLayers = pieces;
    stage_->showsSlide = showsSlide;
    stage_->showsWeb = false;
    // An aspect of 0.1 or less counts as not given, and the output's own shape is used: 0 with an
    // output of 1920 by 1080 gives about 1.78. The height is raised to at least 1 so that an
    // output without a height can't divide by zero.
    stage_->contentAspect = aspect > 0.1 ? aspect : double(state_.outputWidth) / std::max(state_.outputHeight, 1);
    // Comes last, so that one layout pass sees the new pieces, flags and aspect together.
    stage_->relayout();
}

void BoardHookup::connectScenes(BoardScenes& scenes, MainView& view, SceneBoardView& boardView) {
    scenes_ = &scenes;
    view_ = &view;
    LayoutHookup::Shell& shell = layouts_->shell;
    shell.status = &view;
    shell.questions = std::make_shared<WindowQuestions>(view);
    // Earlier links are dropped first, so connecting again can't make a layout notice run twice or
    // reach a former scene control.
    layoutLinks_.clear();
    layoutLinks_ += shell.rebuildLayoutMenu.connect([&scenes] { scenes.rebuildLayoutMenu(); });
    layoutLinks_ += shell.showSourceTab.connect([&scenes, &view](const StageFill& fill) {
        // The tab is looked up when the notice comes, as tabs open and close; a fill whose kind
        // has no open tab leaves the shown tab alone.
        if (const auto index = scenes.sourceTabOf(fill)) view.showSourceTab(*index);
    });
    QWidget* column = boardView.mainColumn();
    // The tab bar is found by its object name, so renaming that widget would leave this null. A
    // missing column gives a null tab bar too.
    QWidget* tabBar = column ? column->findChild<QWidget*>("sourceTabBar") : nullptr;
    layouts_->embed(column, tabBar, boardView.titleStrip());
    // The layout library has joined the window by now and works without the board; everything
    // below needs the board.
    if (!board_) return;
    ContainerBoard& board = *board_;
    scenes.connectBoard(board);
    // The Graphics button opens the scene's graphics in the large editor.
    boardLinks_ += board.onGraphics.connect([this] {
        if (!board_) return;
        // The graphics are filled before the large editor opens. The editor canvas is looked up
        // only after `largeEdit`, and the focus is skipped if there is none.
        board_->fillGraphics();
        board_->largeEdit();
        if (EditorCanvas* editor = board_->editorCanvas()) editor->focusGraphics();
    });
    // A picture's person chip opens the people window for that source of that box; the answer
    // goes into the box as any edit does (and reaches the vertical boxes from there).
    boardLinks_ += board.onPerson.connect([this](const std::string&, const std::string& boxID, const StageFill& fill) {
        if (!board_) return;
        SetColumn* column = board_->editorColumn();
        if (!column) return;
        // The box is searched by id in the editor's column, not in the stored scenes, because the
        // answer is written back through that same column. A box that is gone ends the request.
        const auto box = std::find_if(column->boxes.begin(), column->boxes.end(), [&](const ShowContainer& b) { return b.id == boxID; });
        if (box == column->boxes.end()) return;
        const auto token = fill.token();
        PeopleTarget target;
        target.title = box->title + " \u00B7 " + fill.localizedTitle();
        // People are kept per source within a box, under the fill's token, so the same source in
        // another box can carry another person. Without an entry the target has no person chosen.
        if (auto it = box->people.find(token); it != box->people.end()) target.personID = it->second;
        target.group = SceneNameplates::group(fill);
        const Size canvas = board_->canvasSize();
        // Narrower than high counts as tall: 1080 by 1920 is, 1920 by 1080 and a square are not.
        target.tall = canvas.width < canvas.height;
        // The answer comes after this handler has returned, and the column may have been deleted
        // by then; the weak pointer lets a late answer fall away. The token and the box id are
        // copied for the same reason.
        QPointer<SetColumn> weak(column);
        PeopleDesk::shared().present(target, [weak, token, boxID](const std::optional<std::string>& person) {
            if (weak) weak->setPerson(person, token, boxID);
        });
    });
    // Names shown in the columns come from the people directory, so a change there reloads the
    // columns although no scene changed and the program state sends no notice.
    peopleWatch_ = NotificationCenter::defaultCenter().addObserver(
        PeopleStore::didChangeNotification, nullptr, &DispatchQueue::main(), [this](const Notification&) {
            if (board_) board_->reloadColumns();
        });
    // The scene control keeps this function and may call it after the hookup is gone; the token
    // stops it then.
    scenes.refreshBoardWith([this, alive = lifetime_.token()] {
        if (alive) refresh();
    });
    refresh();
}

void BoardHookup::ensureStage() {
    // Builds once; `configureStage` and `placeHost` both call this and can come in either order.
    if (stage_) return;
    // The sources without a stage view of their own here show the standby behind them.
    for (int i = 0; i < 4; ++i) ownViews_.push_back(std::make_unique<QWidget>());
    QWidget* web = ownViews_[0].get();
    QWidget* media = ownViews_[1].get();
    QWidget* meeting = ownViews_[2].get();
    // The meeting's picture lives in the board's own view, so it goes with the board.
    if (QWidget* picture = program_.providers().web->meetingStage()) {
        auto* fill = new QVBoxLayout(meeting);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(picture);
    }
    // The slots must exist before the main camera and the first screen are asked for just below.
    cameras_.ensureSlots();
    screens_.ensureSlots();
    QWidget* camera = &cameras_.main().stageView();
    ScreenFeed* mainScreen = screens_.order().empty() ? nullptr : screens_.feed(screens_.order().front());
    QWidget* screen = mainScreen ? static_cast<QWidget*>(&mainScreen->stage()) : ownViews_[3].get();
    stage_ = new StageBoard(web, camera, screen, media, meeting, new BrandStandby(true));
    // Starts at 1 because the first camera went in through the constructor, as did the first
    // screen for the loop after this one. With one slot or none the loops do nothing, and a slot
    // without a controller or feed is skipped.
    for (std::size_t i = 1; i < cameras_.order().size(); ++i)
        if (CameraController* c = cameras_.controller(cameras_.order()[i])) stage_->attachCamera(cameras_.order()[i], &c->stageView());
    for (std::size_t i = 1; i < screens_.order().size(); ++i)
        if (ScreenFeed* feed = screens_.feed(screens_.order()[i])) stage_->attachScreen(screens_.order()[i], &feed->stage());
    if (!stageFits_) stageFits_ = std::make_unique<StageFits>(program_);
    // The stage board gets a plain pointer; `stageFits_` stays with this object and outlives it.
    stage_->setFits(stageFits_.get());
}

void BoardHookup::placeHost(int width, int height) {
    ensureStage();
    // The output window is made once and kept; later calls only give it the content again and
    // place it for the new size.
    if (!output_) output_ = std::make_unique<SlideOutput>(stage_);
    output_->window().setContent(stage_);
    output_->window().placeForCamera({width, height});
    // Placing must not leave the window on view, so it is hidden each time. Whoever shows it does
    // so afterwards, and `hostVisible` reports that.
    output_->window().hide();
}

std::vector<std::uint32_t> BoardHookup::ownWindows() const {
    std::vector<std::uint32_t> own;
    // A window without an id yet is left out, as zero names no window. The list is built on each
    // call, so ask again after the editor or the output window has opened.
    if (output_ && output_->window().winId()) own.push_back(static_cast<std::uint32_t>(output_->window().winId()));
    if (board_ && board_->editorWindow() && board_->editorWindow()->winId())
        own.push_back(static_cast<std::uint32_t>(board_->editorWindow()->winId()));
    return own;
}

void BoardHookup::embed(SceneBoardView& view, AppLayoutMode mode) {
    if (!board_) return;
    board_->setStyle(mode == AppLayoutMode::rail ? ContainerBoard::Style::rail : ContainerBoard::Style::sidebar);
    // Only the right-hand sidebar puts the board on the right; the rail and every other mode put
    // it on the left.
    board_->setOnRight(mode == AppLayoutMode::sidebarRight);
    view.embedSceneBoard(board_);
    // The board is filled right after it joins the panel instead of waiting for the next state
    // change.
    refresh();
}

void BoardHookup::refresh() {
    if (!board_) return;
    ContainerBoard& board = *board_;
    DualProgram* dual = program_.dual();
    // Configured before its size is read below, so the vertical canvas follows an output height
    // that has just changed.
    if (dual) dual->configure(state_.outputHeight, state_.outputFPS);
    TabPlacement::BoardFacts facts;
    facts.outputWidth = state_.outputWidth;
    facts.outputHeight = state_.outputHeight;
    facts.editingVertical = program_.editingVertical();
    const auto pixels = DualOutput::size(state_.outputHeight);
    // Without a second program the vertical size is worked out from the output height, so the
    // vertical arrangement can be edited before that program exists.
    const DualProgram::Size vertical = dual ? dual->size() : DualProgram::Size {pixels.width, pixels.height};
    facts.verticalSize = {double(vertical.width), double(vertical.height)};
    facts.layoutAspect = program_.showLayout().aspect;
    facts.activeSetID = state_.activeSetID;
    facts.sets = state_.containerSets;
    facts.live = program_.containers();
    facts.verticalSets = program_.verticalSets();
    // The facts are gathered first and the choice of what the board shows is made in one place
    // from them; the lines below only hand the result over.
    TabPlacement::BoardView view = TabPlacement::boardView(facts);
    board.setCanvasSize(view.canvas);
    board.aspect = view.aspect;
    board.contentAspect = view.contentAspect;
    board.setShape("");
    board.setShowsOrientation(view.showsOrientation);
    board.setVertical(facts.editingVertical);
    board.setActiveSetID(state_.activeSetID);
    board.selectedID = program_.selectedContainerID;
    // The scenes are moved, not copied, into the board, so `view.sets` must not be read after this
    // line.
    board.setSets(std::move(view.sets));
    board.setNote(ShowContainers::note(view.editing, program_.selectedContainerID));
    // A new, duplicated or renamed scene names the title strip at once.
    if (view_) view_->refreshSceneTitle();
}

void BoardHookup::addViews(SourceViews& views) const {
    // The layouts add their views in every case; only the scenes' own sources depend on the board
    // being visible.
    layouts_->addViews(views);
    if (!board_ || !board_->isVisible()) return;
    for (const ContainerSet& set : state_.containerSets)
        for (const ShowContainer& box : set.containers)
            for (const StageFill& fill : box.fills) views.boardScenes.push_back(fill);
}

} // namespace korvessa
