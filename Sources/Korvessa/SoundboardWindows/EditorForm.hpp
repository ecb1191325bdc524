/*
 * Fills a dialog with a translated heading, one row per label key and control, and an OK/Cancel
 * bar wired to accept() and reject(). The layouts hand the controls to the dialog as children, so
 * they are deleted with it; the caller keeps its own pointers to read them on accept.
 */
#pragma once
// The pad and jingle editors' shared form: a heading, labelled rows and OK/Cancel that accept or
// reject the dialog.

#include "KorvessaCore/Localisation/L10n.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>

namespace korvessa::soundboard {

inline QString formText(const char* key) { return QString::fromStdString(L10n::t(key)); }

// The fixed label width lines the controls up across rows, and the trailing stretch holds them to
// the left.
inline QWidget* formRow(const char* labelKey, QWidget* control) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = new QLabel(formText(labelKey));
    label->setFixedWidth(64);
    layout->addWidget(label);
    layout->addWidget(control);
    layout->addStretch();
    return row;
}

// The dialog must not have a layout yet, since this installs one on it.
inline void buildEditorForm(QDialog* dialog, const char* headingKey,
                            std::initializer_list<std::pair<const char*, QWidget*>> rows) {
    auto* form = new QVBoxLayout(dialog);
    form->setSpacing(8);
    auto* heading = new QLabel(formText(headingKey));
    heading->setStyleSheet("font-weight: 600;");
    form->addWidget(heading);
    for (const auto& [labelKey, control] : rows) form->addWidget(formRow(labelKey, control));
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(formText("common.ok"), QDialogButtonBox::AcceptRole);
    buttons->addButton(formText("common.cancel"), QDialogButtonBox::RejectRole);
    form->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

} // namespace korvessa::soundboard
