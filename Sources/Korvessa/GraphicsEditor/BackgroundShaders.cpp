// The operator's own background shaders: import (read, checked off the main thread, installed),
// use, removal and the authoring prompt.

#include "Korvessa/GraphicsEditor/BackgroundInspector.hpp"

#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionRenderer.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>


namespace korvessa::graphicseditor {
namespace {

// Takes a shader file from the picker to the scene's background. The source is read first, then
// test-rendered on a worker thread, and the verdict is queued back to this object's thread, where
// it raises an alert, installs the shader or asks first because it is slow. testing_ spans that
// whole path, so one import runs at a time. Installing ends in setBackgroundCustom, which writes
// the shader's file name into the scene and refreshes the desk. Removal goes the other way: the
// scenes give up the name before the store drops the file.
BackgroundInspector::ShaderTest rendererTest(const std::string& source) {
    const auto result = ShowMotionRenderer::shared().test(source);
    return {result.error, result.milliseconds, result.slow()};
}

} // namespace

// open() returns at once, so the box lives on the heap and deletes itself when closed.
void BackgroundInspector::alert(const QString& message, const QString& detail) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("shaderAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(detail);
    box->open();
}

void BackgroundInspector::importShader() {
    if (testing_) return;
    const auto file = desk_.pickFile(GraphicsDesk::FileKind::shader);
    if (!file) return;
    const auto source = readShaderSource(*file);
    if (!source) {
        alert(qs(L10n::t("shader.unreadable.title")), qs(L10n::t("shader.unreadable")));
        return;
    }
    // An endless shader must not freeze the studio: the check runs on a worker.
    if (shaderWorker_.joinable()) shaderWorker_.join();
    // Set only after the early returns above, so a cancelled picker or an unreadable file has
    // nothing to undo. shaderTested resets both the flag and the button.
    testing_ = true;
    importShaderButton->setEnabled(false);
    const std::string name = file->stem().string();
    auto test = testShader ? testShader : rendererTest;
    // Assigning to a std::thread that is still joinable ends the program, hence the join above.
    // The lambda owns copies of the source and the name because this function returns before the
    // test is done.
    shaderWorker_ = std::thread([this, test, text = *source, name, alive = lifetime_.token()] {
        const ShaderTest result = test(text);
        if (!alive) return;
        // shaderTested touches widgets, so it must run on their thread and not on the worker.
        QMetaObject::invokeMethod(this, [this, text, name, result] { shaderTested(text, name, result); }, Qt::QueuedConnection);
    });
}

// Import is unlocked before the verdict is looked at, so each branch leaves the button usable. An
// error outranks slowness: a failing shader is not offered for installing.
void BackgroundInspector::shaderTested(const std::string& source, const std::string& name, const ShaderTest& result) {
    testing_ = false;
    importShaderButton->setEnabled(true);
    if (result.error) {
        alert(qs(L10n::t("shader.error")), qs(*result.error));
        return;
    }
    if (!result.slow) {
        installShader(source, name);
        return;
    }
    // The answer comes after this call has returned, so the callback keeps its own copies of both
    // strings.
    askToAddSlowShader(this, "shaderSlow", result.milliseconds, [this, source, name] { installShader(source, name); });
}

void BackgroundInspector::installShader(const std::string& source, const std::string& name) {
    // The scene switches only if the store hands back a shader, and it keeps that shader's file,
    // not the name passed in.
    if (const auto shader = ShowCustomShaders::shared().install(source, name)) setBackgroundCustom(shader->file);
}

void BackgroundInspector::setBackgroundCustom(const std::string& file) {
    edit(false, [&](ShowSetGraphics& set) {
        set.background.kind = ShowBackgroundKind::motion;
        set.background.customShader = file;
        // A nearly invisible background is lifted so the shader shows: 0.02 becomes 0.25, while
        // 0.05 stays as it is.
        if (set.background.intensity < 0.05) set.background.intensity = 0.25;
    });
    store_.syncPlayback(desk_.setID, desk_.onAir);
    desk_.select("");
    desk_.onChanged();
    desk_.onEdited();
    desk_.reload();
    refreshCanvas();
    offerApplyToAll();
}

void BackgroundInspector::removeShader(const std::string& file) {
    auto* box = new QMessageBox(QMessageBox::Question, QString(),
                                qs(L10n::t("shader.remove.confirm", ShowCustomShaderStore::titleOf(file))), QMessageBox::NoButton, window());
    box->setObjectName(QStringLiteral("shaderRemove"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = box->addButton(qs(L10n::t("shader.remove")), QMessageBox::DestructiveRole);
    box->addButton(qs(L10n::t("common.cancel")), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this, box, remove, file] {
        // Cancelling or closing the box ends here with nothing changed.
        if (box->clickedButton() != remove) return;
        if (current().background.customShader == file) {
            edit(false, [&](ShowSetGraphics& set) { set.background.customShader.clear(); });
            desk_.onChanged();
            desk_.onEdited();
            refreshCanvas();
        }
        // Other scenes must not keep naming a file that is gone: they show their presets again.
        std::vector<std::string> sets;
        // The ids are gathered first so that no scene is updated while the collection is being
        // walked.
        for (const auto& [id, graphics] : store_.allSets())
            if (id != desk_.setID && graphics.background.customShader == file) sets.push_back(id);
        for (const std::string& id : sets)
                store_.update(id, true, true, [](ShowSetGraphics& set) { set.background.customShader.clear(); });
        // Comes last, after the scenes have let go of the file.
        ShowCustomShaders::shared().remove(file);
    });
    box->open();
}

void BackgroundInspector::copyShaderPrompt() {
    QApplication::clipboard()->setText(qs(ShowCustomShaders::aiPrompt()));
    copyPromptButton->setText(qs(L10n::t("shader.prompt.copied")));
    // The button shows the confirmation for 1.6 seconds. As the timer's context it also cancels
    // the call if it is destroyed earlier.
    QTimer::singleShot(1600, copyPromptButton, [button = QPointer<QPushButton>(copyPromptButton)] {
        if (button) button->setText(qs(L10n::t("graphics.copyShaderPrompt")));
    });
}

} // namespace korvessa::graphicseditor
