#include "records/Image.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <limits>
#include <new>
#include <thread>

#include "base/LogFormat.h"
#include "base/Settings.h"
#include "platform/files/AtomicFile.h"
#include "platform/tls/PrivateFile.h"
#include "signpad/Base64Text.h"
#include "signpad/EarlyPicture.h"
#include "signpad/EarlyPictures.h"

namespace {

constexpr int levelWarning = 1;
constexpr int levelCritical = 2;

// Texts shorter than this cannot hold any picture; they are refused before decoding.
constexpr std::size_t shortestPictureText = 11;

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

bool makeFolderOf(const QString& path)
{
    return QDir().mkpath(QFileInfo(path).absolutePath());
}

// The last component of a path written with either separator ("" for a path that ends in one).
QString lastComponent(const QString& path)
{
    const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// A new name "img-XXXXXX.<suffix>" that no file in folder bears yet.
QString unusedName(const QString& folder, QString suffix)
{
    // The format is the web page's text too: it must not carry the name into another folder.
    suffix.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (;;) {
        QString name = QStringLiteral("img-");
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
        name += QLatin1Char('.') + suffix;
        if (!QFileInfo::exists(folder + name))
            return name;
    }
}

// The bytes of a picture's Base64 text, characters outside the alphabet skipped.
QByteArray decodedBase64(const PictureText& text)
{
    const std::size_t bound = TORVEX::SignPad::base64_decoded_bound(text.size());
    if (bound > std::size_t(std::numeric_limits<int>::max()))
        throw std::bad_alloc();
    QByteArray bytes(int(bound), Qt::Uninitialized);
    bytes.truncate(int(TORVEX::SignPad::base64_decode_into(text.data(), text.size(), bytes.data())));
    return bytes;
}

}  // namespace

QString Image::cacheFolder()
{
    return writableDataLocation() + QStringLiteral("/resourcecache/");
}

int Image::writeFile(QImage* decoded)
{
    std::vector<QImage> pictures;
    const int code = writeFiles({this}, decoded != nullptr ? &pictures : nullptr).front();
    if (decoded != nullptr)
        *decoded = pictures.front();
    return code;
}

std::vector<int> Image::writeFiles(const std::vector<Image*>& images, std::vector<QImage>* decoded)
{
    std::vector<int> codes(images.size(), failed);
    if (decoded != nullptr)
        decoded->assign(images.size(), QImage());
    // What each picture's text holds, for those that are to be decoded.
    std::vector<TORVEX::SignPad::PictureDecoder::Job> jobs;
    std::vector<std::size_t> decoding;
    // The pictures handed back are shown on the pad and the screens: they come scaled to them.
    const QSize fit = decoded != nullptr ? TORVEX::SignPad::PictureDecoder::shown_within() : QSize();
    for (std::size_t i = 0; i < images.size(); ++i) {
        Image& one = *images[i];
        one.refusal.clear();
        one.reason.clear();
        if (one.format.empty() || one.image.empty()) {
            logMessage(levelWarning, makeString("Image::writeFile(): Empty image ", escapeForLog(one.filepath)));
            codes[i] = written;
            continue;
        }
        if (one.image.size() < shortestPictureText) {
            logMessage(levelCritical, makeString("Image::writeFile(): Invalid image size ", one.image.size()));
            logMessage(levelCritical, makeString("Image: ", escapeForLog(one.filepath)));
            one.reason = TORVEX::SignPad::PictureDecoder::describe(
                TORVEX::SignPad::PictureDecoder::Reason::not_a_picture, std::string(), one.format);
            continue;
        }
        try {
            // A picture of the format named, not whatever the bytes look like: one decoded while
            // its request arrived is taken when it was decoded as the format named.
            std::shared_ptr<TORVEX::SignPad::EarlyPicture> early;
            if (QByteArray::fromStdString(one.format).compare("png", Qt::CaseInsensitive) == 0)
                early = TORVEX::SignPad::EarlyPictures::take_in_scope(one.image.data(), one.image.size());
            if (early != nullptr)
                jobs.push_back({QByteArray(), one.format, early, fit});
            else
                jobs.push_back({decodedBase64(one.image), one.format, nullptr, fit});
        } catch (const std::bad_alloc&) {
            logMessage(levelCritical,
                       makeString("Image::writeFile(): Can not allocate ", one.image.size(), " bytes for image."));
            continue;
        }
        decoding.push_back(i);
    }

    // The files are written while the pictures are decoded; one whose picture is refused is
    // removed again. A file lives while its request runs: the pad shows it by name, and what it
    // shows was decoded here (ImageConverter::remember_file), so it is not synced: no crash needs
    // it back.
    std::vector<std::string> fileErrors(jobs.size());
    std::vector<char> filesWritten(jobs.size(), 0);
    std::thread writer([&] {
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            const QString path = fromUtf8(images[decoding[j]]->filepath);
            // A picture decoded while its request arrived lies in its decoder's file.
            const TORVEX::SignPad::EarlyPicture::Encoded early =
                jobs[j].early != nullptr ? jobs[j].early->encoded() : TORVEX::SignPad::EarlyPicture::Encoded{};
            const QByteArray& first = jobs[j].early != nullptr ? early.first : jobs[j].encoded;
            std::vector<Platform::Files::FilePiece> pieces{{first.constData(), std::size_t(first.size())}};
            if (early.file >= 0)
                pieces.push_back({nullptr, early.file_size, early.file, early.file_offset});
            filesWritten[j] = makeFolderOf(path) && Platform::Files::writeScratchFile(
                                                        QFile::encodeName(path).toStdString(), pieces, &fileErrors[j]);
        }
    });
    std::vector<TORVEX::SignPad::PictureDecoder::Result> results;
    try {
        results = TORVEX::SignPad::PictureDecoder::decode_all(jobs);
    } catch (...) {
        // The writer refers to the jobs: it ends before they go.
        writer.join();
        throw;
    }
    writer.join();
    for (std::size_t j = 0; j < decoding.size(); ++j) {
        const std::size_t i = decoding[j];
        Image& one = *images[i];
        TORVEX::SignPad::PictureDecoder::Result& result = results[j];
        if (result.picture.isNull()) {
            if (filesWritten[j] != 0)
                QFile::remove(fromUtf8(one.filepath));
            // A bound or limit is named in the answer; bytes that are no picture keep the usual one.
            if (result.bounded)
                one.refusal = result.refusal;
            one.reason = result.refusal;
            logMessage(levelWarning,
                       makeString("Image::writeFile(): Cannot convert image ", escapeForLog(one.filepath),
                                  " format:", escapeForLog(one.format), ": ", escapeForLog(result.refusal)));
            continue;
        }
        if (filesWritten[j] == 0) {
            logMessage(levelCritical, makeString("Image::writeFile(): Cannot write file ", escapeForLog(one.filepath),
                                                 " Error:", fileErrors[j]));
            continue;
        }
        // The picture's own size, whatever it was scaled to for showing.
        one.width = result.size.width();
        one.height = result.size.height();
        codes[i] = written;
        if (decoded != nullptr)
            (*decoded)[i] = std::move(result.picture);
    }
    return codes;
}

int Image::savePixmap(const QImage& picture, int width, int height)
{
    if (picture.isNull())
        return written;
    format = "PNG";
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    const QImage scaled = width != 0 && height != 0
                              ? picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              : picture;
    const bool saved = scaled.save(&buffer, "PNG");
    if (!saved)
        encoded.clear();

    const QString path = fromUtf8(filepath);
    QString error;
    if (!makeFolderOf(path) || !Platform::Tls::writePrivateFile(path, encoded, &error)) {
        logMessage(levelCritical, makeString("Image::savePixmap(): Cannot write file ", escapeForLog(filepath),
                                             " Error:", error.toStdString()));
        return failed;
    }
    if (!saved) {
        logMessage(levelWarning, makeString("Image::savePixmap(): Cannot convert image ", escapeForLog(filepath),
                                            " format:", escapeForLog(format)));
        return written;
    }
    this->width = picture.width();
    this->height = picture.height();
    return written;
}

int Image::assignCachePath()
{
    const QString folder = cacheFolder();
    QString name = lastComponent(fromUtf8(filepath));
    const bool unnamed = name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");
    if (format.empty()) {
        // Without a format no new name can be made, but a given path is still the web page's
        // text: it names a file of the cache folder or none, never a place elsewhere.
        logMessage(levelCritical, "Image::assignCachePath(): Image format not set");
        filepath = unnamed ? std::string() : QDir::toNativeSeparators(folder + name).toStdString();
        return formatNotSet;
    }
    if (unnamed)
        name = unusedName(folder, fromUtf8(format));
    filepath = QDir::toNativeSeparators(folder + name).toStdString();
    return written;
}
