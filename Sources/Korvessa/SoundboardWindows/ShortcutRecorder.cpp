#include "Korvessa/SoundboardWindows/ShortcutRecorder.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <QApplication>
#include <QKeyEvent>

#include <string_view>

namespace korvessa {

namespace {

QString l10n(const char* key) { return QString::fromStdString(L10n::t(key)); }

// The character of a key of the main block by its place on a PC keyboard, from its X key code.
// The rows start at 10, 24, 38 and 51 (between them Backspace/Tab, Return/Control, Left Shift).
std::string characterAt(quint32 xKeycode) {
    const struct {
        quint32 first;
        std::string_view keys;
    } rows[] = {{10, "1234567890-="}, {24, "QWERTYUIOP[]"}, {38, "ASDFGHJKL;'`"}, {51, "\\ZXCVBNM,./"}};
    for (const auto& row : rows)
        if (xKeycode >= row.first && xKeycode < row.first + row.keys.size()) return std::string(1, row.keys[xKeycode - row.first]);
    return {};
}

} // namespace

ShortcutRecorder::ShortcutRecorder(std::optional<SoundShortcut> shortcut, QWidget* parent)
    : QPushButton(parent), shortcut_(std::move(shortcut)) {
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QPushButton::clicked, this, [this] { begin(); });
    showShortcut();
}

ShortcutRecorder::~ShortcutRecorder() {
    if (recording_) {
        qApp->removeEventFilter(this);
        releaseKeyboard();
    }
}

void ShortcutRecorder::showShortcut() {
    setText(shortcut_ ? QString::fromStdString(shortcut_->label()) : l10n("soundboard.shortcut.none"));
}

void ShortcutRecorder::begin() {
    if (recording_) {
        finish();
        return;
    }
    setText(l10n("soundboard.shortcut.press"));
    qApp->installEventFilter(this);
    // System-wide hot keys (the studio's own among them) are passive grabs on the root window:
    // their combinations would never reach the application. Holding the keyboard while recording
    // brings every press here, so a taken combination is answered as taken.
    grabKeyboard();
    recording_ = true;
}

void ShortcutRecorder::finish() {
    if (recording_) {
        qApp->removeEventFilter(this);
        releaseKeyboard();
    }
    recording_ = false;
    showShortcut();
}

std::optional<SoundShortcut> ShortcutRecorder::fromEvent(const QKeyEvent& event) {
    std::int64_t mods = 0;
    const Qt::KeyboardModifiers held = event.modifiers();
    if (held & Qt::ControlModifier) mods |= SoundShortcut::control;
    if (held & Qt::AltModifier) mods |= SoundShortcut::option;
    if (held & Qt::ShiftModifier) mods |= SoundShortcut::shift;
    if (held & Qt::MetaModifier) mods |= SoundShortcut::command;
    // The character the key types without modifiers. Qt's key names a letter in the active
    // layout whatever Shift does (so Cyrillic, Greek or Arabic letters too); for other keys
    // Shift changes it ("!" for 1), so then the key's own place names it.
    const quint32 code = event.nativeScanCode();
    if (code == 0 || code > 255) return std::nullopt;
    std::string typed;
    const int key = event.key();
    if (key > 0x20 && key < 0x10000 && QChar(char16_t(key)).isLetter())
        typed = QString(QChar(char16_t(key))).toUpper().toStdString();
    else if (key > 0x20 && key < 0x7f && !(held & Qt::ShiftModifier))
        typed = static_cast<char>(key);
    else
        typed = characterAt(code);
    return SoundShortcut::fromKey(static_cast<std::uint8_t>(code), mods, typed);
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
    if (!recording_) return QPushButton::eventFilter(watched, event);
    // The first receiver of a press takes it, so it goes no further and counts once; menu
    // shortcuts do not fire meanwhile.
    switch (event->type()) {
    case QEvent::ShortcutOverride: event->accept(); return true;
    case QEvent::KeyPress:
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) keyDown(*static_cast<QKeyEvent*>(event));
        return true;
    case QEvent::KeyRelease: return true;
    default: break;
    }
    return QPushButton::eventFilter(watched, event);
}

void ShortcutRecorder::keyDown(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        shortcut_.reset();
        showShortcut();
        onChange(std::nullopt);
        finish();
        return;
    case Qt::Key_Escape: finish(); return;
    default: break;
    }
    const auto made = fromEvent(event);
    if (!made) {
        QApplication::beep();
        return;
    }
    if (isTaken(*made)) {
        QApplication::beep();
        setText(l10n("soundboard.shortcut.used"));
        return;
    }
    shortcut_ = made;
    showShortcut();
    onChange(shortcut_);
    finish();
}

} // namespace korvessa
