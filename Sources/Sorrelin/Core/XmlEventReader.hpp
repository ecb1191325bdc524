#pragma once
// Event-driven reading of one XML part: element starts with their attributes, character data
// and element ends, in document order, with names exactly as written (prefix included).

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace sorrelin {

class XmlAttributes {
public:
    void add(QString name, QString value) { items_.emplace_back(std::move(name), std::move(value)); }
    // The value of the attribute with exactly this name, or none.
    std::optional<QString> value(QStringView name) const;
    bool contains(QStringView name) const { return value(name).has_value(); }
    bool empty() const { return items_.empty(); }

private:
    std::vector<std::pair<QString, QString>> items_;
};

class XmlEventHandler {
public:
    virtual ~XmlEventHandler() = default;
    virtual void startElement(const QString& name, const XmlAttributes& attributes) = 0;
    virtual void characters(QStringView text) { (void)text; }
    virtual void endElement(const QString& name) { (void)name; }
    virtual void endDocument() {}
    // A handler stops the parse by answering a reason here (hostile input it will not follow).
    virtual std::optional<QString> abortReason() const { return std::nullopt; }
    // Handlers that emit results report how many so far; alternate-content branches after one
    // that produced something are skipped, so one shape or text is never read twice.
    virtual std::optional<std::size_t> outputCount() const { return std::nullopt; }
};

// Why a read stopped early.
struct XmlFault {
    enum class Kind {
        malformed,     // not well-formed XML
        refused,       // the handler's abortReason
        nestedTooDeep, // elements open deeper than DeckLimits::kMaxNesting
    };
    Kind kind = Kind::malformed;
    QString description;
};

// Runs the handler over the bytes. Answers none on success, or the first fault (the parse
// stops there, before any element past the nesting bound reaches the handler).
std::optional<XmlFault> readXml(const QByteArray& data, XmlEventHandler& handler);

} // namespace sorrelin
