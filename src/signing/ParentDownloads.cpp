/*
 * Turns downloads into questions to the parent process and unpacks its replies. The two functions
 * that install() registers fill in a question and pass it to ask(). Both ask() and askForFile()
 * rely on replyTo() for the exchange; the first takes the content from the reply message, the
 * second the descriptor that came beside it.
 */
#include "signing/ParentDownloads.h"

#include <string>
#include <vector>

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

bool downloadCrl(const std::string& url, const std::vector<std::string>& chain, NetworkHandOver::CrlKeeper keeper,
                 long milliseconds, std::string& der, std::string& reason)
{
    XmlWorkerQuestion question;
    question.kind = XmlWorkerQuestion::Kind::DownloadCrl;
    question.path = url;
    question.milliseconds = milliseconds;
    question.chain = chain;
    // The keeper travels as a number in certStore, so the receiving side must read that field as a
    // keeper for this kind.
    question.certStore = std::int32_t(keeper);
    return ParentDownloads::ask(question, der, reason);
}

// The parent's reply to question, with the descriptor that came with it (-1 for none); false with
// the reason it gave, or why there was no reply.
bool replyTo(const XmlWorkerQuestion& question, XmlWorkerReply& reply, int& descriptor, std::string& reason)
{
    std::string answer;
    // The answer is parsed only if the exchange succeeded; an unreadable answer gets the same
    // reason as a missing one.
    if (!Platform::Worker::ask(XmlWorkerMessages::question(question), answer, descriptor) ||
        !XmlWorkerMessages::readReply(answer, reply)) {
        reason = question.path + ": the program did not hand it over";
    } else if (!reply.done) {
        reason = reply.refusal.empty() ? question.path + ": the program did not hand it over" : reply.refusal;
    } else {
        return true;
    }
    // A refused or unreadable reply may still have brought a descriptor; closing it here leaves
    // the caller nothing to release.
    Platform::Worker::closeDescriptor(descriptor);
    descriptor = -1;
    return false;
}

}  // namespace

bool ParentDownloads::ask(const XmlWorkerQuestion& question, std::string& content, std::string& reason)
{
    XmlWorkerReply reply;
    int descriptor = -1;
    const bool replied = replyTo(question, reply, descriptor, reason);
    // Content arrives in the message, so a descriptor is closed even after success, or it would
    // leak.
    Platform::Worker::closeDescriptor(descriptor);
    if (replied)
        content.swap(reply.content);
    return replied;
}

int ParentDownloads::askForFile(const XmlWorkerQuestion& question, std::string& reason)
{
    XmlWorkerReply reply;
    int descriptor = -1;
    if (!replyTo(question, reply, descriptor, reason))
        return -1;
    // A reply marked done can still lack a file, and the -1 returned then needs a reason too.
    if (descriptor < 0)
        reason = question.path + ": the program did not hand it over";
    return descriptor;
}

void ParentDownloads::install()
{
    NetworkHandOver::setFetch(download);
    NetworkHandOver::setCrlFetch(downloadCrl);
}
