/*
 * Turns an office document into styled HTML bytes by running the soffice command on a private
 * copy. html() calls convert(), which copies the input into a fresh work folder, runs the
 * converter there and reads the result back into memory. html() then accepts only valid UTF-8 and
 * passes it to withStyle(), which puts in the block from styleBlock(). Failures come back as
 * "deck.unreadable", with a detail text naming the step that failed.
 */
#include "Korvessa/Decks/OfficeConvert.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/Paths.hpp"

#include <QString>
#include <QUuid>

#include <system_error>

namespace korvessa::OfficeConvert {

namespace {

// A fresh private folder under the system's temporary folder, removed when the holder goes.
struct WorkFolder {
    std::filesystem::path path;
    explicit WorkFolder(const std::string& prefix) {
        const auto id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        std::filesystem::path candidate = std::filesystem::temp_directory_path() / (prefix + id);
        std::error_code ec;
        // create_directory answers false without an error when the folder already exists, so a
        // folder made by someone else is not adopted. `path` then stays empty, which callers must
        // check, and the destructor removes nothing.
        if (std::filesystem::create_directory(candidate, ec) && !ec) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            path = candidate;
        }
    }
    ~WorkFolder() {
        std::error_code ec;
        // The error_code form does not throw on a failed removal, which matters in a destructor.
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

std::string lowerExtension(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    // std::tolower is undefined for negative values, so bytes above 127 go through unsigned char
    // first. "Report.DOCX" gives ".docx", and a name without an extension gives an empty string.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

} // namespace

Expected<QByteArray> convert(const std::filesystem::path& file, const std::string& format, std::chrono::seconds limit) {
    // Lives until the function returns, so the output must be in memory by then: no path inside
    // this folder may be handed out.
    WorkFolder work("korvessa-office-");
    if (work.path.empty()) return Error{"deck.unreadable", "no work folder"};
    // The converter names its output after its input: give it a fixed name, so no name of the
    // user's reaches its command line or our output path.
    const auto input = work.path / ("document" + lowerExtension(file));
    std::error_code ec;
    std::filesystem::copy_file(file, input, ec);
    if (ec) return Error{"deck.unreadable", "copy: " + ec.message()};
    const auto out = work.path / "out";
    std::filesystem::create_directory(out, ec);

    ChildProcess::Options options;
    options.newProcessGroup = true; // the time limit must reach the office process's children
    options.workingDirectory = work.path;
    options.environment = {"HOME=" + work.path.string(), "SAL_USE_VCLPLUGIN=svp"};
    const std::string profile = "-env:UserInstallation=file://" + (work.path / "profile").string();
    auto result = ChildProcess::run({"soffice", profile, "--headless", "--norestore", "--nolockcheck",
                                     "--convert-to", format, "--outdir", out.string(), input.string()},
                                    {}, limit, &options);
    if (!result) return Error{"deck.unreadable", "converter did not start"};
    // Checked before the exit status, so a run cut off by the limit is reported as a timeout.
    if (result->timedOut) return Error{"deck.unreadable", "converter timed out"};
    if (result->status != 0) return Error{"deck.unreadable", "converter status " + std::to_string(result->status)};
    std::string bytes;
    // `format` is both the converter's argument and the output's extension: "html" is read from
    // out/document.html. It must therefore be a plain extension, without a filter name after it.
    if (!Paths::readFile(out / ("document." + format), bytes) || bytes.empty())
        return Error{"deck.unreadable", "converter wrote nothing"};
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

const std::string& styleBlock() {
    static const std::string block =
        "<style>html,body{margin:0;background:#fff !important;color:#111;font-size:16px;line-height:1.45;"
        "font-family:-apple-system,BlinkMacSystemFont,\"Helvetica Neue\",sans-serif}"
        "body{padding:28px 36px;box-sizing:border-box}img{max-width:100%;height:auto}</style>";
    return block;
}

QByteArray withStyle(const QByteArray& html) {
    const QString text = QString::fromUtf8(html);
    const int at = text.indexOf(QStringLiteral("</head>"), 0, Qt::CaseInsensitive);
    const QString style = QString::fromStdString(styleBlock());
    if (at < 0) return (style + text).toUtf8();
    // The 7 is the length of "</head>". For "<HEAD></HEAD>x" the tag is found at 6: the first 6
    // characters stay, the style and a lower-case end tag follow, and the rest resumes at 13 with
    // "x". Coming last in the head, the block wins over earlier rules of equal weight.
    QString joined = text.left(at) + style + QStringLiteral("</head>") + text.mid(at + 7);
    return joined.toUtf8();
}

Expected<QByteArray> html(const std::filesystem::path& file) {
    auto converted = convert(file, "html");
    if (!converted) return converted.error();
    const QByteArray& bytes = *converted;
    const QString text = QString::fromUtf8(bytes);
    // Undecodable bytes come back as replacement characters; a round trip tells.
    if (text.isEmpty() || text.toUtf8() != bytes) return Error{"deck.unreadable", "not UTF-8"};
    return withStyle(bytes);
}

} // namespace korvessa::OfficeConvert
