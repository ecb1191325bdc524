#include "Korvessa/TranslationPanels/CaptionLanguagePacks.hpp"

#include "KorvessaCore/Captions/ApertiumPair.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/PackageKit.hpp"
#include "Platform/SystemLog.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace korvessa {

struct CaptionLanguagePacks::State {
    std::shared_ptr<const PackageKit> packages;
    PackageOf packageOf;
    std::unique_ptr<QWidget> panel;
};

namespace {

// The language named in the interface language; the code itself when it has no name.
std::string packLanguageName(const std::string& code) {
    const icu::Locale shown(std::string(AppLanguage::current().rawValue()).c_str());
    icu::UnicodeString name;
    icu::Locale(code.c_str()).getDisplayLanguage(shown, name);
    std::string text;
    name.toUTF8String(text);
    return text.empty() ? code : text;
}

std::unique_ptr<QWidget> makePanel(const std::string& title) {
    auto panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    panel->setWindowTitle(QString::fromStdString(L10n::t("captions.title")));
    auto* column = new QVBoxLayout(panel.get());
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignCenter);
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);  // no steps: it only says that work goes on
    spinner->setTextVisible(false);
    column->addWidget(spinner);
    auto* text = new QLabel(QString::fromStdString(title));
    QFont font = text->font();
    font.setPointSize(13);
    text->setFont(font);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    panel->setFixedWidth(320);
    panel->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = panel->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        panel->move(frame.topLeft());
    }
    return panel;
}

} // namespace

CaptionLanguagePacks::CaptionLanguagePacks(std::shared_ptr<const PackageKit> packages, PackageOf packageOf)
    : state_(std::make_shared<State>()) {
    state_->packages = packages ? std::move(packages) : std::make_shared<const PackageKit>();
    state_->packageOf = packageOf ? std::move(packageOf) : PackageOf(ApertiumPair::package);
}

CaptionLanguagePacks::~CaptionLanguagePacks() = default;

QWidget* CaptionLanguagePacks::panel() const { return state_->panel.get(); }

bool CaptionLanguagePacks::packaged(const std::string& from, const std::string& to) const {
    return state_->packageOf(from, to).has_value();
}

void CaptionLanguagePacks::checkInstallable(const std::string& from, const std::string& to,
                                            std::function<void(bool)> answer) const {
    const auto name = state_->packageOf(from, to);
    DispatchQueue::global(QoS::userInitiated).async([packages = state_->packages, name, from, to, answer] {
        bool known = false, installed = false;
        if (name) {
            const auto found = packages->resolve({*name});
            if (!found) SystemLog::info("translation pair " + from + "-" + to + " not looked up: " + found.error().detail);
            else
                for (const auto& package : *found)
                    if (package.name == *name) {
                        known = true;
                        installed = installed || package.installed;
                    }
        }
        const bool available = known && !installed;
        DispatchQueue::main().async([answer, available] { answer(available); });
    });
}

void CaptionLanguagePacks::download(const std::string& from, const std::string& to, std::function<void()> done) {
    state_->panel.reset();
    state_->panel = makePanel(L10n::t("captions.pack.title", packLanguageName(to)));
    state_->panel->show();
    state_->panel->raise();
    state_->panel->activateWindow();

    std::weak_ptr<State> weak = state_;
    const auto name = state_->packageOf(from, to);
    DispatchQueue::global(QoS::userInitiated).async([weak, packages = state_->packages, name, from, to, done] {
        bool installed = false;
        if (name) {
            // Only the package of this name that is not installed yet.
            std::vector<std::string> ids;
            if (const auto found = packages->resolve({*name}))
                for (const auto& package : *found)
                    if (package.name == *name && !package.installed) ids.push_back(package.id);
            const auto result = ids.empty() ? Expected<void>(Error {"packagekit.failed", "no package " + *name})
                                            : packages->install({ids.front()});
            installed = result.hasValue();
            if (!installed) SystemLog::info("translation pair " + from + "-" + to + " not installed: " + result.error().detail);
        }
        DispatchQueue::main().async([weak, installed, done] {
            if (installed) ApertiumPair::rescan();
            // Whichever panel is open now closes; the caller checks the pair again.
            if (auto state = weak.lock()) state->panel.reset();
            if (done) done();
        });
    });
}

} // namespace korvessa
