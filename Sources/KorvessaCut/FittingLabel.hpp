#pragma once
// A label that fits its text to its width again at every resize: the owner hands it the whole
// text, and fit() decides what of it shows (wrapped, cut, on more lines).

#include <QLabel>
#include <QResizeEvent>
#include <QString>

namespace korvessa {

class FittingLabel : public QLabel {
public:
    void setWholeText(const QString& text) {
        if (text == whole_ && !this->text().isEmpty()) return;
        whole_ = text;
        updateGeometry();
        fit();
    }
    const QString& wholeText() const { return whole_; }

protected:
    virtual void fit() = 0;
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    QString whole_;
};

} // namespace korvessa
