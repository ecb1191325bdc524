#pragma once
// Builds .pptx packages for the tests: XML parts written here, zipped with libzip.

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <map>
#include <vector>

namespace sorrelin::test {

inline constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kDrawingNs =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

struct Rel {
    QString id;
    QString type; // last segment of the standard type URI, or a whole URI
    QString target;
};

class PackageBuilder {
public:
    PackageBuilder& add(const QString& path, const QByteArray& content);
    PackageBuilder& remove(const QString& path);
    bool has(const QString& path) const { return parts_.count(path) != 0; }
    // Parts listed in `stored` are written without compression.
    std::filesystem::path write(const QString& name, const std::vector<QString>& stored = {}) const;

    // A deck of slides with one layout, one master and a theme: each slide's spTree content
    // and optional background.
    static PackageBuilder deck(const std::vector<QString>& slideTrees);
    // Every entry of an existing package, in its order.
    static PackageBuilder fromFile(const std::filesystem::path& path);
    QByteArray part(const QString& path) const { return parts_.at(path); }

private:
    std::map<QString, QByteArray> parts_;
    std::vector<QString> order_;
};

QByteArray relsXml(const std::vector<Rel>& rels);
QByteArray slideXml(const QString& spTree, const QString& background = {}, const char* root = "p:sld");
QByteArray presentationXml(const std::vector<QString>& relIds, long long cx = 9144000, long long cy = 5143500);
QByteArray themeXml(const QString& colorSlots, const QString& fonts = {}, const QString& names = {});
// A text shape: id, optional placeholder element, optional offset/extent (EMU), paragraphs XML.
QString textShape(int id, const QString& placeholder, const QString& xfrm, const QString& paragraphs,
                  const QString& spPrExtra = {});
QString xfrm(long long x, long long y, long long cx, long long cy, const QString& rot = {});
QString para(const QString& text, const QString& rPr = {}, const QString& pPr = {});
// `count` small filled rectangles side by side, for a slide's spTree.
QString rectangles(int count);
// `inner` inside `depth` elements named `name`, each holding the next.
QString nested(const QString& name, int depth, const QString& inner = {});

} // namespace sorrelin::test
