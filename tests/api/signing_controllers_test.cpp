// The signing controllers against stand-ins of the signing library and the dialogs.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <memory>

#include "HttpExchange.h"
#include "TestEnv.h"
#include "api/BatchSignPDFController.h"
#include "api/BrevanatController.h"
#include "api/EncryptController.h"
#include "api/RequestMapper.h"
#include "api/RequestParser.h"
#include "api/SelectCertController.h"
#include "api/SignPDFController.h"
#include "api/SignXMLController.h"
#include "api/SigningDialogs.h"
#include "api/SigningLibrary.h"
#include "api/TimestampController.h"
#include "api/VerifyPDFController.h"
#include "api/VerifyXMLController.h"
#include "base/Settings.h"
#include "base/Translator.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

namespace {

// Stands in for the signing library: it notes each call by name and hands back results prepared by
// the test, so the tests check what the controllers do around the library and need no keys or
// files.
struct FakeLibrary : SigningLibrary {
    std::vector<CertificateInfo> certificates;
    // Holds one success by default. The single operations return its first element, so a test must
    // not leave it empty; the batch operations return all of it.
    std::vector<SigningResult> answer{SigningResult()};
    QStringList calls;
    // Stays -1 until certificates are listed, which lets a row state that no listing took place.
    int listKind = -1;
    // A copy taken during the listing, so it shows which options the controller had added by then,
    // whatever happens to the request afterwards.
    std::set<int> optionsAtListing;
    std::vector<CertificateInfo> filtersAtCall;

    // Shared by the operations with one result. The filters are copied at the moment of the call,
    // because the controller is expected to have narrowed them to the chosen certificate by then.
    SigningResult one(const char* name, ApiRequest& r)
    {
        calls << name;
        filtersAtCall = r.certificates;
        return answer.front();
    }
    std::vector<SigningResult> many(const char* name, ApiRequest& r)
    {
        calls << name;
        filtersAtCall = r.certificates;
        return answer;
    }
    SigningResult SignPDF(PdfRequest& r) override { return one("SignPDF", r); }
    std::vector<SigningResult> BatchSignPDF(PdfRequest& r) override { return many("BatchSignPDF", r); }
    SigningResult VerifyPDF(PdfRequest& r) override { return one("VerifyPDF", r); }
    SigningResult SignXML(XmlRequest& r) override { return one("SignXML", r); }
    std::vector<SigningResult> BatchSignXML(XmlRequest& r) override { return many("BatchSignXML", r); }
    SigningResult VerifyXML(XmlRequest& r) override { return one("VerifyXML", r); }
    SigningResult Encrypt(XmlRequest& r) override { return one("Encrypt", r); }
    SigningResult Decrypt(XmlRequest& r) override { return one("Decrypt", r); }
    SigningResult Timestamp(TimestampRequest& r) override { return one("Timestamp", r); }
    SigningResult VerifyTimestamp(TimestampRequest& r) override { return one("VerifyTimestamp", r); }
    // Ignores the request's filters and returns the prepared certificates for every kind. An empty
    // list still counts as a successful listing, so the controller itself has to deal with finding
    // nothing.
    bool GetCertificates(ApiRequest& r, int kind, std::vector<CertificateInfo>& list) override
    {
        calls << "GetCertificates";
        listKind = kind;
        optionsAtListing = r.options;
        // Appends and does not clear, so entries that the caller already has in the list are kept.
        list.insert(list.end(), certificates.begin(), certificates.end());
        return true;
    }
};

// Answers without showing anything and notes which dialog was asked for. The number in each entry
// tells the dialogs apart: 1001 to 1003 for the three selections, and the given kind for the
// status.
struct FakeDialogs : SigningDialogs {
    // The index that all three selections return. -1 stands for a cancelled dialog, and a value
    // past the end of the list tests the upper bound.
    int choice = 0;
    QStringList shown;  // "select1001", "status1007", ...
    int selectSigningCert(const std::vector<CertificateInfo>&, const std::string&) override
    {
        shown << "select1001";
        return choice;
    }
    int selectEncryptionCert(const std::vector<CertificateInfo>&, const std::string&) override
    {
        shown << "select1002";
        return choice;
    }
    int selectDecryptionCert(const std::vector<CertificateInfo>&, const std::string&) override
    {
        shown << "select1003";
        return choice;
    }
    int showStatus(const SigningResult&, int kind) override
    {
        shown << "status" + QString::number(kind);
        return 1;
    }
};

// All certificates share the same hash and store, so only the subject shows which of them was
// picked. Store 1 appears in replies as "VAXEL_STORE_WIN".
CertificateInfo cert(const char* subject)
{
    CertificateInfo c;
    c.subject = subject;
    c.certHash = "0a 1b";
    c.certStore = 1;
    return c;
}

SigningResult failed(int code, const char* message)
{
    SigningResult r;
    // The error code is stored in 16 bits; the codes used in the tables, such as -4, -12 and -103,
    // fit.
    r.error = static_cast<std::int16_t>(code);
    r.errorMessage = message;
    return r;
}

// An operation that reads the common keys and implements nothing more.
struct Unimplemented : SigningOperation {
    ApiRequest request;
    // Parsing has to succeed, since the test asserts it before it goes on. execute is left to the
    // base class, which the last row expects to report error 0 and to call neither library nor
    // dialogs.
    int parseRequest(const QJsonObject& json, SigningResult& failure) override
    {
        return RequestParser::parseCommon(json, failure, request);
    }
};

struct Case {
    const char* name;
    // A function and not an object, because a controller keeps the request it parsed and each run
    // needs a new one. The caller owns what it returns.
    std::function<SigningOperation*()> make;
    const char* body;
    int certificates;  // how many the library lists
    int choice;        // the dialog's answer
    // Becomes the fake library's answer. In the rows that stop before the operation it is never
    // returned.
    std::vector<SigningResult> answer;
    int error;          // expected first result error
    // Compared as a whole, so a missing, additional or misplaced call fails the row.
    QStringList calls;  // library calls in order
    QStringList shown;  // dialogs in order
    int listKind;       // expected list kind, -1 when not listed
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Turns a controller type into a factory for the table. The raw pointer is taken over by the
// unique_ptr in the Execute test.
template <typename T>
std::function<SigningOperation*()> make()
{
    return [] { return new T; };
}

// No options, so no status dialog is expected after the operation; the next body differs in asking
// for it.
const char* const files = R"({"contentType":"files","files":["/in.pdf"]})";
const char* const filesShow = R"({"contentType":"files","files":["/in.pdf"],"options":["VAXEL_OPTION_SHOW_DLG"]})";

const std::vector<Case>& cases()
{
    // Rows go by position, in the order of Case. In the first one the library lists one
    // certificate and the dialog answers 0: signing asks even though there is no choice, lists
    // kind 5, signs, and then shows status 1006 because of the option. An index of 2 with two
    // certificates is treated as a refusal, like -1. A failed PDF operation shows no status
    // dialog, while XML verification shows one on failure too.
    static const std::vector<Case> table = {
        {"SignPdfAsksEvenForOne",
         make<SignPDFController>(),
         filesShow,
         1,
         0,
         {SigningResult()},
         1,
         {"GetCertificates", "SignPDF"},
         {"select1001", "status1006"},
         5},
        {"SignPdfEncryptContentListsKind6",
         make<SignPDFController>(),
         R"({"contentType":"files","files":[],"options":["VAXEL_OPTION_ENCRYPT_CONTENT"]})",
         2,
         1,
         {SigningResult()},
         1,
         {"GetCertificates", "SignPDF"},
         {"select1001"},
         6},
        {"SignPdfCancelled",
         make<SignPDFController>(),
         files,
         2,
         -1,
         {SigningResult()},
         -3,
         {"GetCertificates"},
         {"select1001"},
         5},
        {"SignPdfIndexTooLarge",
         make<SignPDFController>(),
         files,
         2,
         2,
         {SigningResult()},
         -3,
         {"GetCertificates"},
         {"select1001"},
         5},
        {"SignPdfNoCertificates",
         make<SignPDFController>(),
         files,
         0,
         0,
         {SigningResult()},
         -3,
         {"GetCertificates"},
         {},
         5},
        {"SignPdfLibraryFailureNoDialog",
         make<SignPDFController>(),
         filesShow,
         1,
         0,
         {failed(-4, "Can't acquire private key of certificate")},
         -4,
         {"GetCertificates", "SignPDF"},
         {"select1001"},
         5},
        {"VerifyPdfDialogOnSuccess",
         make<VerifyPDFController>(),
         filesShow,
         0,
         0,
         {SigningResult()},
         1,
         {"VerifyPDF"},
         {"status1007"},
         -1},
        {"VerifyPdfNoDialogOnFailure",
         make<VerifyPDFController>(),
         filesShow,
         0,
         0,
         {failed(-12, "Signature INVALID")},
         -12,
         {"VerifyPDF"},
         {},
         -1},
        {"VerifyXmlDialogAlsoOnFailure",
         make<VerifyXMLController>(),
         filesShow,
         0,
         0,
         {failed(-12, "Signature INVALID")},
         -12,
         {"VerifyXML"},
         {"status1005"},
         -1},
        {"SignXmlWithHmacNeedsNoCertificate",
         make<SignXMLController>(),
         R"({"contentType":"files","files":["/a.xml"],"hmacPassword":"k"})",
         0,
         0,
         {SigningResult()},
         1,
         {"SignXML"},
         {},
         -1},
        {"EncryptAsksForEncryptionCertificate",
         make<EncryptController>(),
         files,
         1,
         0,
         {SigningResult()},
         1,
         {"GetCertificates", "Encrypt"},
         {"select1002"},
         6},
        {"TimestampWithoutFiltersListsNothing",
         make<TimestampController>(),
         files,
         3,
         0,
         {SigningResult()},
         1,
         {"Timestamp"},
         {},
         -1},
        {"TimestampTakesSingleCertificateUnasked",
         make<TimestampController>(),
         R"({"contentType":"files","files":[],"certificates":[{"subject":"TSA"}]})",
         1,
         -1,
         {SigningResult()},
         1,
         {"GetCertificates", "Timestamp"},
         {},
         8},
        {"BatchSignPdfOneResultPerInput",
         make<BatchSignPDFController>(),
         files,
         1,
         0,
         {SigningResult(), failed(-103, "save failed")},
         1,
         {"GetCertificates", "BatchSignPDF"},
         {"select1001"},
         5},
        {"OperationWithoutExecuteIsNotImplemented",
         make<Unimplemented>(),
         files,
         0,
         0,
         {SigningResult()},
         0,
         {},
         {},
         -1},
    };
    return table;
}

class SigningControllers : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // Controllers reach the library and the dialogs through these global instances, so both
        // must be set before a test executes one.
        SigningLibrary::setInstance(&library);
        SigningDialogs::setInstance(&dialogs);
    }
    void TearDown() override
    {
        // The fakes are members and go away with the fixture; leaving the pointers set would make
        // them dangle for later tests.
        SigningLibrary::setInstance(nullptr);
        SigningDialogs::setInstance(nullptr);
    }
    // New for each test, so the recorded calls and dialogs start out empty.
    FakeLibrary library;
    FakeDialogs dialogs;
};

}  // namespace

TEST_P(SigningControllers, Execute)
{
    const Case& c = GetParam();
    // The first certificate gets its own subject and the others share one, which is enough to tell
    // index 0 from a later index in the check at the end.
    for (int i = 0; i < c.certificates; ++i)
        library.certificates.push_back(cert(i == 0 ? "First" : "Other"));
    dialogs.choice = c.choice;
    library.answer = c.answer;

    std::unique_ptr<SigningOperation> controller(c.make());
    const QJsonObject json = QJsonDocument::fromJson(c.body).object();
    SigningResult failure;
    // execute works on the request kept inside the controller, so there is nothing meaningful to
    // run if parsing failed.
    ASSERT_EQ(controller->parseRequest(json, failure), 1) << failure.errorMessage;
    std::vector<SigningResult> results;
    const int rc = controller->execute(results);

    // Stops here when there is no result, because front() on an empty vector is undefined.
    ASSERT_FALSE(results.empty());
    // execute returns the error of the first result, and a failed operation still delivers a
    // result that carries it.
    EXPECT_EQ(rc, c.error);
    EXPECT_EQ(results.front().error, c.error) << results.front().errorMessage;
    EXPECT_EQ(library.calls, c.calls);
    EXPECT_EQ(dialogs.shown, c.shown);
    EXPECT_EQ(library.listKind, c.listKind);
    if (c.error == -3) {
        const std::string& m = results.front().errorMessage;
        // -3 covers two situations: nothing to choose from, and a choice that was refused. The
        // text differs between them, and some operations may use the shorter refusal.
        EXPECT_TRUE(m == (c.certificates == 0 ? "Empty certificate list." : "Sign operation refused by user.") ||
                    m == "Operation refused by user.")
            << m;
    }
    // Two calls that begin with a listing mean that a certificate was found and the operation was
    // reached. Cancelled rows end after one call and rows without a listing have no chosen
    // certificate, so both skip this.
    if (c.calls.size() == 2 && c.calls.front() == "GetCertificates") {
        // The library sees exactly the chosen certificate as its filter.
        ASSERT_EQ(library.filtersAtCall.size(), 1u);
        // The conditional applies to the whole "or". With no dialog or an index of 0 or less the
        // first certificate is expected: TimestampTakesSingleCertificateUnasked has choice -1, but
        // no dialog is shown, so its single certificate is used. Choice 1 in
        // SignPdfEncryptContentListsKind6 expects "Other".
        EXPECT_EQ(library.filtersAtCall.front().subject, dialogs.shown.isEmpty() || c.choice <= 0 ? "First" : "Other");
    }
    if (c.calls.contains("BatchSignPDF")) {
        // Both prepared results must come through. The second one failed with -103, yet the row
        // expects 1, since only the first result decides the return value.
        EXPECT_EQ(results.size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, SigningControllers, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Uses the fixture without a table row, so GetParam may not be called here. It runs the same
// request twice, with the preferences changed in between, and looks at the options that reach the
// listing.
TEST_F(SigningControllers, ListingPreferencesFromSettings)
{
    library.certificates = {cert("Only")};
    // Defaults: duplicates listed (per-user "show_duplicate" absent), chains not checked.
    {
        SignPDFController controller;
        SigningResult failure;
        controller.parseRequest(QJsonDocument::fromJson(files).object(), failure);
        std::vector<SigningResult> results;
        controller.execute(results);
        // Option 58 stands for listing duplicates and 59 for checking chains. The body has no
        // options, so the controller adds them itself from the settings.
        EXPECT_EQ(library.optionsAtListing.count(58), 1u);
        EXPECT_EQ(library.optionsAtListing.count(59), 0u);
    }
    // "show_duplicate" "false" and INI "check_all_chains" "true" turn both around.
    userSettings().setValue("show_duplicate", "false");
    const QString dir = TestEnv::makeDir("inidir");
    TestEnv::writeFile(dir + "/zentrel.ini", "[common]\ncheck_all_chains=true\n");
    const QString old = QDir::currentPath();
    // The INI file is looked up in the current directory, so the test moves to the one it has just
    // written. Both settings must be read anew for the second request, or the earlier values would
    // still apply.
    QDir::setCurrent(dir);
    {
        SignPDFController controller;
        SigningResult failure;
        controller.parseRequest(QJsonDocument::fromJson(files).object(), failure);
        std::vector<SigningResult> results;
        controller.execute(results);
        EXPECT_EQ(library.optionsAtListing.count(58), 0u);
        EXPECT_EQ(library.optionsAtListing.count(59), 1u);
    }
    // The directory applies to the whole process. The checks above do not stop the test when they
    // fail, so these last two lines still run and later tests find the former state.
    QDir::setCurrent(old);
    // Removed instead of set to "true", because the default tested above is the absent key.
    userSettings().remove("show_duplicate");
}

TEST_F(SigningControllers, SelectCertAnswersTheChosenCertificate)
{
    library.certificates = {cert("A"), cert("B")};
    // Indexes count from 0, so 1 picks "B", the second certificate.
    dialogs.choice = 1;
    // Called at once, so the result can be const although a handler must be built first. The
    // request goes through the HTTP layer, which makes headers and body the ones a client would
    // get.
    const HttpExchange e = [&] {
        struct Handler : HttpRequestHandler {
            void service(HttpRequest& q, HttpResponse& s) override
            {
                RequestMapper::writeReply(BrevanatController::run<SelectCertController>(RequestMapper::requestOf(q)),
                                          s);
            }
        } handler;
        return HttpExchange::run(handler, "POST", "/select", {}, files);
    }();
    EXPECT_EQ(e.headers.value("content-type"), "application/json;charset=UTF-8");
    const QJsonObject json = QJsonDocument::fromJson(e.body).object();
    EXPECT_EQ(json.value("error").toInt(), 1);
    // Two certificates were listed, but the reply holds just the chosen one.
    ASSERT_EQ(json.value("certificates").toArray().size(), 1);
    EXPECT_EQ(json.value("certificates").toArray().at(0).toObject().value("subject").toString(), "B");
    EXPECT_EQ(json.value("certificates").toArray().at(0).toObject().value("certStore").toString(), "VAXEL_STORE_WIN");
}

TEST_F(SigningControllers, HandleRequestRepliesAndResetsLanguage)
{
    struct Handler : HttpRequestHandler {
        // Selects the form of the reply: with true the results are wrapped in "batchResults", with
        // false a single result is written.
        bool batch;
        explicit Handler(bool b) : batch(b) {}
        void service(HttpRequest& q, HttpResponse& s) override
        {
            RequestMapper::writeReply(
                BrevanatController::run<BatchSignPDFController>(RequestMapper::requestOf(q), batch), s);
        }
    };
    library.certificates = {cert("A")};
    library.answer = {SigningResult(), failed(-103, "save failed")};
    // Fetched, not written as a number, to have the value that the current language must return to
    // after the request.
    const int defaultLanguage = defaultGuiLanguage();

    Handler batch(true);
    const HttpExchange ok = HttpExchange::run(
        batch, "POST", "/batch", {}, R"({"contentType":"files","files":["/a","/b"],"lang":"VAXEL_LANG_POLISH"})");
    // The request asked for Polish, but its language applies only while it is handled. Otherwise
    // it would leak into whatever runs next.
    EXPECT_EQ(int(currentLanguage), defaultLanguage);
    const QJsonObject json = QJsonDocument::fromJson(ok.body).object();
    EXPECT_EQ(json.keys(), (QStringList{"batchResults", "error", "errorMessage"}));
    EXPECT_EQ(json.value("batchResults").toArray().size(), 2);
    // The failure of the second input stays in its own entry and keeps its place in the order of
    // the results.
    EXPECT_EQ(json.value("batchResults").toArray().at(1).toObject().value("error").toInt(), -103);

    // A rejected body: the batch form with no results and no content type.
    const HttpExchange bad = HttpExchange::run(batch, "POST", "/batch", {}, "[1,2]");
    // The body is valid JSON but an array, so it reads as an object without keys and fails for
    // want of a contentType. HTTP still reports 200; clients must look at "error" in the body.
    EXPECT_EQ(bad.status, 200);
    // Unlike the answer of an accepted request, a rejection carries no content type, which clients
    // that choose their parser by this header have to allow for.
    EXPECT_FALSE(bad.headers.contains("content-type"));
    EXPECT_EQ(bad.body, R"({"batchResults":[],"error":-300,"errorMessage":"Unknown contentType: "})");

    Handler single(false);
    // contentType "bytes" without the array is refused by the parser, and its message reaches the
    // client unchanged in the single form.
    const HttpExchange one = HttpExchange::run(single, "POST", "/batch", {}, R"({"contentType":"bytes"})");
    EXPECT_EQ(QJsonDocument::fromJson(one.body).object().value("errorMessage").toString(),
              "Bytes array is empty or undefined.");
}
