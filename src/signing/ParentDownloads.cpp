#include "signing/ParentDownloads.h"

#include <string>

#include "crypto/NetworkHandOver.h"
#include "platform/worker/Worker.h"
#include "signing/XmlWorkerMessages.h"

namespace {

bool download(const std::string& url, std::string& content, std::string& reason)
{
    XmlWorkerQuestion question;
    question.kind = XmlWorkerQuestion::Kind::Download;
    question.path = url;
    return ParentDownloads::ask(question, content, reason);
}

bool downloadCrl(const std::string& url, long milliseconds, std::string& der, std::string& reason)
{
    XmlWorkerQuestion question;
    question.kind = XmlWorkerQuestion::Kind::DownloadCrl;
    question.path = url;
    question.milliseconds = milliseconds;
    return ParentDownloads::ask(question, der, reason);
}

}  // namespace

bool ParentDownloads::ask(const XmlWorkerQuestion& question, std::string& content, std::string& reason)
{
    std::string answer;
    XmlWorkerReply reply;
    if (!Platform::Worker::ask(XmlWorkerMessages::question(question), answer) ||
        !XmlWorkerMessages::readReply(answer, reply)) {
        reason = question.path + ": the program did not hand it over";
        return false;
    }
    if (!reply.done) {
        reason = reply.refusal.empty() ? question.path + ": the program did not hand it over" : reply.refusal;
        return false;
    }
    content.swap(reply.content);
    return true;
}

void ParentDownloads::install()
{
    NetworkHandOver::setFetch(download);
    NetworkHandOver::setCrlFetch(downloadCrl);
}
