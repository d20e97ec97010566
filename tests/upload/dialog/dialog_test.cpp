/*
 * Tests how the user is asked about a duplicate file name and how clipboard content turns into
 * files. The dialog is driven by clicks on its buttons and answers through a callback with the
 * chosen action and the item. The clipboard manager is driven by messages: a request carries mime
 * data, and the reply on the same bus names the file that now holds the content. That bus is
 * shared by the whole process, so the listeners are removed at the end.
 */
#include "core/messagebus.h"
#include "testsupport.h"
#include "upload/clipboardhelper.h"
#include "upload/clipboardmanager.h"
#include "upload/replaceduplicatecontroller.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using Action = ReplaceDuplicateController::ItemExistsAction;

TEST(ReplaceDuplicateController, ExplanationShortensLongNamesInTheMiddle)
{
    const QString name41 = QStringLiteral("abcdefghijklmnopqrsTUVWXYZ0123456789ABCDE");
    ASSERT_EQ(name41.size(), 41);
    // The limit of 40 includes the ellipsis, which leaves 39 characters: 20 from the start and 19
    // from the end. Of the 41 in this name, "U" and "V" are dropped.
    EXPECT_EQ(ReplaceDuplicateController::truncatedMiddle(name41, 40),
              name41.left(20) + QChar(0x2026) + name41.right(19));
    // A name of exactly the limit comes back unchanged.
    EXPECT_EQ(ReplaceDuplicateController::truncatedMiddle(name41.left(40), 40), name41.left(40));
    EXPECT_EQ(
        ReplaceDuplicateController::explanationText(QStringLiteral("a.png")),
        "The file 'a.png' already exists. Please select an action you would like to perform.");
    EXPECT_EQ(ReplaceDuplicateController::explanationText(std::nullopt),
              "File already exists. Please select an action you would like to perform.");
}

TEST(ReplaceDuplicateController, EachButtonHandsItsAnswerWithTheItem)
{
    ReplaceDuplicateController dialog;
    std::vector<std::pair<Action, QVListItemPtr>> calls;
    dialog.setDidSelect([&](Action a, const QVListItemPtr &i) { calls.emplace_back(a, i); });

    // No item: nothing happens and the dialog stays open.
    dialog.setFileName(QStringLiteral("first.png"));
    dialog.show();
    // There is no item yet to hand over with the answer, so the click must neither call back nor
    // close the dialog.
    QTest::mouseClick(dialog.replaceBtn(), Qt::LeftButton);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.infoLabel()->text().contains("first.png"));

    const struct
    {
        QPushButton *button;
        Action action;
    } cases[] = {{dialog.duplicateBtn(), Action::duplicate},
                 {dialog.replaceBtn(), Action::replace},
                 {dialog.cancelBtn(), Action::cancel}};
    // Numbers the file names and also gives the expected number of calls: after the click in round
    // n there must be exactly n + 1, so a button that answers twice fails.
    int n = 0;
    for (const auto &c : cases) {
        auto item = QVListItem::create();
        // The same dialog serves all three rounds, each with a new item, so an item kept from the
        // round before would show in the comparison below.
        dialog.setItem(item);
        dialog.setFileName(QStringLiteral("name%1.png").arg(n));
        dialog.show();
        EXPECT_TRUE(dialog.infoLabel()->text().contains(QStringLiteral("name%1.png").arg(n)));
        QTest::mouseClick(c.button, Qt::LeftButton);
        // Has to stop the test on failure, since back() on an empty vector is undefined.
        ASSERT_EQ(calls.size(), size_t(n + 1));
        EXPECT_EQ(calls.back().first, c.action);
        EXPECT_EQ(calls.back().second, item);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.fileName(), QStringLiteral("name%1.png").arg(n)); // not cleared
        ++n;
    }
}

// Keeps the data of each message it gets. Both the receiver and count() take the lock, so a
// message may be delivered on another thread while the test polls.
class FilesReceived : public QVMessageListener
{
public:
    void receiveMessage(const QVMessagePtr &m) override
    {
        std::lock_guard lock(mutex);
        data.append(m->data().toMap());
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(data.size());
    }
    std::mutex mutex;
    QList<QVariantMap> data;
};

TEST(ClipboardManager, ClipboardContentBecomesFiles)
{
    auto received = std::make_shared<FilesReceived>();
    received->setListenTo({ClipboardManager::filesReceivedMessage});
    auto &bus = QVMessageManager::sharedManager();
    bus.addMessageListener(received);
    auto manager = std::make_shared<ClipboardManager>();
    bus.addMessageListener(manager);

    // Text and nothing as data, or another name: nothing posted.
    bus.send(ClipboardManager::uploadFromClipboardMessage, QStringLiteral("text"));
    bus.send(ClipboardManager::uploadFromClipboardMessage);
    // Handed to the manager directly, past the bus, so that its own check of the message name is
    // tested. The data is of the right type, leaving the name as the only reason to ignore it.
    manager->receiveMessage(makeMessage(QStringLiteral("MSG_OTHER"),
                                        QVariant::fromValue(ClipboardHelper::generalPasteboard())));

    // An image on the system clipboard, then a text and a web address, uploaded twice.
    QImage image(8, 6, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(image);
    bus.send(ClipboardManager::uploadFromClipboardMessage,
             QVariant::fromValue(ClipboardHelper::generalPasteboard()));
    // The image's reply has to be in before the next requests go out; that makes entry 0 the image
    // and entries 1 and 2 the texts.
    ASSERT_TRUE(qvtest::waitUntil([&] { return received->count() == 1; }));

    auto mime = std::make_shared<QMimeData>();
    mime->setText(QStringLiteral("hello"));
    // The data offers both a text and an address, and the text is what must end up in the file.
    mime->setUrls({QUrl(QStringLiteral("https://example.invalid/home/u/.ssh/id_rsa"))});
    bus.send(ClipboardManager::uploadFromClipboardMessage, QVariant::fromValue(mime));
    bus.send(ClipboardManager::uploadFromClipboardMessage, QVariant::fromValue(mime));
    ASSERT_TRUE(qvtest::waitUntil([&] { return received->count() == 3; }));
    // A surplus reply could come just after the third, so the count is checked again after a
    // pause.
    qvtest::spin(50);
    EXPECT_EQ(received->count(), 3);

    const QStringList imageFiles = received->data[0].value("files").toStringList();
    ASSERT_EQ(imageFiles.size(), 1);
    // Reading the file back proves that it is a real image; one that cannot be decoded would have
    // an empty size.
    EXPECT_EQ(QImage(imageFiles[0]).size(), QSize(8, 6));
    QStringList textFiles;
    for (int i = 1; i < 3; ++i) {
        const QStringList files = received->data[i].value("files").toStringList();
        ASSERT_EQ(files.size(), 1);
        QFile f(files[0]);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "hello"); // the web address never names a local file
        textFiles.append(files[0]);
        EXPECT_TRUE(received->data[i].contains("uploadaction"));
    }
    EXPECT_NE(textFiles[0], textFiles[1]); // two requests in one second keep both files
    bus.removeMessageListener(received, {ClipboardManager::filesReceivedMessage});
    bus.removeMessageListener(manager, {ClipboardManager::uploadFromClipboardMessage});
}

} // namespace
