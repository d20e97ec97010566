// A file request made the way a user makes one, against the stand-in web service: the main list's
// "Request" tool opens the window through the program's wiring; a folder is picked in the seeded
// tree, a folder is made inside it, the type is chosen and the request created. The service then
// holds exactly what was chosen, the link is on the clipboard, the dispatcher is told, and the
// confetti plays.

#include "app/librarywiring.h"
#include "app/requestswiring.h"
#include "apptest.h"
#include "library/window/mainviewcontroller.h"
#include "requests/requestfolderbrowser.h"
#include "requests/requestwindowcontroller.h"
#include "requeststandin.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

using namespace apptest;

namespace {

class RequestsWiringTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        requests = qvstandin::RequestStandin::install(server);
        tree = qvstandin::RequestStandin::seedFolderTree(server);
        signIn();
        DataHelper::setWorkspaceId(QStringLiteral("ws-7"));
        QVUIManager::configure(components());
        probe = std::make_shared<BusProbe>(QStringList{QStringLiteral("MSG_SHOW_NOTIFICATION"),
                                                       QStringLiteral("MSG_CHECK_DOCK_STATE")});
        QVMessageManager::sharedManager().addMessageListener(probe);
    }
    void TearDown() override
    {
        QVMessageManager::sharedManager().removeMessageListener(
            probe,
            {QStringLiteral("MSG_SHOW_NOTIFICATION"), QStringLiteral("MSG_CHECK_DOCK_STATE")});
        DataHelper::setWorkspaceId(std::nullopt);
        AppTest::TearDown();
    }

    RequestFormState &state() { return RequestWindowController::shared().state(); }
    template<typename T>
    T *find(const QString &name)
    {
        return RequestWindowController::shared().window()->findChild<T *>(name);
    }
    void click(QWidget *w)
    {
        ASSERT_TRUE(w && w->isVisible());
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    // Clicks a folder row (its name, or its disclosure control) once it is listed.
    void clickRow(const QString &id, bool disclosure)
    {
        auto *list = find<RequestFolderList>(QStringLiteral("requestFolderList"));
        ASSERT_TRUE(qvtest::waitUntil([&] { return list->rowsModel()->rowOf(id) >= 0; }, 10000))
            << id.toStdString();
        const QModelIndex index = list->rowsModel()->index(list->rowsModel()->rowOf(id));
        list->scrollTo(index);
        const QRect r = disclosure ? list->disclosureRect(index) : list->rowButtonRect(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    // The id of the first listed folder of the name under the parent.
    QString folderNamed(const QString &name)
    {
        const auto rows = state().visibleRows();
        for (const auto &row : rows) {
            if (row.folder.name == name)
                return row.folder.id;
        }
        return {};
    }

    std::shared_ptr<qvstandin::RequestStandin> requests;
    qvstandin::RequestStandin::Tree tree;
    std::shared_ptr<BusProbe> probe;
};

} // namespace

TEST_F(RequestsWiringTest, ARequestMadeFromTheMenuHoldsExactlyWhatWasChosen)
{
    EXPECT_GT(tree.folders, 300);
    RequestsWiring::install();
    LibraryWiring::install();
    // The list's wiring makes the stored workspace follow the user record, which has none here.
    DataHelper::setWorkspaceId(QStringLiteral("ws-7"));
    MainViewController::mainController()->toolsHandler(QStringLiteral("Request"));
    QWidget *window = RequestWindowController::shared().window();
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->isVisible(); }));
    EXPECT_TRUE(qvtest::waitUntil([&] { return probe->count("MSG_CHECK_DOCK_STATE") >= 1; }));

    auto *name = find<QLineEdit>(QStringLiteral("requestNameField"));
    QTest::keyClicks(name, QStringLiteral("  Brand assets for Q3 "));
    click(find<QWidget>(QStringLiteral("requestType-files")));
    click(find<QWidget>(QStringLiteral("requestDestination")));

    // The seeded names arrive whole: quotes, dots, slashes and other scripts.
    QString reports;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            reports = folderNamed(QStringLiteral("Отчёты"));
            return !reports.isEmpty();
        },
        10000));
    EXPECT_FALSE(folderNamed(QStringLiteral("\"Quoted\" clips")).isEmpty());
    EXPECT_FALSE(folderNamed(QStringLiteral("..")).isEmpty());
    EXPECT_FALSE(folderNamed(QStringLiteral("2024/2025 budget")).isEmpty());
    EXPECT_EQ(state().visibleRows().size(), 1 + 24);

    // Open "Отчёты", pick its first sub-folder and make a folder inside that.
    clickRow(reports, true);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return state().loadedFolderIDs().contains(reports); }, 10000));
    const auto parent = state().folderWithID(reports);
    ASSERT_TRUE(parent && parent->children.size() == 8);
    const RequestFolderItem picked = parent->children.first();
    clickRow(picked.id, false);
    EXPECT_EQ(state().pendingDestination, picked.destination);
    click(find<QWidget>(QStringLiteral("requestNewFolderButton")));
    QLineEdit *field = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] {
        field = find<QLineEdit>(QStringLiteral("requestNewFolderField"));
        return field && field->isVisible();
    }));
    const QString folderName = QStringLiteral("Q3 \"final\" / ../ok");
    QTest::keyClicks(field, folderName);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return state().pendingDestination.kind == RequestDestination::Kind::folder
                && state().pendingDestination.name == folderName;
        },
        10000));
    const QString made = state().pendingDestination.code;
    const auto stored = server.itemWithCode(made);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("name").toString(), folderName);
    EXPECT_EQ(stored->value("parent").toString(), picked.id);
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/items/create"))
                  ->formValue(QStringLiteral("workspace_id")),
              QStringLiteral("ws-7"));

    click(find<QWidget>(QStringLiteral("requestSelectButton")));
    ASSERT_EQ(state().screen, RequestScreen::createRequest);
    auto *create = find<QWidget>(QStringLiteral("requestCreateButton"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return create->isVisible(); }));
    click(create);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window->isVisible(); }, 10000));

    const auto created = requests->createdRequests();
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created[0].name, QStringLiteral("Brand assets for Q3"));
    EXPECT_EQ(created[0].submitType, QStringLiteral("files"));
    EXPECT_EQ(created[0].destination, made);
    EXPECT_EQ(created[0].workspaceID, QStringLiteral("ws-7"));
    EXPECT_EQ(QApplication::clipboard()->text(), created[0].url);
    ASSERT_TRUE(qvtest::waitUntil([&] { return probe->count("MSG_SHOW_NOTIFICATION") == 1; }));
    const QVariantMap notice = probe->named("MSG_SHOW_NOTIFICATION").first()->data().toMap();
    EXPECT_EQ(notice.value("title").toString(), QStringLiteral("'Brand assets for Q3' copied"));
    EXPECT_EQ(notice.value("link").toString(), created[0].url);
    QWidget *confetti = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("requestConfetti") && w->isVisible())
            confetti = w;
    }
    ASSERT_TRUE(confetti);
    // The celebration ends by itself and takes its window with it.
    const QPointer<QWidget> played(confetti);
    EXPECT_TRUE(qvtest::waitUntil([&] { return played.isNull(); }, 10000));
}
