// The request form without views: tree operations, failure texts, validation, folder listing
// once per showing, late answers dropped, and folder creation under listed and unlisted parents.
#include "requests/requestformstate.h"
#include "testsupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// The id, the code and the start of the name are all the same text, so node("b") has the
// destination folder("b", "b name") that later tests compare with. canExpand defaults to true
// because a folder that was never listed must still offer its disclosure.
RequestFolderItem node(const QString &code, QList<RequestFolderItem> children = {},
                       bool canExpand = true)
{
    return {code, code + QStringLiteral(" name"), RequestDestination::folder(code, code + " name"),
            canExpand, std::move(children)};
}

// Answers only when the test says so; records every parent asked for.
class FakeFolders : public RequestFolderDataSource
{
public:
    struct Call
    {
        RequestDestination parent;
        RequestFolderCompletion completion;
    };
    QList<Call> calls;
    // The completion is kept instead of being called, so a listing stays in flight until answer()
    // runs. Calls are indexed in the order they were made and are never removed, which lets a test
    // answer one after the state has been reset.
    void loadFolders(const RequestDestination &parent, RequestFolderCompletion completion) override
    {
        calls.append({parent, std::move(completion)});
    }
    void answer(int i, const RequestFolderResult &result) { calls[i].completion(result); }
};

struct FakeCreator
{
    struct Call
    {
        CreateFolderAPIParams params;
        std::function<void(const RequestFormState::FolderCreatorResult &)> completion;
    };
    // The list is shared because creator() returns a lambda that the form state keeps. The lambda
    // holds its own reference to the same list, so what it appends shows up in creator.calls in
    // the test.
    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();
    RequestFormState::FolderCreator creator()
    {
        return [calls = calls](const CreateFolderAPIParams &p, auto completion) {
            calls->append({p, std::move(completion)});
        };
    }
};

class FormStateTest : public ::testing::Test
{
protected:
    std::shared_ptr<FakeFolders> folders = std::make_shared<FakeFolders>();
    FakeCreator creator;
    // Must stay below folders and creator: members are initialised in declaration order, and this
    // initialiser uses both.
    RequestFormState state{folders, creator.creator()};

    // Runs the event loop briefly after an answer, so the expectations that follow don't depend on
    // the state applying it within the completion call itself.
    void settle() { qvtest::spin(30); }
};

} // namespace

TEST(RequestModels, TreeOperationsAndIdentities)
{
    const RequestFolderItem tree = node("root", {node("a", {node("a1")}), node("b")});
    // Replacing drops the old children and follows the new list for canExpand.
    auto replaced = RequestFolderItem::replacingChildren(tree, "a", {});
    EXPECT_FALSE(replaced.children[0].canExpand);
    EXPECT_TRUE(replaced.children[0].children.isEmpty());
    // Works on the previous result, in which "a" had lost its children and its expand marker, so a
    // true canExpand can only come from the new, non-empty list.
    replaced = RequestFolderItem::replacingChildren(replaced, "a", {node("x")});
    EXPECT_TRUE(replaced.children[0].canExpand);
    ASSERT_EQ(replaced.children[0].children.size(), 1);
    EXPECT_EQ(replaced.children[0].children[0].id, QStringLiteral("x"));
    // Inserting puts the new node first; under a leaf it is the only child and sets canExpand.
    auto inserted = RequestFolderItem::insertingChild(tree, node("n"), "a");
    EXPECT_EQ(inserted.children[0].children[0].id, QStringLiteral("n"));
    EXPECT_EQ(inserted.children[0].children[1].id, QStringLiteral("a1"));
    // The leaf starts with canExpand false, so the expectation below proves that the insertion
    // sets it.
    auto leaf
        = RequestFolderItem::insertingChild(node("r", {node("l", {}, false)}), node("n"), "l");
    EXPECT_TRUE(leaf.children[0].canExpand);
    EXPECT_EQ(leaf.children[0].children.size(), 1);

    // Equality covers the name as well as the code: two destinations with code "c" differ when one
    // is called "A" and the other "B".
    EXPECT_FALSE(RequestDestination::folder("c", "A") == RequestDestination::folder("c", "B"));
    EXPECT_TRUE(RequestDestination::teamRoot() == RequestDestination::teamRoot());
    EXPECT_EQ(requestTypeFromRawValue("recording"), RequestType::recording);
    EXPECT_EQ(requestTypeFromRawValue("video"), std::nullopt);
    const auto &libraries = defaultRequestLibraries();
    ASSERT_EQ(libraries.size(), 2);
    EXPECT_EQ(libraries[1].folders[0].id, QStringLiteral("team-library-root"));
    EXPECT_EQ(requestDestinationDisplayName(libraries[1].folders[0].destination),
              QStringLiteral("Team Library"));
}

TEST(RequestModels, FailureTextsOfTheCreateCall)
{
    // Builds the failure for a backend answer and returns only its message. An absent title or
    // message is nullopt, which the cases below keep apart from a text that is present but empty.
    const auto backend = [](std::optional<QString> t, std::optional<QString> m) {
        return RequestSubmissionFailure::fromError(APIError::backendMessage(t, m, 422)).message;
    };
    // The message wins over the title, the title stands in for a missing message, and the fixed
    // sentence is used only when both are absent.
    EXPECT_EQ(backend("T", "M"), QStringLiteral("M"));
    EXPECT_EQ(backend("T", std::nullopt), QStringLiteral("T"));
    EXPECT_EQ(backend(std::nullopt, std::nullopt),
              QStringLiteral("The request couldn't be created."));
    // An empty message is still a message: the optional holds a value, so the result is the empty
    // text and not the title "T".
    EXPECT_EQ(backend("T", QString()), QString());
    EXPECT_EQ(RequestSubmissionFailure::fromError(APIError::unexpected(500)).message,
              QStringLiteral("Something went wrong. Please try again."));
    // A description of nothing but spaces and line breaks counts as no description and gets the
    // general text.
    EXPECT_EQ(RequestSubmissionFailure::fromDescription("  \n ").message,
              QStringLiteral("Something went wrong. Please try again."));
    qv::http::HttpError refused;
    // The trailing space is deliberate: the expected message ends right after "refused", so the
    // description is trimmed before it is joined to the prefix.
    refused.underlyingDescription = QStringLiteral("Connection refused ");
    const auto failure = RequestSubmissionFailure::fromError(refused);
    EXPECT_EQ(failure.message,
              QStringLiteral("URLSessionTask failed with error: Connection refused"));
    EXPECT_EQ(failure.placement, RequestSubmissionFailure::Placement::banner);
    EXPECT_FALSE(failure.title);
    RequestSubmissionFailure titled = failure;
    // An empty title is not the same as no title. The optional now holds a value while
    // failure.title holds none, so the two failures must compare unequal.
    titled.title = QString();
    EXPECT_FALSE(titled == failure);
}

TEST_F(FormStateTest, ValidationAndSubmissionGuard)
{
    EXPECT_EQ(state.screen, RequestScreen::createRequest);
    EXPECT_EQ(state.selectedLibraryID, QStringLiteral("personal-library"));
    EXPECT_TRUE(state.expandedFolderIDs.contains("personal-library-root"));

    state.setRequestName(" \n  ");
    EXPECT_FALSE(state.validate());
    EXPECT_EQ(state.requestNameError(), QStringLiteral("Please enter a request name."));
    // Changing the name is enough to remove the error left by the failed validation; validate()
    // need not run again first.
    state.setRequestName("  Review ");
    EXPECT_FALSE(state.requestNameError());
    const auto draft = state.validate();
    ASSERT_TRUE(draft);
    // Only the draft gets the trimmed name. The state keeps "  Review " as typed, so the text in
    // the field doesn't change under the user.
    EXPECT_EQ(draft->name, QStringLiteral("Review"));
    EXPECT_EQ(state.requestName, QStringLiteral("  Review "));
    EXPECT_FALSE(state.validate()); // a second press while submitting sends nothing
    state.setRequestName("Edited");
    state.selectType(RequestType::files);
    // The successful validate() moved the state to submitting, and neither editing the name nor
    // choosing a type may end that, or a second request could be sent while the first is running.
    EXPECT_EQ(state.submissionState.kind(), RequestSubmissionState::Case::submitting);
    // The failure is set by hand because no request is sent in this test. Opening the chooser must
    // then clear it back to idle.
    state.submissionState = RequestSubmissionState::failure(
        RequestSubmissionFailure::fromError(APIError::unexpected(500)));
    state.openChooseFolder();
    EXPECT_EQ(state.submissionState.kind(), RequestSubmissionState::Case::idle);
    state.reset();
    EXPECT_EQ(state.requestType, RequestType::recording);
    EXPECT_TRUE(state.requestName.isEmpty());
}

TEST_F(FormStateTest, EachFolderIsListedOnceAndLateAnswersAreDropped)
{
    state.openChooseFolder();
    EXPECT_TRUE(state.isLoadingLibraryRoot());
    EXPECT_TRUE(state.visibleRows().isEmpty());
    // Neither reopening the chooser nor selecting the library already shown may ask again while
    // the root listing is in flight.
    state.openChooseFolder();
    state.selectLibrary(state.libraries[0]);
    ASSERT_EQ(folders->calls.size(), 1); // the root, asked once
    EXPECT_EQ(folders->calls[0].parent.kind, RequestDestination::Kind::personalRoot);
    folders->answer(0, QList<RequestFolderItem>{node("a"), node("b")});
    settle();
    EXPECT_FALSE(state.isLoadingLibraryRoot());
    // Three rows are the root, "a" and "b". The root is expanded from the start, so its children
    // show at once, and row 2 is "b" at depth 1.
    ASSERT_EQ(state.visibleRows().size(), 3);
    EXPECT_EQ(state.visibleRows()[2].depth, 1);

    // A listing of "a" in flight: toggling it closed and open asks nothing more.
    state.toggleFolder(*state.folderWithID("a"));
    // With the toggle above this makes open, closed, open. The folder is looked up again each
    // time, so each toggle gets the current node. One listing for "a" after the root's makes two
    // calls in all.
    state.toggleFolder(*state.folderWithID("a"));
    state.toggleFolder(*state.folderWithID("a"));
    ASSERT_EQ(folders->calls.size(), 2);
    EXPECT_EQ(folders->calls[1].parent.code, QStringLiteral("a"));
    folders->answer(1, QList<RequestFolderItem>{}); // no sub-folders: no expand marker
    settle();
    EXPECT_FALSE(state.folderWithID("a")->canExpand);

    // A failure marks the folder; the retry lists it again.
    state.toggleFolder(*state.folderWithID("b"));
    folders->answer(2, WebError(APIError::unexpected(500)));
    settle();
    EXPECT_EQ(state.failedFolderID, QStringLiteral("b"));
    EXPECT_TRUE(state.folderLoadingError);
    state.retryFailedFolder();
    // The retry clears the failure mark as soon as it asks, before any answer. It is the fourth
    // call, after the root, "a" and the first try for "b".
    EXPECT_FALSE(state.failedFolderID);
    ASSERT_EQ(folders->calls.size(), 4);

    // Closing the window drops the answer in flight; the next showing lists again.
    state.reset();
    folders->answer(3, QList<RequestFolderItem>{node("late")});
    settle();
    EXPECT_FALSE(state.folderWithID("late"));
    state.openChooseFolder();
    // The fifth call shows that reset() also forgets the finished root listing; otherwise
    // reopening the chooser would have reused it.
    EXPECT_EQ(folders->calls.size(), 5);
}

TEST_F(FormStateTest, ChoosingADestinationAndCreatingFolders)
{
    state.openChooseFolder();
    folders->answer(0, QList<RequestFolderItem>{node("a"), node("b")});
    settle();
    // Going back discards the highlighted folder; Select takes it.
    state.selectFolder(*state.folderWithID("b"));
    state.cancelChooseFolder();
    // Highlighting changes only pendingDestination. The destination of the request changes in
    // confirmChooseFolder(), so cancelling leaves the personal root in place.
    EXPECT_EQ(state.destination, RequestDestination::personalRoot());
    state.openChooseFolder();
    state.selectFolder(*state.folderWithID("b"));
    state.confirmChooseFolder();
    EXPECT_EQ(state.destination, RequestDestination::folder("b", "b name"));

    // A blank name is refused; Escape keeps the parent highlighted.
    state.openChooseFolder();
    state.selectFolder(*state.folderWithID("a"));
    state.beginNewFolder();
    // The new folder's parent is the folder highlighted when the row opens.
    EXPECT_EQ(state.newFolderParentID, QStringLiteral("a"));
    state.setNewFolderName("   ");
    state.createFolder();
    EXPECT_EQ(state.folderCreationError, QStringLiteral("Please enter a folder name."));
    EXPECT_TRUE(creator.calls->isEmpty());
    state.cancelNewFolder();
    EXPECT_FALSE(state.newFolderParentID);
    EXPECT_EQ(state.pendingDestination, RequestDestination::folder("a", "a name"));

    // "a" was never listed: the new folder comes first and the rest of "a" is listed after it.
    state.beginNewFolder();
    state.setNewFolderName(" New ");
    state.createFolder();
    ASSERT_EQ(creator.calls->size(), 1);
    // The name is sent trimmed, " New " as "New", and the parent is sent as the code of the
    // highlighted folder.
    EXPECT_EQ(creator.calls->at(0).params.itemName, QStringLiteral("New"));
    EXPECT_EQ(creator.calls->at(0).params.id, QStringLiteral("a"));
    EXPECT_TRUE(state.isCreatingFolder);
    creator.calls->at(0).completion(RequestCreatedFolder{"n1", "New"});
    settle();
    EXPECT_FALSE(state.newFolderParentID);
    // A created folder becomes the highlighted one and is marked to be scrolled to, so pressing
    // Select next would take it.
    EXPECT_EQ(state.pendingDestination, RequestDestination::folder("n1", "New"));
    EXPECT_EQ(state.folderToRevealID, QStringLiteral("n1"));
    EXPECT_EQ(state.folderWithID("a")->children.first().id, QStringLiteral("n1"));
    // Only two listings so far, although the chooser was opened three times: the root's was
    // reused, and the second is for "a", whose other children are still unknown.
    ASSERT_EQ(folders->calls.size(), 2);
    EXPECT_EQ(folders->calls[1].parent.code, QStringLiteral("a"));
    // The listing contains "n1" again. It must be merged with the node inserted earlier, giving
    // two children with the new folder still first, not three.
    folders->answer(1, QList<RequestFolderItem>{node("n1"), node("old")});
    settle();
    const auto a = *state.folderWithID("a");
    ASSERT_EQ(a.children.size(), 2);
    EXPECT_EQ(a.children[0].id, QStringLiteral("n1"));
    EXPECT_EQ(a.children[1].id, QStringLiteral("old"));

    // A failure keeps the row open with the error; then an answer for a closed row is dropped.
    state.beginNewFolder();
    state.setNewFolderName("X");
    state.createFolder();
    creator.calls->at(1).completion(WebError(APIError::unexpected(500)));
    settle();
    EXPECT_EQ(state.folderCreationError, APIError::unexpected(500).description());
    EXPECT_EQ(state.newFolderName, QStringLiteral("X"));
    // The typed name survived the failure, so the same row can be submitted again without
    // retyping; this is the third creation call, answered below by index 2.
    state.createFolder();
    // Changing the library closes the new-folder row while its call is running. The answer that
    // follows must neither reveal "gone" nor move the highlight away from the team root.
    state.selectLibrary(state.libraries[1]);
    creator.calls->at(2).completion(RequestCreatedFolder{"gone", "X"});
    settle();
    EXPECT_FALSE(state.folderToRevealID == QStringLiteral("gone"));
    EXPECT_EQ(state.pendingDestination, RequestDestination::teamRoot());
}
