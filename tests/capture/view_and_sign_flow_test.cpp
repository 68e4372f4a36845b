// The view-and-sign loop against a scripted viewer and capture: how each viewer event ends or
// continues the request, what reaches the reply and the viewer's fields, what the pad and the
// pad GUI are told, and that every event the viewer hands out is freed.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "RequestThread.h"
#include "capture/SignPadGUI.h"
#include "capture/ViewAndSignFlow.h"
#include "records/CaptureNames.h"
#include "records/CaptureResult.h"
#include "records/PdfConfiguration.h"
#include "signpad/PictureBudget.h"
#include "viewer/ILectornInterface.h"
#include "viewer/LectornEvent.h"

namespace {

// Runs ViewAndSignFlow with both of its partners replaced by scripts. ScriptedViewer hands out
// events from a queue, and ScriptedService::steps() supplies the callbacks through which the flow
// reaches the pad and the pad GUI. A test fills the queue and the capture answers first, then
// calls run(), then compares the reply, the caller's configuration, the viewer's own fields and
// the counters of both scripts. The sign requests that the flow reaches and the scripted answers
// must match in number and order. Creating and destroying events moves this one counter, which the
// fixture expects back at zero after each of its tests.
int liveEvents = 0;

// An event that counts itself, so that a leak or a double free shows.
class CountedEvent : public Lectorn::Event {
public:
    explicit CountedEvent(std::int32_t type) : Lectorn::Event(type) { ++liveEvents; }
    ~CountedEvent() override { --liveEvents; }
};

// Records what the flow does to the viewer and answers from plain fields that a test sets
// beforehand. The operations that no test here looks at return fixed values.
class ScriptedViewer : public ILectornInterface {
public:
    bool openAnswer = true;
    bool allSigned = false;
    PdfConfiguration* opened = nullptr;
    TORVEX::SignPad::PictureBudget* budget = nullptr;  // handed with the request
    std::string sessionError;                          // why the documents were refused
    int closes = 0;
    int refreshes = 0;
    int bringsToFront = 0;
    // The queue owns the events still in it; WaitEvent passes that ownership to the flow together
    // with the pointer.
    std::deque<Lectorn::Event*> events;  // null: WaitEvent answers null once

    // Some requests end before the script does: a capture answering -6, for example, leaves
    // ET_DONE unread. Such leftovers are destroyed here, and null entries are skipped.
    ~ScriptedViewer() override
    {
        for (Lectorn::Event* event : events) {
            if (event)
                event->Destroy();
        }
    }
    // The entry is stored as a bare pointer, so the field stays the test's own and must live until
    // the flow has run. That is also how a test can see what the flow wrote into it.
    void add(std::int32_t type, SignatureEntry* entry = nullptr, Lectorn::EventRect signing = {},
             Lectorn::EventRect render = {})
    {
        auto* event = new CountedEvent(type);
        event->entry = entry;
        event->signingRect = signing;
        event->renderRect = render;
        events.push_back(event);
    }

    bool Open(PdfConfiguration* request, bool) override
    {
        opened = request;
        return openAnswer;
    }
    // Goes on through Open, so that opened and openAnswer work the same whether or not a budget is
    // given.
    bool OpenWithBudget(PdfConfiguration* request, bool onTop, TORVEX::SignPad::PictureBudget* given) override
    {
        budget = given;
        return Open(request, onTop);
    }
    // The pointer leads into sessionError, so it holds only as long as that string is neither
    // changed nor destroyed.
    const char* OpenError() override { return sessionError.c_str(); }
    bool Close() override
    {
        ++closes;
        return true;
    }
    Lectorn::Event* WaitEvent() override
    {
        // An empty queue must not answer null: the flow takes null as "no event this time" and
        // waits again, so a script without an end would loop forever. The cancel event ends the
        // run instead.
        if (events.empty())
            return new CountedEvent(Lectorn::ET_CANCELLED);  // the script ran out: the test fails
        Lectorn::Event* event = events.front();
        events.pop_front();
        return event;
    }
    bool Refresh() override
    {
        ++refreshes;
        return true;
    }
    bool ReservedOperation(std::int32_t, std::int32_t) override { return false; }
    int BringRenderWindowToFront() override { return ++bringsToFront; }
    int BringSigningWindowToFront() override { return 1; }
    int Cancel() override { return 1; }
    bool HasPdfTools() override { return true; }
    bool IsAllSigned() override { return allSigned; }
};

// The capture service's side: a scripted answer per field, and what was asked of the pad.
struct ScriptedService {
    bool connects = true;
    bool stu = false;
    bool clientWithBothSides = false;
    std::vector<std::pair<int, std::string>> answers;  // error, errorMessage per capture
    int captures = 0;
    int clears = 0;
    int releases = 0;
    int displaysOnTop = 0;
    std::vector<std::int32_t> guiErased;  // options taken out of the pad GUI's copy
    // Copies made at the moment of each capture, so what the flow changes in a configuration
    // afterwards does not show in them.
    std::vector<PdfConfiguration> seen;   // the configuration of each capture

    // The callbacks keep this service and the viewer by reference, so both must outlive every flow
    // that uses the steps.
    ViewAndSignFlow::Steps steps(ScriptedViewer& viewer)
    {
        ViewAndSignFlow::Steps s;
        s.connect = [this](const PdfConfiguration&) { return connects; };
        s.captureField = [this](CaptureResult& result, PdfConfiguration& cfg) {
            seen.push_back(cfg);
            // The answer is picked by the number of captures so far, and at() throws when the flow
            // captures more often than the test scripted. The counter is raised here, before the
            // picture is named, so the first capture gives "picture 1".
            const auto answer = answers.at(captures++);
            result.error = answer.first;
            result.errorMessage = answer.second;
            // Only error 1 counts as signed and brings a picture; a cancelled (0) or failed
            // (negative) capture leaves the image empty.
            result.signature.image = answer.first == 1 ? "picture " + std::to_string(captures) : std::string();
            return result.error;
        };
        // Follows connects alone and does not change after release, so the count of releases is
        // what tells whether the pad was let go.
        s.deviceHeld = [this] { return connects; };
        s.deviceIsStu = [this] { return stu; };
        s.clearSignatureData = [this] { ++clears; };
        s.release = [this] { ++releases; };
        s.eraseGuiOption = [this](std::int32_t code) { guiErased.push_back(code); };
        s.bringDisplayOnTop = [this] { ++displaysOnTop; };
        s.viewerOnTopWanted = [this] { return clientWithBothSides; };
        s.bringViewerOnTop = [&viewer] { viewer.BringRenderWindowToFront(); };
        return s;
    }
};

// The two rectangles differ in every number, so an area taken from the wrong one shows in
// whichever coordinate a test compares.
const Lectorn::EventRect signingRect{10, 20, 300, 80};
const Lectorn::EventRect renderRect{1500, 600, 150, 40};

// Status 2 is a field not yet signed; the tests expect the flow to turn it into 1.
SignatureEntry waitingField(const std::string& id)
{
    SignatureEntry entry;
    entry.id = id;
    entry.status = 2;
    return entry;
}

class ViewAndSignLoop : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so an event left unread in the fixture's
    // own viewer counts as alive here and fails the test. Viewers local to a test body have
    // already emptied their queues by then.
    void TearDown() override { EXPECT_EQ(liveEvents, 0) << "every event is freed once"; }

    int run()
    {
        ViewAndSignFlow flow(&viewer, service.steps(viewer));
        return flow.run(result, cfg);
    }

    ScriptedViewer viewer;
    ScriptedService service;
    CaptureResult result;
    PdfConfiguration cfg;
};

TEST_F(ViewAndSignLoop, FieldsSignedInOrderThenDone)
{
    SignatureEntry first = waitingField("Buyer");
    SignatureEntry second = waitingField("Seller");
    viewer.add(Lectorn::ET_PAGE_CHANGED);  // not for the flow: freed unread
    viewer.add(Lectorn::ET_SIGN_REQUEST, &first, signingRect, renderRect);
    viewer.events.push_back(nullptr);  // no event this time: the loop goes on
    viewer.add(Lectorn::ET_SIGN_REQUEST, &second, signingRect, renderRect);
    viewer.add(Lectorn::ET_DONE);
    service.answers = {{1, ""}, {1, ""}};
    // Not zero, so that the 0 found in each capture below can only come from the flow.
    cfg.postSignTimeout = 2500;

    EXPECT_EQ(run(), 1);
    EXPECT_EQ(viewer.opened, &cfg);
    ASSERT_EQ(result.signatures.size(), 2u);
    EXPECT_EQ(result.signatures[0].id, "Buyer");
    EXPECT_EQ(result.signatures[1].id, "Seller");
    for (const SignatureEntry* entry : {&first, &second})
        EXPECT_EQ(entry->status, 1) << "written into the viewer's own field";
    EXPECT_EQ(result.signatures[0].status, 1);
    EXPECT_EQ(first.image.image, "picture 1");
    EXPECT_EQ(second.image.image, "picture 2");
    // The single signature of the reply holds the last capture, while the list keeps one entry per
    // signed field.
    EXPECT_EQ(result.signature.image, "picture 2");

    // Each capture is zoomed to its field, keeps the pad, and shows the idle picture at once.
    ASSERT_EQ(service.seen.size(), 2u);
    for (const PdfConfiguration& capture : service.seen) {
        EXPECT_TRUE(capture.hasOption(OptionCode::ZOOM_TO_SIGN));
        EXPECT_TRUE(capture.hasOption(OptionCode::CACHE_CONNECTION));
        EXPECT_EQ(capture.postSignTimeout, 0);
        EXPECT_EQ(capture.signingArea.x, 10);
        EXPECT_EQ(capture.signingArea.w, 300);
        EXPECT_EQ(capture.renderArea.x, 1500) << "a pen display's render view shows the field in the render window";
        EXPECT_EQ(capture.renderArea.h, 40);
    }
    // One refresh for each of the two sign requests; the page change and the null event bring
    // none.
    EXPECT_EQ(viewer.refreshes, 2);
    EXPECT_EQ(viewer.closes, 1);
    EXPECT_EQ(service.displaysOnTop, 1);
    // The pad was connected for this request only.
    EXPECT_EQ(service.releases, 1);
    // The flow adds the option for its captures, so it has to be gone from the caller's
    // configuration afterwards, and the pad GUI is told to drop it exactly once.
    EXPECT_FALSE(cfg.hasOption(OptionCode::CACHE_CONNECTION));
    EXPECT_EQ(service.guiErased, std::vector<std::int32_t>{OptionCode::CACHE_CONNECTION});
    EXPECT_EQ(viewer.bringsToFront, 0);
}

TEST_F(ViewAndSignLoop, HowTheRequestEnds)
{
    // One row is a whole request: its events and answers go in, the rest is expected afterwards.
    // The error is what run() returns, which can differ from the error of the last capture.
    struct Case {
        const char* name;
        std::vector<std::int32_t> events;  // sign requests are for one field
        std::vector<std::pair<int, std::string>> answers;
        bool confirmOnLast;
        bool allSigned;
        int error;
        std::string message;
        int refreshes;
        int clears;
        std::size_t signatures;
    };
    // After a capture that failed with -3, ET_DONE still gives 1, with the message kept, one
    // refresh and one clear. With -6 the return value is -6, so ET_DONE is never reached, and the
    // data is cleared twice. All fields being signed ends the request only together with
    // CONFIRM_ON_LAST_SIGNATURE: without the option the flow goes on to the cancel event and
    // returns 0, though the signature already made stays in the reply.
    const Case cases[] = {
        {"cancelled in the viewer", {Lectorn::ET_CANCELLED}, {}, false, false, 0, "Lectorn was cancelled!", 0, 0, 0},
        {"a capture cancelled on the pad, then done",
         {Lectorn::ET_SIGN_REQUEST, Lectorn::ET_DONE},
         {{0, "Signing cancelled"}},
         false,
         false,
         1,
         "Signing cancelled",
         1,
         1,
         0},
        {"a failed capture's message stays when the viewer is done",
         {Lectorn::ET_SIGN_REQUEST, Lectorn::ET_DONE},
         {{-3, "Signing error ocurred!"}},
         false,
         false,
         1,
         "Signing error ocurred!",
         1,
         1,
         0},
        {"a signed field, then cancelled in the viewer",
         {Lectorn::ET_SIGN_REQUEST, Lectorn::ET_CANCELLED},
         {{1, ""}},
         false,
         true,
         0,
         "Lectorn was cancelled!",
         1,
         0,
         1},
        {"biometric data that cannot be encrypted ends the request",
         {Lectorn::ET_SIGN_REQUEST, Lectorn::ET_DONE},
         {{-6, "no certificate"}},
         false,
         false,
         -6,
         "no certificate",
         1,
         2,
         0},
        {"the last field signed ends the request when asked to",
         {Lectorn::ET_SIGN_REQUEST, Lectorn::ET_DONE},
         {{1, ""}},
         true,
         true,
         1,
         "",
         0,
         0,
         1},
        {"a field still waiting keeps the request going",
         {Lectorn::ET_SIGN_REQUEST, Lectorn::ET_DONE},
         {{1, ""}},
         true,
         false,
         1,
         "",
         1,
         0,
         1},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same expectations.
        SCOPED_TRACE(c.name);
        ScriptedViewer scripted;
        ScriptedService pad;
        SignatureEntry field = waitingField("Field");
        for (std::int32_t type : c.events)
            scripted.add(type, type == Lectorn::ET_SIGN_REQUEST ? &field : nullptr, signingRect, renderRect);
        pad.answers = c.answers;
        scripted.allSigned = c.allSigned;
        PdfConfiguration request;
        if (c.confirmOnLast)
            request.insertOption(OptionCode::CONFIRM_ON_LAST_SIGNATURE);
        CaptureResult outcome;
        EXPECT_EQ(ViewAndSignFlow(&scripted, pad.steps(scripted)).run(outcome, request), c.error);
        EXPECT_EQ(outcome.errorMessage, c.message);
        EXPECT_EQ(scripted.refreshes, c.refreshes);
        EXPECT_EQ(pad.clears, c.clears);
        EXPECT_EQ(outcome.signatures.size(), c.signatures);
        EXPECT_EQ(scripted.closes, 1) << "the viewer is closed however the request ends";
        EXPECT_EQ(pad.releases, 1);
    }
}

// The viewer is opened under the budget of the request's own pictures; a viewer that refuses
// the documents for it answers the reason and releases the pad.
TEST_F(ViewAndSignLoop, TheViewersPicturesShareTheRequestsBudget)
{
    TORVEX::SignPad::PictureBudget pictures(5000);
    viewer.openAnswer = false;
    // The refusal text is taken from the budget itself, so the test fixes how the flow joins
    // prefix and reason, not the wording of the refusal.
    viewer.sessionError = "page 4: " + pictures.refusal();
    EXPECT_EQ(ViewAndSignFlow(&viewer, service.steps(viewer), &pictures).run(result, cfg), -3);
    EXPECT_EQ(viewer.budget, &pictures);
    EXPECT_EQ(result.errorMessage, "Error initializing Lectorn: page 4: " + pictures.refusal());
    EXPECT_EQ(service.releases, 1);
}

TEST_F(ViewAndSignLoop, NothingOpensWithoutPadAndAViewerThatFailsReleasesThePad)
{
    service.connects = false;
    EXPECT_EQ(run(), -3);
    EXPECT_EQ(result.errorMessage, "Cannot connect tablet");
    // The pad comes first: when it cannot be connected, the viewer is neither opened nor closed.
    EXPECT_EQ(viewer.opened, nullptr);
    EXPECT_EQ(viewer.closes, 0);

    ScriptedViewer failing;
    failing.openAnswer = false;
    ScriptedService pad;
    CaptureResult outcome;
    PdfConfiguration request;
    EXPECT_EQ(ViewAndSignFlow(&failing, pad.steps(failing)).run(outcome, request), -3);
    EXPECT_EQ(outcome.errorMessage, "Error initializing Lectorn");
    EXPECT_EQ(pad.releases, 1);

    ScriptedService noViewer;
    CaptureResult missing;
    // The flow gets no viewer at all; the fixture's viewer only fills the callback that would
    // bring one to the front.
    EXPECT_EQ(ViewAndSignFlow(nullptr, noViewer.steps(viewer)).run(missing, request), -3);
    EXPECT_EQ(missing.errorMessage, "Error initializing Lectorn");
}

TEST_F(ViewAndSignLoop, StuPadCachedConnectionAndTheClientSide)
{
    SignatureEntry field = waitingField("Field");
    viewer.add(Lectorn::ET_SIGN_REQUEST, &field, signingRect, renderRect);
    viewer.add(Lectorn::ET_DONE);
    service.answers = {{1, ""}};
    // With an STU pad the render area has to start at 10, from the signing rectangle, where the
    // first test got 1500 from the render rectangle for the same event.
    service.stu = true;
    service.clientWithBothSides = true;
    cfg.insertOption(OptionCode::CACHE_CONNECTION);

    EXPECT_EQ(run(), 1);
    ASSERT_EQ(service.seen.size(), 1u);
    EXPECT_EQ(service.seen[0].renderArea.x, 10) << "an STU pad's render view shows the signing rectangle";
    EXPECT_EQ(service.seen[0].renderArea.w, 300);
    EXPECT_EQ(service.releases, 0) << "the caller asked to keep the pad";
    EXPECT_TRUE(cfg.hasOption(OptionCode::CACHE_CONNECTION));
    EXPECT_TRUE(service.guiErased.empty());
    EXPECT_EQ(viewer.bringsToFront, 1);
}

// The pad GUI keeps its own copy of the configuration its windows were made from: the kept
// connection that the flow added for its fields leaves that copy too, unless the caller asked
// for it.
TEST(SignPadGuiCopy, KeepsTheConnectionOnlyWhenTheRequestAskedForIt)
{
    // The GUI is one shared instance, so the copy made in one round is still there in the next
    // until createWindows replaces it.
    SignPadGUI* gui = SignPadGUI::instance();
    // No pad: the windows are not built, the copy is made all the same.
    gui->setCaptureDevice({});
    for (const bool requested : {false, true}) {
        SCOPED_TRACE(requested ? "asked for" : "not asked for");
        ScriptedViewer viewer;
        ScriptedService pad;
        SignatureEntry field = waitingField("Field");
        viewer.add(Lectorn::ET_SIGN_REQUEST, &field, signingRect, renderRect);
        viewer.add(Lectorn::ET_DONE);
        ViewAndSignFlow::Steps steps = pad.steps(viewer);
        bool keptWhileSigning = false;
        // Takes the place of the scripted capture, so no answers are needed. The option is read in
        // here because it may be gone once run() returns.
        steps.captureField = [&](CaptureResult& result, PdfConfiguration& cfg) {
            gui->createWindows(cfg);
            keptWhileSigning = gui->requestHasOption(OptionCode::CACHE_CONNECTION);
            result.error = 1;
            return result.error;
        };
        // The real erase replaces the recording one, so the flow's call reaches the copy that the
        // GUI holds.
        steps.eraseGuiOption = [gui](std::int32_t code) { gui->eraseRequestOption(code); };
        PdfConfiguration request;
        if (requested)
            request.insertOption(OptionCode::CACHE_CONNECTION);
        CaptureResult result;
        onRequestThread([&] { EXPECT_EQ(ViewAndSignFlow(&viewer, steps).run(result, request), 1); });
        EXPECT_TRUE(keptWhileSigning);
        // Not asked for, the option is there during the capture and gone afterwards; asked for, it
        // is there both times.
        EXPECT_EQ(gui->requestHasOption(OptionCode::CACHE_CONNECTION), requested);
    }
}

}  // namespace
