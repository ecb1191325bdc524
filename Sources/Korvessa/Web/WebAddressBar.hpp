#pragma once
// The web pane's address field: an editable drop-down that suggests addresses from the history
// and the site catalog while the operator types and completes the text in place. The history
// lives in the user defaults, so clearing it elsewhere shows at the next refresh. Main thread.

#include <QComboBox>

#include <string>
#include <vector>

namespace korvessa {

class WebAddressBar : public QComboBox {
    Q_OBJECT
public:
    explicit WebAddressBar(QWidget* parent = nullptr);

    QString text() const { return currentText(); }
    void setText(const QString& text);
    // True while the operator types in the focused field (not once its text was set for them).
    bool isEditing() const;
    const std::vector<std::string>& suggestions() const { return suggestions_; }
    // The suggestions for the field's current text.
    void refreshSuggestions();

    // Records an address in the history.
    static void record(const std::string& text);
    // The text the open action loads for typed text.
    static std::string resolve(const std::string& text);
    // The search site an empty address opens.
    static std::string searchBase();

private:
    void textEdited(const QString& text);
    void fillList();

    std::vector<std::string> suggestions_;
    int typedLength_ = 0;
    // The operator typed since the field's text was last set.
    bool typed_ = false;
};

} // namespace korvessa
