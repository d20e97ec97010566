// The upload rows and the one-at-a-time upload queue, with a fake road.
#include "library/window/mainviewcontroller.h"
#include "library/window/rowviews.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Drives the window's upload list with in-memory items, so that queue decisions can be read from
// plain counters instead of real transfers. A queue test adds shared items, lets the window call
// handOver, pause or cancel on them, then compares the counters with the rows still listed.
// FakeItem serves both directions: public fields steer what the window sees, and counters record
// what the window asked for. State changes pass through setStateV so that the row over the item is
// notified. The row tests leave the window out and build UploadRowModel directly, to check titles,
// names and changes made on another thread.
class FakeItem : public UploadRowItem
{
public:
    FakeItem(QString code, qint64 type = 1, bool newer = false)
        : m_code(std::move(code))
        , m_type(type)
        , m_newer(newer)
    { }
    bool isNewerRoad() const override { return m_newer; }
    QString code() const override { return m_code; }
    QString name() const override { return QStringLiteral("file-") + m_code; }
    std::optional<QString> fileExtension() const override { return QStringLiteral("png"); }
    bool isFolder() const override { return false; }
    QString parent() const override { return parent_; }
    qint64 uploadType() const override { return m_type; }
    int stateV() const override { return state; }
    // Stores first and notifies second, so whoever reacts to the change reads the new state. A
    // test that wrote the field directly would skip the notification.
    void setStateV(int s) override
    {
        state = s;
        notifyChanged();
    }
    bool isRecording() const override { return recording; }
    // Failure follows from the state and is no flag of its own: setting 32 is enough to turn an
    // item into a failed one.
    bool didFail() const override { return state == 32; }
    std::optional<QVariantMap> dictionaryV() const override { return dictionary; }
    QString shareURL() const override { return QStringLiteral("http://127.0.0.1:1/v/") + m_code; }
    int progress() const override { return 0; }
    int filesCount() const override { return 1; }
    int currentFile() const override { return 1; }
    // These tests name an item by its code.
    bool holds(const QVariant &item) const override { return item.toString() == m_code; }
    // Counts and nothing else. The state of 2 that an item has after its start was therefore set
    // from outside through setStateV, and a count of 1 rules out a second start.
    void handOver() override { ++handedOver; }
    bool isReplaced() override { return replaced; }
    void cancel() override { ++cancelled; }
    void pause() override { ++paused; }

    // Items begin queued: a row made over an untouched item reports isQueued.
    int state = 16;
    bool recording = false;
    bool replaced = false;
    int handedOver = 0;
    int cancelled = 0;
    int paused = 0;
    QString parent_ = QStringLiteral("root");
    std::optional<QVariantMap> dictionary;

private:
    QString m_code;
    qint64 m_type;
    bool m_newer;
};

} // namespace

TEST(UploadQueueTest, OnlyTheOldestQueuedRowStartsAndOrdinaryUploadsHoldTheQueue)
{
    MainViewController window;
    auto a = std::make_shared<FakeItem>(QStringLiteral("A"));
    auto b = std::make_shared<FakeItem>(QStringLiteral("B"));
    auto c = std::make_shared<FakeItem>(QStringLiteral("C"));
    // The order of these calls is the order of the queue. A starts without a wait for the event
    // loop, and B and C stay at 0 behind it.
    window.addUploadRow(a);
    window.addUploadRow(b);
    window.addUploadRow(c);
    EXPECT_EQ(a->handedOver, 1);
    EXPECT_EQ(a->state, 2);
    EXPECT_EQ(b->handedOver, 0);
    EXPECT_EQ(c->handedOver, 0);
    // Newest at the top, above nothing else on Personal.
    ASSERT_EQ(window.items().size(), 3);
    EXPECT_EQ(window.items().first().upload->code(), QStringLiteral("C"));

    // A failed row does not hold the queue: the next oldest (B) starts.
    window.uploadRow(QStringLiteral("A"))->model()->setStateV(32);
    qvtest::spin(20);
    window.startNextUpload();
    EXPECT_EQ(b->handedOver, 1);
    EXPECT_EQ(c->handedOver, 0);

    // When B completes, C starts.
    b->dictionary = QVariantMap{{"code", "B"}, {"name", "file-B"}, {"modified_date", 1.0}};
    window.uploaded(b);
    EXPECT_EQ(c->handedOver, 1);
    EXPECT_FALSE(window.uploadRow(QStringLiteral("B")));
    ASSERT_FALSE(window.list(Dashboard::personal).items().isEmpty());
    EXPECT_EQ(window.list(Dashboard::personal).items().first()->code(), QStringLiteral("B"));
}

TEST(UploadQueueTest, StreamedRecordingsNeverHoldTheQueue)
{
    MainViewController window;
    auto stream = std::make_shared<FakeItem>(QStringLiteral("S"), 56, true);
    stream->recording = true;
    window.addUploadRow(stream);
    EXPECT_EQ(stream->handedOver, 1);
    auto ordinary = std::make_shared<FakeItem>(QStringLiteral("O"));
    // The recording was handed over and has not finished. If it counted as the running upload,
    // this item would wait behind it and stay at 0, as B did behind A in the test above.
    window.addUploadRow(ordinary);
    EXPECT_EQ(ordinary->handedOver, 1);
}

TEST(UploadQueueTest, CancelFailAndReset)
{
    MainViewController window;
    auto a = std::make_shared<FakeItem>(QStringLiteral("A"), 1, true);
    auto b = std::make_shared<FakeItem>(QStringLiteral("B"), 1, true);
    window.addUploadRow(a);
    window.addUploadRow(b);
    // A newer-road failure keeps the row, failed, and starts the next one.
    window.failUpload(QStringLiteral("A"));
    EXPECT_EQ(a->state, 32);
    EXPECT_EQ(a->paused, 1);
    EXPECT_EQ(b->handedOver, 1);
    EXPECT_EQ(window.uploadRow(QStringLiteral("A"))->state(), UploadState::failed);

    window.cancelUpload(QStringLiteral("B"));
    EXPECT_EQ(b->cancelled, 1);
    EXPECT_FALSE(window.uploadRow(QStringLiteral("B")));

    window.reset();
    // Only A is left to cancel here. Its failure paused it and kept its row, so its count goes
    // from 0 to 1 now, while B lost its row to cancelUpload.
    EXPECT_EQ(a->cancelled, 1);
    EXPECT_TRUE(window.uploadItems().isEmpty());
    EXPECT_TRUE(window.items().isEmpty());
}

TEST(UploadQueueTest, RowsFromTheBusThreadAreAddedOnTheGuiThread)
{
    MainViewController window;
    auto a = std::make_shared<FakeItem>(QStringLiteral("A"));
    std::thread worker([&] { window.addUploadRow(a); });
    // Joining before the event loop runs again shows that addUploadRow returns without waiting for
    // the GUI thread; a blocking hand-over would hang here. The row itself appears later, hence
    // the wait below.
    worker.join();
    ASSERT_TRUE(qvtest::waitUntil([&] { return a->handedOver == 1; }));
    EXPECT_EQ(window.uploadItems().size(), 1);
}

TEST(UploadRowTest, StatesAndButtons)
{
    EXPECT_EQ(uploadStateFromText(QStringLiteral("QUEUED")), UploadState::queued);
    // Text and state do not convert both ways for a failure: the state gives this sentence, but
    // the sentence gives no state.
    EXPECT_FALSE(uploadStateFromText(QStringLiteral("Upload failed. Please try again.")));
    EXPECT_EQ(uploadStateText(UploadState::failed),
              QStringLiteral("Upload failed. Please try again."));

    auto item = std::make_shared<FakeItem>(QStringLiteral("Q"));
    auto row = UploadRowModel::create(item);
    EXPECT_TRUE(row->isQueued());
    EXPECT_EQ(row->status(), QStringLiteral("Queued"));
    const QRect rect(0, 0, 400, 68);
    // Lists the buttons in order, by title where they have one and otherwise by tag, so "0" stands
    // for cancel and "12" for retry.
    auto titles = [&](bool hovered) {
        QStringList out;
        for (const auto &b : RowLayout::buttons(MainRow::uploadRow(row), rect, hovered))
            out << (b.title.isEmpty() ? QString::number(b.tag) : b.title);
        return out;
    };
    EXPECT_TRUE(titles(false).isEmpty());
    EXPECT_EQ(titles(true), QStringList{QStringLiteral("0")}); // queued: only cancel
    item->setStateV(2);
    qvtest::spin(20);
    EXPECT_EQ(titles(true), (QStringList{"Copy Link", "Share", "0"}));
    item->setStateV(32);
    qvtest::spin(20);
    EXPECT_EQ(titles(true), (QStringList{"12", "0"})); // retry and cancel
}

TEST(UploadRowTest, AnUploadingFileShowsItsNameWithItsExtensionOnce)
{
    // An item under upload named as the file it sends.
    class NamedItem : public FakeItem
    {
    public:
        NamedItem(QString name, std::optional<QString> ext)
            : FakeItem(QStringLiteral("N"))
            , m_name(std::move(name))
            , m_ext(std::move(ext))
        { }
        QString name() const override { return m_name; }
        std::optional<QString> fileExtension() const override { return m_ext; }

    private:
        QString m_name;
        std::optional<QString> m_ext;
    };
    // The extension is added unless the name already ends in a dot and that extension, whatever
    // the case: photo.PNG with png stays as it is. The dot matters, since a file named just bin
    // still becomes bin.bin.
    const struct
    {
        const char *name;
        std::optional<QString> ext;
        const char *shown;
    } cases[] = {
        {"big.bin", QStringLiteral("bin"), "big.bin"},
        {"photo.PNG", QStringLiteral("png"), "photo.PNG"},
        {"archive.tar.gz", QStringLiteral("gz"), "archive.tar.gz"},
        {"Take", QStringLiteral("mp4"), "Take.mp4"},
        {"bin", QStringLiteral("bin"), "bin.bin"},
        {"README", std::nullopt, "README"},
        {"README", QString(), "README"},
    };
    for (const auto &c : cases) {
        auto item = std::make_shared<NamedItem>(QString::fromLatin1(c.name), c.ext);
        auto row = UploadRowModel::create(item);
        EXPECT_EQ(row->nameWithExt(), QString::fromLatin1(c.shown)) << c.name;
        // A change of the upload keeps the name as it was.
        item->setStateV(2);
        qvtest::spin(20);
        EXPECT_EQ(row->nameWithExt(), QString::fromLatin1(c.shown)) << c.name << " once done";
    }
}

TEST(UploadRowTest, AnItemChangingOnItsManagersThreadWhileRowsComeAndGo)
{
    // The older road's manager changes the item on its own thread while the list makes and drops
    // rows of it on the main thread.
    const auto listItem = QVListItem::create();
    const auto item = std::make_shared<QVListItemUploadRowItem>(listItem);
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread manager([&] {
        // Changes the progress without pause, cycling through 0 to 99, until the main thread sets
        // stop. The counter tells the main thread that changes have really begun before it starts
        // making rows.
        for (int i = 0; !stop; ++i) {
            listItem->setProgress(i % 100);
            ++changes;
        }
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return changes.load() > 0; }));
    for (int i = 0; i < 2000; ++i) {
        // Each row dies at the end of its pass while the item lives on, so rows attach and detach
        // 2000 times in the middle of changes.
        auto row = UploadRowModel::create(item);
        EXPECT_EQ(row->nameWithExt(), listItem->name());
    }
    stop = true;
    manager.join();
    // Gives notifications still queued from the manager's thread a chance to arrive now that their
    // rows are gone.
    qvtest::spin(20);
}
