#pragma once
// Word, Excel and PDF files that cannot be shown, each with the reason the studio gives, and a
// PDF and a Word file that can: made in a folder of the test's own. The locked PDF comes from
// LibreOffice's export with a password (soffice); without it that case is left out.

#include "Platform/ChildProcess.hpp"
#include "Sorrelin/PackageBuilder.hpp"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace korvessa::test {

struct HostileDocument {
    std::filesystem::path file;
    std::string code;  // the error code it is refused with
};

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A PDF written by hand from its objects, with its cross-reference table.
inline std::string handPdf(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + object + "\nendobj\n";
    }
    const auto xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto at : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Blank letter-size pages.
inline std::string pagesPdf(int count = 1) {
    std::vector<std::string> objects {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < count; ++i) {
        kids += std::to_string(3 + i) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    return handPdf(objects);
}

// A Word package of one paragraph; `prolog` goes between the XML declaration and the document.
inline std::filesystem::path wordFile(const std::filesystem::path& folder, const std::string& name, const std::string& text,
                                      const std::string& prolog = {}) {
    sorrelin::test::PackageBuilder package;
    package.add("[Content_Types].xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/word/document.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
    package.add("_rels/.rels",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                "Target=\"word/document.xml\"/></Relationships>");
    package.add("word/document.xml",
                QByteArray::fromStdString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + prolog +
                                          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                                          "<w:body><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:body></w:document>"));
    const auto written = package.write(QString::fromStdString(name));
    const auto target = folder / name;
    std::error_code ignored;
    std::filesystem::copy_file(written, target, std::filesystem::copy_options::overwrite_existing, ignored);
    return target;
}

// The documents that cannot be shown. The Word file's external entity names `entityAddress`
// (a listener of the test's, which sees whether it is ever fetched).
inline std::vector<HostileDocument> hostileDocuments(const std::filesystem::path& folder, const std::string& entityAddress) {
    std::vector<HostileDocument> documents;
    std::mt19937 random(118);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xff);
    noise[0] = 'x'; // neither "PK" nor "%PDF" by chance
    const auto add = [&](const std::string& name, const std::string& bytes, const std::string& code) {
        writeBytes(folder / name, bytes);
        documents.push_back({folder / name, code});
    };
    add("empty.docx", "", "deck.empty");
    add("noise.docx", noise, "deck.notOffice");
    add("noise.xlsx", noise, "deck.notOffice");
    add("noise.pdf", noise, "deck.notPdf");
    add("one-byte.pdf", "%", "deck.notPdf");
    const std::string whole = pagesPdf();
    add("truncated.pdf", whole.substr(0, whole.size() / 2), "deck.notPdf");
    add("looping.pdf",
        handPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                 "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"}),
        "deck.noPages");
    documents.push_back({wordFile(folder, "entity.docx", "&outside;",
                                  "<!DOCTYPE w:document [<!ENTITY outside SYSTEM \"" + entityAddress + "\">]>"),
                         "deck.unreadable"});
    // Locked with a password by LibreOffice's own export.
    writeBytes(folder / "locked.txt", "a protected page\n");
    const auto profile = folder / "soffice-profile";
    auto locked = ChildProcess::run({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless", "--convert-to",
                                     "pdf:writer_pdf_Export:{\"EncryptFile\":{\"type\":\"boolean\",\"value\":\"true\"},"
                                     "\"DocumentOpenPassword\":{\"type\":\"string\",\"value\":\"secret\"}}",
                                     "--outdir", folder.string(), (folder / "locked.txt").string()},
                                    {}, std::chrono::seconds(180));
    if (locked && locked->status == 0 && std::filesystem::exists(folder / "locked.pdf"))
        documents.push_back({folder / "locked.pdf", "deck.protected"});
    return documents;
}

} // namespace korvessa::test
