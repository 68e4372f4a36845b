/*
 * Decides whether a question fits the request being worked on. ofPdf() or ofXml() reduces the
 * request to a scope; allows() then passes a question to refusalOf(), where an empty string means
 * yes and other text is the reason for no. Files and downloads go on to readRefusal() and
 * downloadRefusal(), which try the named inputs before the reference check.
 */
#include "signing/WorkerQuestionScope.h"

#include <QDir>
#include <QString>
#include <QUrl>

#include "signing/NameTables.h"

namespace {

using Kind = XmlWorkerQuestion::Kind;

bool isKeyQuestion(Kind kind)
{
    return kind == Kind::KeyFor || kind == Kind::Unwrap || kind == Kind::ChooseCertificate;
}

}  // namespace

WorkerQuestionScope WorkerQuestionScope::ofPdf(const PdfWorkerRequest& request)
{
    // The folder, named inputs and reference check keep their defaults: refusalOf() returns for
    // both PDF kinds before it needs them.
    WorkerQuestionScope scope;
    scope.work = request.loadOnly ? Work::PdfLoad : Work::Pdf;
    scope.checksRevocation = request.options.count(VAXEL_OPTION_CHECK_CRL) != 0;
    return scope;
}

WorkerQuestionScope WorkerQuestionScope::ofXml(const XmlWorkerJob& job, ReferenceCheck check)
{
    using Operation = XmlWorkerJob::Operation;
    WorkerQuestionScope scope;
    // Whatever is neither a decryption nor a time-stamp answer counts as verification, which gets
    // no key questions.
    scope.work = job.operation == Operation::Decrypt               ? Work::XmlDecrypt
                 : job.operation == Operation::ReadTimeStampAnswer ? Work::TimeStampAnswer
                                                                   : Work::XmlVerify;
    const ApiRequest& request = job.common();
    scope.checksRevocation = request.hasOption(VAXEL_OPTION_CHECK_CRL);
    scope.folder = job.folder;
    scope.named = request.files;
    if (!job.onTimestamp())
        scope.named.insert(scope.named.end(), job.xml.references.begin(), job.xml.references.end());
    else
        scope.named.push_back(job.timestamp.TSPFile);
    scope.referenceCheck = check;
    return scope;
}

std::string WorkerQuestionScope::localPath(const std::string& folder, const std::string& input)
{
    const QString text = QString::fromStdString(input);
    const QString path = text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ? QUrl(text).toLocalFile() : text;
    return QDir::cleanPath(QDir(QString::fromStdString(folder)).absoluteFilePath(path)).toStdString();
}

bool WorkerQuestionScope::allows(const XmlWorkerQuestion& question, std::string& refusal) const
{
    refusal = refusalOf(question);
    if (refusal.empty())
        return true;
    // Later refusals still reach the caller through refusal but do not replace the first. The
    // member is mutable so that this const method can record it.
    if (firstRefusal.empty())
        firstRefusal = refusal;
    return false;
}

std::string WorkerQuestionScope::refusalOf(const XmlWorkerQuestion& question) const
{
    if (work == Work::PdfLoad)
        return "it asked a question, though loading a document asks for nothing";
    // Certificates only, which a look-up in NSS's stores needs wherever XML is worked on.
    if (question.kind == Kind::PersonalCertificates && work != Work::Pdf)
        return std::string();
    if (work == Work::TimeStampAnswer)
        return "it asked a question, though reading a time-stamp service's answer asks for nothing";
    // Must stand before the PDF test below, which refuses everything that reaches it.
    if (question.kind == Kind::DownloadCrl)
        return checksRevocation ? std::string()
                                : question.path + ": it asked for a CRL, though the request checks no revocation";
    if (work == Work::Pdf)
        return question.kind == Kind::Download
                   ? question.path + ": a PDF verification downloads nothing but its signers' CRLs"
                   : "it asked for what a PDF verification never asks for";
    if (isKeyQuestion(question.kind))
        return work == Work::XmlDecrypt
                   ? std::string()
                   : "it asked for a private key or a certificate to decrypt with, though the request decrypts nothing";
    if (question.kind == Kind::ReadFile)
        return readRefusal(question.path);
    if (question.kind == Kind::Download)
        return downloadRefusal(question.path);
    // A kind added without a branch above ends here, refused.
    return "it asked a question of no known kind";
}

std::string WorkerQuestionScope::readRefusal(const std::string& path) const
{
    const std::string wanted = localPath(folder, path);
    // Both sides go through localPath(), so "./a.xml" matches "a.xml". Empty inputs are skipped,
    // as they would resolve to the folder itself.
    for (const std::string& input : named)
        if (!input.empty() && localPath(folder, input) == wanted)
            return std::string();
    if (referenceCheck &&
        referenceCheck(QUrl::fromLocalFile(QString::fromStdString(wanted)).toString(QUrl::FullyEncoded).toStdString()))
        return std::string();
    return wanted + " is neither named by the request nor in a folder references may be read from";
}

std::string WorkerQuestionScope::downloadRefusal(const std::string& url) const
{
    // Addresses are compared as exact text, so another spelling of a named one is left to the
    // reference check.
    for (const std::string& input : named)
        if (input == url)
            return std::string();
    if (referenceCheck && referenceCheck(url))
        return std::string();
    return url + " is neither named by the request nor on a host references may be read from";
}
