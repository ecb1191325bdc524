#include "KorvessaWeb/TabPage.hpp"

#include "KorvessaWeb/TabMuteScript.hpp"
#include "KorvessaWeb/TabStartScript.hpp"
#include "KorvessaWeb/TabWatchScript.hpp"
#include "KorvessaWeb/WebPage.hpp"

#include <QByteArray>

namespace korvessa {

// A page of the studio's engine that no one sees; its scripts report through the page bridge's
// tokened channel, taken before the page's own scripts run.
class TabPage::Impl {
public:
    std::unique_ptr<WebPage> page;
};

namespace {

WebPage::Options tabPageOptions(TabPage::Role role) {
    WebPage::Options options;
    // A page told it is hidden stops its timers, and its reports with them: it stays "seen" but
    // is drawn at most once a second, and only when it changed.
    options.frameRate = 1;
    options.startupScript = role == TabPage::Role::tab ? TabPage::startScript() + "\n" + TabPage::watchScript()
                                                       : std::string(TabPage::muteScript());
    return options;
}

} // namespace

TabPage::TabPage(Role role) : impl_(std::make_unique<Impl>()) {
    impl_->page = std::make_unique<WebPage>(tabPageOptions(role));
    if (role == Role::mirror) impl_->page->setAudioMuted(true);
    wire(role == Role::tab, false);
}

TabPage::TabPage(std::unique_ptr<WebPage> popup) : impl_(std::make_unique<Impl>()) {
    impl_->page = std::move(popup);
    impl_->page->setFrameRate(1);
    wire(true, true);
}

TabPage::~TabPage() = default;

void TabPage::wire(bool tab, bool popup) {
    WebPage& page = *impl_->page;
    page.onConsoleMessage = [this](const std::string& text) {
        const auto message = nlohmann::json::parse(text, nullptr, false);
        if (!message.is_object()) return;
        const auto name = message.find("n");
        if (name == message.end() || !name->is_string()) return;
        const auto body = message.find("b");
        onMessage(name->get<std::string>(), body == message.end() ? nlohmann::json() : *body);
    };
    page.onAddressChange = [this](const std::string&) {
        onCommit();
    };
    page.onTitleChange = [this](const std::string&) {
        onTitleChange();
    };
    // A popup comes without the tab scripts at its start: the video fill and the sound tap join
    // each document once it has loaded.
    page.onLoadEnd = [this, popup](bool ok) {
        if (ok && popup) impl_->page->evaluateJavaScript(startScript());
        onLoadEnd(ok);
    };
    if (!tab) return;
    page.onPopupReady = [this](std::unique_ptr<WebPage> popup, const std::string&, int, int) {
        auto adopted = std::unique_ptr<TabPage>(new TabPage(std::move(popup)));
        onPopup(adopted);
    };
}

bool TabPage::isValid() const { return impl_->page && impl_->page->isValid(); }

void TabPage::load(const std::string& address) { impl_->page->loadURL(address); }

void TabPage::loadHTML(const std::string& html, const std::string&) {
    const QByteArray encoded = QByteArray::fromStdString(html).toBase64();
    impl_->page->loadURL("data:text/html;charset=utf-8;base64," + encoded.toStdString());
}

void TabPage::run(const std::string& script) { impl_->page->evaluateJavaScript(script); }

std::string TabPage::currentURL() const { return impl_->page->currentURL(); }

std::string TabPage::title() const { return impl_->page->title(); }

void TabPage::setAudioMuted(bool muted) { impl_->page->setAudioMuted(muted); }

void TabPage::resize(int width, int height) { impl_->page->resize(width, height); }

std::string TabPage::watchScript() { return std::string(tabWatchScript); }

std::string TabPage::startScript() { return std::string(tabStartScript); }

const char* TabPage::muteScript() { return tabMuteScript.data(); }

} // namespace korvessa
