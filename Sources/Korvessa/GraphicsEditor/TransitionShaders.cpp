// The operator's own transitions: import (read, checked off the main thread, installed and
// chosen), removal from every scene, and the authoring prompt.

#include "Korvessa/GraphicsEditor/TransitionInspector.hpp"

#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Transitions/ShowTransitionPipelines.hpp"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>

namespace korvessa::graphicseditor {
namespace {

// Narrows the pipelines' own result to the three fields of a ShaderTest. importTransition falls
// back on it when testShader is empty, so it runs on the worker thread and must touch no widget.
TransitionInspector::ShaderTest pipelineTest(const std::string& source) {
    const auto result = ShowTransitionPipelines::test(source);
    return {result.error, result.milliseconds, result.slow()};
}

} // namespace

// open() returns at once instead of waiting for an answer, so callers go on while the box is up.
// The box is on the heap and deletes itself when closed.
void TransitionInspector::alert(const QString& message, const QString& detail) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("transitionShaderAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(detail);
    box->open();
}

void TransitionInspector::importTransition() {
    // testing_ stays set from the start of the worker until shaderTested runs on the main thread,
    // so one import is checked at a time and a second request is dropped.
    if (testing_) return;
    const auto file = desk_.pickFile(GraphicsDesk::FileKind::transition);
    if (!file) return;
    const auto source = readShaderSource(*file);
    if (!source) {
        alert(qs(L10n::t("shader.unreadable.title")), qs(L10n::t("shader.unreadable")));
        return;
    }
    // An endless shader must not freeze the studio: the check runs on a worker.
    if (shaderWorker_.joinable()) shaderWorker_.join();
    testing_ = true;
    const std::string name = file->stem().string();
    auto test = testShader ? testShader : pipelineTest;
    // Assigning to a std::thread that is still joinable would terminate the process, hence the
    // join above. The worker gets its own copies of the check, the text and the name, since this
    // method's locals are gone while it runs.
    shaderWorker_ = std::thread([this, test, text = *source, name, alive = lifetime_.token()] {
        const ShaderTest result = test(text);
        if (!alive) return;
        // Queued, so that shaderTested, which opens boxes and installs, runs from the main
        // thread's event loop.
        QMetaObject::invokeMethod(this, [this, text, name, result] { shaderTested(text, name, result); }, Qt::QueuedConnection);
    });
}

void TransitionInspector::shaderTested(const std::string& source, const std::string& name, const ShaderTest& result) {
    testing_ = false;
    if (result.error) {
        alert(qs(L10n::t("shader.error")), qs(*result.error));
        return;
    }
    if (!result.slow) {
        installShader(source, name);
        return;
    }
    // The callback holds copies of source and name, so it may be called after this method has
    // returned.
    askToAddSlowShader(this, "transitionShaderSlow", result.milliseconds, [this, source, name] { installShader(source, name); });
}

void TransitionInspector::installShader(const std::string& source, const std::string& name) {
    // When install yields no shader, the scene keeps its style. A stored file "wipe" would be
    // chosen as "custom:wipe", the same form removeTransitionShader compares against.
    if (const auto shader = ShowCustomTransitions::shared().install(source, name)) setTransitionStyle(ShowTransitionStyle("custom:" + shader->file));
}

void TransitionInspector::removeTransitionShader(const std::string& file) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), qs(L10n::t("shader.remove.confirm", ShowCustomShaderStore::titleOf(file))),
                                QMessageBox::NoButton, window());
    box->setObjectName(QStringLiteral("transitionShaderRemove"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = box->addButton(qs(L10n::t("shader.remove")), QMessageBox::DestructiveRole);
    box->addButton(qs(L10n::t("common.cancel")), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this, box, remove, file] {
        // Escape and the cancel button end here too; nothing has been changed by then.
        if (box->clickedButton() != remove) return;
        const ShowTransitionStyle style("custom:" + file);
        desk_.onWillChange(false);
        std::vector<std::string> using_;
        // The ids are collected first, so that the store is not edited while its sets are being
        // walked.
        for (const auto& [id, graphics] : store_.allSets())
            if (graphics.transition && graphics.transition->style == style) using_.push_back(id);
        for (const std::string& id : using_)
            store_.update(id, true, true, [](ShowSetGraphics& set) {
                if (set.transition) set.transition->style = ShowTransitionStyle::none();
            });
        desk_.onChanged();
        desk_.onEdited();
        // The file goes after the sets have let go of it, then the pipeline kept under the style's
        // id, and load() last, so that it shows the final state.
        ShowCustomTransitions::shared().remove(file);
        ShowTransitionPipelines::forget(style.id);
        load();
    });
    box->open();
}

void TransitionInspector::copyTransitionPrompt() { QApplication::clipboard()->setText(qs(ShowCustomTransitions::aiPrompt())); }

} // namespace korvessa::graphicseditor
