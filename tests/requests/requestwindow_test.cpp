// The request window driven as a user does: the create form, the folder chooser with its tree and
// new-folder row, the create call's outcomes, and what a success leaves behind. The web service is
// faked so each answer arrives exactly when the test gives it.
#include "requests/requestfolderbrowser.h"
#include "requests/requeststyles.h"
#include "requests/requestwindowcontroller.h"
#include "testsupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Unlike an id, a name may hold any text, so the two are given separately. The folder counts as
// expandable until a listing shows that it has no children.
RequestFolderItem folderNode(const QString &code, const QString &name)
{
    return {code, name, RequestDestination::folder(code, name), true, {}};
}

class FakeFolders : public RequestFolderDataSource
{
public:
    // One entry for each listing asked for, in order: first is the parent, second the completion
    // that a test calls to deliver the answer.
    QList<std::pair<RequestDestination, RequestFolderCompletion>> calls;
    void loadFolders(const RequestDestination &parent, RequestFolderCompletion completion) override
    {
        calls.append({parent, std::move(completion)});
    }
};

class RequestWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A known text on the clipboard lets a test tell "nothing was copied" from "something was
        // copied".
        QApplication::clipboard()->setText(QStringLiteral("before"));
        // Each service only records its arguments or returns a fixture value. Nothing is answered
        // here, so every create or listing call stays open until the test calls the stored
        // completion.
        RequestWindowController::Services s;
        s.folderDataSource = folders;
        s.folderCreator = [this](const CreateFolderAPIParams &p, auto completion) {
            madeFolders.append({p, std::move(completion)});
        };
        s.createRequest = [this](const RequestDraft &d, auto completion) {
            drafts.append({d, std::move(completion)});
        };
        s.handleMessage = [this](const QString &name, const QVariant &data) {
            messages.append({name, data});
        };
        // Reads the member at each call, so a test can change or clear the workspace after the
        // controller has been built.
        s.workspacePath = [this] { return workspace; };
        s.openSecure = [this](const QString &address) { opened.append(address); };
        s.celebrate = [this] { ++celebrations; };
        controller = std::make_unique<RequestWindowController>(s);
    }

    // Looks a child up by type and object name, and returns null when the window has no such child
    // at that moment.
    template<typename T>
    T *find(const QString &name) const
    {
        return controller->window()->findChild<T *>(name);
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // its next expectations fail as well.
    void click(QWidget *w)
    {
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        qvtest::spin(10);
    }
    // Clicks a folder's row in one of two places: the disclosure, which expands or collapses it,
    // or the row button, which highlights it. The rectangles are in viewport coordinates, so the
    // click goes to the viewport and not to the list itself.
    void clickRow(const QString &id, bool disclosure)
    {
        RequestFolderList *list = find<RequestFolderList>("requestFolderList");
        const int row = list->rowsModel()->rowOf(id);
        // A negative row means that the id is not among the visible rows, for example because its
        // parent is collapsed.
        ASSERT_GE(row, 0) << id.toStdString();
        const QModelIndex index = list->rowsModel()->index(row);
        const QRect r = disclosure ? list->disclosureRect(index) : list->rowButtonRect(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        qvtest::spin(10);
    }
    int messageCount(const QString &name) const
    {
        int n = 0;
        for (const auto &m : messages)
            n += m.first == name;
        return n;
    }

    std::shared_ptr<FakeFolders> folders = std::make_shared<FakeFolders>();
    QList<std::pair<CreateFolderAPIParams,
                    std::function<void(const RequestFormState::FolderCreatorResult &)>>>
        madeFolders;
    QList<
        std::pair<RequestDraft, std::function<void(const RequestWindowController::CreateResult &)>>>
        drafts;
    QList<std::pair<QString, QVariant>> messages;
    std::optional<QString> workspace = QStringLiteral("/acme");
    QStringList opened;
    int celebrations = 0;
    // Declared last so that it is destroyed first: the service lambdas capture the fixture and
    // write to the members above, which must outlive the controller.
    std::unique_ptr<RequestWindowController> controller;
};

} // namespace

TEST_F(RequestWindowTest, AUserWalksFromTheFormThroughTheFolderChooserToACopiedLink)
{
    controller->show();
    QWidget *window = controller->window();
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(window->width(), 480);
    EXPECT_EQ(messageCount("MSG_CHECK_DOCK_STATE"), 1);
    auto *name = find<QLineEdit>("requestNameField");
    EXPECT_TRUE(qvtest::waitUntil([&] { return name->hasFocus(); }));

    // Return with an empty name: the error under the field; a keystroke removes it.
    QTest::keyClick(name, Qt::Key_Return);
    auto *error = find<QLabel>("requestNameError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Please enter a request name."));
    // An empty name stops at validation, so the create service is not called at all.
    EXPECT_TRUE(drafts.isEmpty());
    QTest::keyClicks(name, QStringLiteral("Review"));
    EXPECT_FALSE(error->isVisible());

    // The files type changes the placeholder and the destination's caption.
    EXPECT_EQ(name->placeholderText(), QStringLiteral("e.g. Bug report, Client testimonial"));
    click(find<QWidget>("requestType-files"));
    EXPECT_EQ(controller->state().requestType, RequestType::files);
    EXPECT_EQ(name->placeholderText(), QStringLiteral("e.g. Brand assets, Event footage"));

    // The chooser: the root loads behind the placeholder, then shows its folders.
    click(find<QWidget>("requestDestination"));
    EXPECT_EQ(controller->state().screen, RequestScreen::chooseFolder);
    auto *browser = find<RequestFolderBrowser>("requestFolderBrowser");
    // The screen value changes with the click, but the browser's visibility is waited for, since
    // the view may follow later.
    ASSERT_TRUE(qvtest::waitUntil([&] { return browser->isVisible(); }));
    EXPECT_EQ(browser->height(), 320);
    EXPECT_EQ(browser->placeholderText(), QStringLiteral("Loading folders\u2026"));
    ASSERT_EQ(folders->calls.size(), 1);
    // Non-Latin letters and quotation marks check that names reach the state and the form
    // unaltered, which the comparison with "b" further down relies on.
    folders->calls[0].second(
        QList<RequestFolderItem>{folderNode("a", "Отчёты"), folderNode("b", "\"Quoted\" clips")});
    ASSERT_TRUE(qvtest::waitUntil([&] { return browser->placeholderText().isEmpty(); }));
    EXPECT_EQ(browser->list()->rowsModel()->rowCount(), 3);

    // Expanding "a" lists it; with no sub-folders its disclosure goes away.
    clickRow("a", true);
    ASSERT_EQ(folders->calls.size(), 2);
    EXPECT_EQ(folders->calls[1].first.code, QStringLiteral("a"));
    folders->calls[1].second(QList<RequestFolderItem>{});
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return !controller->state().folderWithID("a")->canExpand; }));

    // Pick "b", make a folder in it.
    clickRow("b", false);
    EXPECT_EQ(controller->state().pendingDestination,
              RequestDestination::folder("b", "\"Quoted\" clips"));
    click(find<QWidget>("requestNewFolderButton"));
    // The button stays disabled while a new-folder row is open, so a second row can't be started.
    EXPECT_FALSE(find<QWidget>("requestNewFolderButton")->isEnabled());
    QLineEdit *newFolder = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] {
        // Looked up on every poll because the field may not exist until the row is drawn. The
        // pointer is captured by reference and used for typing once the wait has succeeded.
        newFolder = find<QLineEdit>("requestNewFolderField");
        return newFolder && newFolder->isVisible();
    }));
    QTest::keyClicks(newFolder, QStringLiteral("Q3 final"));
    QTest::keyClick(newFolder, Qt::Key_Return);
    ASSERT_EQ(madeFolders.size(), 1);
    EXPECT_EQ(madeFolders[0].first.id, QStringLiteral("b"));
    EXPECT_EQ(madeFolders[0].first.itemName, QStringLiteral("Q3 final"));
    madeFolders[0].second(RequestCreatedFolder{"n1", "Q3 final"});
    // The row closes once the answer is applied. After that the new folder is both highlighted and
    // present among the visible rows.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !controller->state().newFolderParentID; }));
    EXPECT_EQ(controller->state().pendingDestination, RequestDestination::folder("n1", "Q3 final"));
    EXPECT_GE(browser->list()->rowsModel()->rowOf("n1"), 0);
    // The screenshot of the folder chooser in the documentation comes from here.
    if (const QByteArray shot = qgetenv("QV_REQUEST_CHOOSER_SCREENSHOT"); !shot.isEmpty()) {
        // Extra time for the window to finish drawing before it is grabbed. This branch runs only
        // when the variable names a file.
        qvtest::spin(300);
        EXPECT_TRUE(window->grab().save(QString::fromLocal8Bit(shot)));
    }

    // Select takes it back to the form.
    click(find<QWidget>("requestSelectButton"));
    EXPECT_EQ(controller->state().screen, RequestScreen::createRequest);
    EXPECT_EQ(find<QAbstractButton>("requestDestination")->text(), QStringLiteral("Q3 final"));

    // Create: busy while the call runs; a refusal shows in the banner, a retry succeeds.
    auto *create = find<QAbstractButton>("requestCreateButton");
    ASSERT_TRUE(qvtest::waitUntil([&] { return create->isVisible(); }));
    click(create);
    ASSERT_EQ(drafts.size(), 1);
    // The draft joins what was chosen on both screens: the files type and the name from the form,
    // and the folder created in the chooser.
    EXPECT_EQ(
        drafts[0].first,
        (RequestDraft{RequestType::files, "Review", RequestDestination::folder("n1", "Q3 final")}));
    EXPECT_EQ(create->text(), QStringLiteral("Creating Request\u2026"));
    EXPECT_FALSE(create->isEnabled());
    EXPECT_FALSE(name->isEnabled());
    // Closing must stay possible while the name field and the create button are locked, since an
    // answer may take long or never come.
    EXPECT_TRUE(find<QWidget>("requestCloseButton")->isEnabled());
    drafts[0].second(WebError(APIError::backendMessage("Limit", "Too many requests", 422)));
    ASSERT_TRUE(qvtest::waitUntil([&] { return create->isEnabled(); }));
    EXPECT_TRUE(find<QWidget>("requestErrorBanner")->isVisible());
    // The banner shows the backend's message and not its title "Limit", the same preference the
    // form state has.
    EXPECT_EQ(find<QLabel>("requestErrorMessage")->text(), QStringLiteral("Too many requests"));
    EXPECT_EQ(create->text(), QStringLiteral("Copy Request Link"));

    click(create);
    // The refused form kept its contents, so one more click sends a second draft without anything
    // being entered again.
    ASSERT_EQ(drafts.size(), 2);
    drafts[1].second(QStringLiteral("https://site.example/r/abc"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://site.example/r/abc"));
    // Checked before the loop, because a loop that finds no matching message would run none of its
    // expectations and still pass.
    ASSERT_EQ(messageCount("MSG_SHOW_NOTIFICATION"), 1);
    for (const auto &[n, data] : messages) {
        if (n != QLatin1String("MSG_SHOW_NOTIFICATION"))
            continue;
        const QVariantMap map = data.toMap();
        EXPECT_EQ(map.value("title").toString(), QStringLiteral("'Review' copied"));
        EXPECT_EQ(map.value("message").toString(),
                  QStringLiteral("Request link copied to clipboard"));
        EXPECT_EQ(map.value("link").toString(), QStringLiteral("https://site.example/r/abc"));
    }
    // One celebration for two attempts: the refused one doesn't count.
    EXPECT_EQ(celebrations, 1);
    // The next showing starts afresh.
    EXPECT_EQ(controller->state().destination, RequestDestination::personalRoot());
    EXPECT_TRUE(controller->state().requestName.isEmpty());
    EXPECT_EQ(controller->state().submissionState, RequestSubmissionState::idle());
}

TEST_F(RequestWindowTest, ClosingTheWindowDuringTheCallDropsItsAnswer)
{
    controller->show();
    auto *name = find<QLineEdit>("requestNameField");
    QTest::keyClicks(name, QStringLiteral("Late"));
    click(find<QWidget>("requestCreateButton"));
    ASSERT_EQ(drafts.size(), 1);
    // Hides the window while the create call is still unanswered; its completion stays in drafts
    // and is called afterwards.
    click(find<QWidget>("requestCloseButton"));
    EXPECT_FALSE(controller->window()->isVisible());
    drafts[0].second(QStringLiteral("https://site.example/r/late"));
    qvtest::spin(50);
    // The clipboard still holds the text from SetUp, so the late link was dropped and not just
    // left unannounced.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(messageCount("MSG_SHOW_NOTIFICATION"), 0);
    EXPECT_EQ(celebrations, 0);
    controller->show();
    // The same field widget is checked after the second show: the window is reused, so its
    // contents have to be cleared and the button must have left its busy text.
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_EQ(find<QAbstractButton>("requestCreateButton")->text(),
              QStringLiteral("Copy Request Link"));
}

TEST_F(RequestWindowTest, ViewAllRequestsStaysOnTheSite)
{
    const QString site = QStringLiteral("https://site.example");
    // The path may come with or without a leading slash, and an empty one adds no second slash.
    // Characters are percent-encoded as UTF-8, so "ü" becomes %C3%BC, while slashes between
    // segments stay. In "@evil.example/x" the added slash and %40 keep the text out of the host
    // part, so the address remains on site.example.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"/acme", "https://site.example/acme/request"},
        {"acme", "https://site.example/acme/request"},
        {"/team a/ü", "https://site.example/team%20a/%C3%BC/request"},
        {"@evil.example/x", "https://site.example/%40evil.example/x/request"},
        {"/../..", "https://site.example/../../request"},
        {"", "https://site.example/request"},
    };
    for (const auto &[path, expected] : cases)
        EXPECT_EQ(requestsPageAddress(site, path), expected) << path.toStdString();

    qputenv("QUORVELLA_SITE_ORIGIN", site.toUtf8());
    controller->show();
    auto *link = find<QWidget>("requestViewAll");
    // Without a workspace there is no page to open, so the click does nothing and the window stays
    // for another try.
    workspace.reset();
    click(link);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(controller->window()->isVisible());
    workspace = QStringLiteral("/acme");
    click(link);
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://site.example/acme/request")});
    EXPECT_FALSE(controller->window()->isVisible());
    // Environment variables belong to the whole process, so the origin is removed before other
    // tests run.
    qunsetenv("QUORVELLA_SITE_ORIGIN");
}

TEST_F(RequestWindowTest, TheWindowFollowsItsContentHeight)
{
    controller->show();
    QWidget *window = controller->window();
    const int before = window->height();
    const QPoint top = window->pos();
    controller->resizeToContent(QSizeF(300, 412.3));
    // The width stays at 480 whatever the content reports, and the height is rounded up, 412.3 to
    // 413, so the last line isn't cut off.
    EXPECT_EQ(window->size(), QSize(480, 413));
    // A size with no width is ignored as a whole: the height stays 413 and doesn't become 500.
    controller->resizeToContent(QSizeF(0, 500));
    EXPECT_EQ(window->height(), 413);
    // The top left corner stays put through the resizes, so the window grows and shrinks at its
    // lower edge.
    EXPECT_EQ(window->pos(), top);
    // The banner makes the form taller; the window grows with it.
    controller->resizeToContent(QSize(480, before));
    controller->state().submissionState = RequestSubmissionState::failure(
        RequestSubmissionFailure::fromDescription(QStringLiteral("Offline")));
    // The failure was written straight into the state, so the views have to be told about it; the
    // setters were not involved.
    controller->state().notifyChanged();
    EXPECT_TRUE(qvtest::waitUntil([&] { return window->height() > before; }));

    // The screenshot of the form in the documentation comes from here.
    const QByteArray shot = qgetenv("QV_REQUEST_FORM_SCREENSHOT");
    if (!shot.isEmpty()) {
        // Removes the failure set above, so the picture shows the form without its banner.
        controller->state().reset();
        controller->state().setRequestName(QStringLiteral("Client testimonial"));
        qvtest::spin(50);
        EXPECT_TRUE(window->grab().save(QString::fromLocal8Bit(shot)));
    }
}
