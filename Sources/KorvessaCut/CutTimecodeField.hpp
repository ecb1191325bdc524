#pragma once
// The one-line entry in which the user reads and types a time of the cut editor as
// "HH:MM:SS:CS". Return commits a time that parses (to the owner's action, unclamped), Escape,
// Tab or a click elsewhere end the edit and apply nothing; Left and Right step from one
// two-digit field to the next. A new value never replaces text being typed.
//
// The editor's key filter recognises a time being typed by this class having the focus.

#include <QColor>
#include <QLineEdit>
#include <QString>

#include <functional>
#include <optional>

namespace korvessa {

class CutTimecodeField : public QLineEdit {
    Q_OBJECT

public:
    using CommitAction = std::function<void(double seconds)>;

    CutTimecodeField(QString label, std::optional<double> value, std::optional<QColor> accent, bool compact,
                     CommitAction onCommit, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    const QString& label() const { return label_; }
    void setValue(std::optional<double> value);
    std::optional<double> value() const { return value_; }
    void setAccent(std::optional<QColor> accent);
    void setOnCommit(CommitAction action) { onCommit_ = std::move(action); }

    // True from the moment the field takes the focus until the edit ends.
    bool isEditing() const { return editing_; }
    // Parses the text and hands a valid time to the owner; false (and nothing changed) when the
    // text is not a time.
    bool commit();

    QColor borderColor() const;
    qreal borderWidth() const;

    static constexpr const char* placeholder = "00:00:00:00";

    // Never narrower than a whole timecode in the field's font: a narrower field shows its
    // time cut at the left.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showValue();
    void endEditing();
    void applyLook();

    QString label_;
    std::optional<double> value_;
    std::optional<QColor> accent_;
    bool compact_;
    CommitAction onCommit_;
    bool editing_ = false;
};

namespace TimecodeNavigation {

// Normalises the field's text (a text that is no time becomes zero) and selects one of its four
// two-digit fields: the one under the caret or selection start, moved by `delta` and held
// within hours..hundredths.
void step(QLineEdit* field, int delta);

} // namespace TimecodeNavigation

} // namespace korvessa
