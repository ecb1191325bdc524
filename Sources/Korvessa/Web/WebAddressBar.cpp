/*
 * Lets the operator type or choose an address, with suggestions and in-place completion from
 * `AddressBook`. Each edit passes through `textEdited`, which looks up matches, rebuilds the list
 * and may append a selected completion. Text set by the program goes through `setText`, which ends
 * the editing state. The history and search site are read from the user defaults on each use.
 */
#include "Korvessa/Web/WebAddressBar.hpp"

#include "Korvessa/Web/AddressBook.hpp"
#include "Korvessa/Web/WebDeck.hpp"
#include "KorvessaWeb/AddressRules.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLineEdit>
#include <QSignalBlocker>

namespace korvessa {

WebAddressBar::WebAddressBar(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);  // completion follows our own rules
    setMaxVisibleItems(8);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(20);
    QFont small = font();
    small.setPixelSize(13);
    setFont(small);
    // An empty address opens the search site: the field names it.
    lineEdit()->setPlaceholderText(QString::fromStdString(AddressRules::host(searchBase())));
    // `textEdited` fires for the operator's changes and not for `setText`, so filling in a
    // completion does not start another round.
    connect(lineEdit(), &QLineEdit::textEdited, this, &WebAddressBar::textEdited);
    connect(this, &QComboBox::textActivated, this, [this](const QString& chosen) { setText(chosen); });
    refreshSuggestions();
}

void WebAddressBar::setText(const QString& text) {
    const QSignalBlocker block(lineEdit());
    lineEdit()->setText(text);
    typedLength_ = static_cast<int>(text.size());
    typed_ = false;
}

// Focus alone is not editing: the field keeps it after Return while the page moves on.
bool WebAddressBar::isEditing() const { return lineEdit()->hasFocus() && typed_; }

void WebAddressBar::refreshSuggestions() {
    suggestions_ = AddressBook::matches(AddressBook::history(UserDefaults::standard()), text().toStdString());
    fillList();
}

void WebAddressBar::fillList() {
    // Replacing the items must not touch what the operator is typing.
    QLineEdit* edit = lineEdit();
    // Text, cursor and selection are saved first because clearing an editable combo box and
    // resetting its index also empty the field.
    const QString typed = edit->text();
    const int cursor = edit->cursorPosition();
    const int selectionStart = edit->selectionStart();
    const int selectionLength = static_cast<int>(edit->selectedText().size());
    {
        const QSignalBlocker blockCombo(this);
        const QSignalBlocker blockEdit(edit);
        clear();
        for (const auto& item : suggestions_) addItem(QString::fromStdString(item));
        setCurrentIndex(-1);
        edit->setText(typed);
        // `selectionStart` is -1 without a selection; then the cursor is put back, as `setText`
        // moved it to the end.
        if (selectionStart >= 0) edit->setSelection(selectionStart, selectionLength);
        else edit->setCursorPosition(cursor);
    }
}

void WebAddressBar::textEdited(const QString& text) {
    typed_ = true;
    // Completion needs longer text with the cursor at its end, so an insertion in the middle is
    // left alone.
    const bool grew = text.size() > typedLength_ && lineEdit()->cursorPosition() == text.size();
    typedLength_ = static_cast<int>(text.size());
    suggestions_ = AddressBook::matches(AddressBook::history(UserDefaults::standard()), text.toStdString());
    fillList();
    if (!grew) return;  // deleting never completes again
    const auto completed = AddressBook::completion(text.toStdString(), suggestions_);
    if (!completed) return;
    const QString full = QString::fromStdString(*completed);
    const QSignalBlocker block(lineEdit());
    lineEdit()->setText(full);
    // Selects the added part: "exa" completed to "example.org" selects 8 characters from position
    // 3, and the next key replaces them. `typedLength_` stays 3, so deleting the selection does
    // not count as growth.
    if (full.startsWith(text, Qt::CaseInsensitive)) lineEdit()->setSelection(static_cast<int>(text.size()), static_cast<int>(full.size() - text.size()));
    else lineEdit()->selectAll();
}

void WebAddressBar::record(const std::string& text) { AddressBook::record(UserDefaults::standard(), text); }

std::string WebAddressBar::searchBase() {
    return UserDefaults::standard().string(WebDeck::searchBaseKey).value_or(WebDeck::defaultSearchBase);
}

std::string WebAddressBar::resolve(const std::string& text) {
    return AddressBook::resolve(text, AddressBook::history(UserDefaults::standard()), searchBase());
}

} // namespace korvessa
