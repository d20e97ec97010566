// Scrolling capture as the user runs it, under Xvfb: the program's own start-up receives the
// scrolling capture command, the user drags the area over a page of our own that scrolls on the
// wheel (qv_scrollpage), starts, scrolls by hand or lets automatic scrolling run, and the
// stitched page reaches the editor's seam. The stitched picture must equal the page's pixels.
// With a damaged module beside the program, the start says what is off, and a scrolling capture
// that could not stitch is not offered.

#include "app/appdelegate.h"
#include "app/programwiring.h"
#include "capture/screenshotmanager.h"
#include "core/messagebus.h"
#include "platform/foundation/userdefaults.h"
#include "platform/input/globalhotkeys.h"
#include "platform/loader/loadablemodule.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/toastpanel.h"
#include "platform/screen/screeninfo.h"
#include "privatebus.h"
#include "programstart.h"
#include "scrollpage.h"
#include "testsupport.h"
#include "xdesktop.h"
#include "xtestinput.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace {

const QRect pageArea(300, 200, 500, 320);

class EditorDouble : public AnnotationPort
{
public:
    void closeWindow() override { }
    void preloadWindow() override { }
    void annotate(const QVariant &) override { }
    void annotateWithData(const QVariantMap &) override { }
    void annotate(const QVariant &image, const QString &path, double) override
    {
        std::lock_guard lock(mutex);
        images.append(image.value<QImage>());
        paths.append(path);
    }
    void save() override { }
    void copyToClipboard() override { }
    void upload() override { }
    int count()
    {
        std::lock_guard lock(mutex);
        return int(images.size());
    }
    QImage first()
    {
        std::lock_guard lock(mutex);
        return images.value(0);
    }

    std::mutex mutex;
    QList<QImage> images;
    QStringList paths;
};

class NotificationProbe : public QVMessageListener
{
public:
    NotificationProbe() { setListenTo({QStringLiteral("MSG_SHOW_NOTIFICATION")}); }
    void receiveMessage(const QVMessagePtr &m) override
    {
        std::lock_guard lock(mutex);
        titles << m->data().toMap().value(QStringLiteral("title")).toString();
    }
    QStringList all()
    {
        std::lock_guard lock(mutex);
        return titles;
    }

private:
    std::mutex mutex;
    QStringList titles;
};

// The page program: shows the page in `pageArea` and says where it has scrolled to.
class PageProgram
{
public:
    // `header`, `footer`: the page's top and bottom rows stay fixed while the rest scrolls.
    PageProgram(const QImage &page, const QList<int> &steps, int header = 0, int footer = 0)
    {
        const QString file = qvtest::testHome() + QStringLiteral("/page.png");
        page.save(file);
        QStringList stepText;
        for (int s : steps)
            stepText << QString::number(s);
        process.setProgram(QStringLiteral(QV_SCROLLPAGE));
        process.setArguments({file, QString::number(pageArea.x()), QString::number(pageArea.y()),
                              QString::number(pageArea.width()), QString::number(pageArea.height()),
                              stepText.join(','), QString::number(header),
                              QString::number(footer)});
        process.start();
    }
    ~PageProgram()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    // The last position the page reported, or -1.
    int offset()
    {
        buffer += process.readAllStandardOutput();
        const int at = buffer.lastIndexOf("offset ");
        if (at < 0)
            return -1;
        const int end = buffer.indexOf('\n', at);
        return end < 0 ? -1 : buffer.mid(at + 7, end - at - 7).toInt();
    }
    // The page's window on the screen, or none.
    xcb_window_t window() const
    {
        for (const xcb_window_t w : qvtest::windowsOfProcess(uint32_t(process.processId())))
            if (qvtest::isViewable(w) && qvtest::windowTitle(w) == QLatin1String("Scrolling page"))
                return w;
        return XCB_WINDOW_NONE;
    }
    QProcess process;
    QByteArray buffer;
};

// Rows of the stitched picture that differ from the page's rows from the top.
int differingRows(const QImage &stitched, const QImage &page)
{
    const QImage a = stitched.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    QStringList rows;
    for (int y = 0; y < a.height(); ++y) {
        if (y >= page.height() || a.width() != page.width()
            || std::memcmp(a.constScanLine(y), page.constScanLine(y), size_t(a.width()) * 4) != 0) {
            ++differing;
            rows << QString::number(y);
        }
    }
    if (differing)
        std::printf("differing rows: %s\n", qPrintable(rows.join(QLatin1Char(' '))));
    return differing;
}

class ScrollingCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (bus.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        qvtest::prepareProgramStart("http://127.0.0.1:1");
        AppDelegate::Options options = qvtest::programOptions();
        options.components.makeAnnotationManager = [this] { return editor; };
        delegate = qvtest::startProgram(options);
        QVMessageManager::sharedManager().addMessageListener(probe);
    }
    void TearDown() override
    {
        QVMessageManager::sharedManager().removeMessageListener(
            probe, {QStringLiteral("MSG_SHOW_NOTIFICATION")});
        delegate.reset();
    }

    ScreenshotManager &manager() { return ScreenshotManager::shared(); }
    ScrollingScreenshotWindow *window()
    {
        const auto &list = manager().scrollingWindows();
        return list.isEmpty() ? nullptr : list.first().data();
    }
    void send(const char *name)
    {
        QVMessageManager::sharedManager().send(QString::fromLatin1(name));
    }

    // The command, the drag over the page and Start: the recorder has its first frame.
    void openSelectAndStart(PageProgram &page)
    {
        ASSERT_TRUE(qvtest::waitUntil([&] { return page.offset() == 0; }, 15000));
        qvtest::spin(200);
        send("MSG_SCROLLING_SCREENSHOT");
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                return window() && window()->overlay()->windowHandle()
                    && window()->overlay()->windowHandle()->isExposed();
            },
            15000));
        qvtest::spin(200);
        input.drag(pageArea.topLeft(),
                   pageArea.topLeft() + QPoint(pageArea.width(), pageArea.height()));
        ASSERT_TRUE(qvtest::waitUntil(
            [&] { return window()->overlay()->recordingRect == QRectF(pageArea); }));
        send("MSG_RECORD_START_STOP");
        waitUntilRecording();
    }

    // After a start: the recorder holds its first frame and the page takes the user's scrolling.
    // Until then the overlay keeps the pointer (and the wheel) off the page by design.
    void waitUntilRecording()
    {
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                const auto recorder = manager().scrollingRecorder();
                return recorder && recorder->scrollingCapture()
                    && recorder->scrollingCapture()->registeredFrames() >= 1;
            },
            15000));
        ASSERT_TRUE(qvtest::waitUntil([&] {
            return window()->controls()->state() == ScrollingScreenshotControls::State::recording;
        }));
        EXPECT_TRUE(window()->overlay()->isLocked());
        EXPECT_FALSE(window()->overlay()->canDrag);
        // The overlay's input pass-through is a request on the program's own display
        // connection; it must have reached the display before the test's wheel does.
        QGuiApplication::sync();
    }

    // One wheel notch over the page, then two samples after the page shows its new place.
    void scrollOnce(PageProgram &page)
    {
        const int before = page.offset();
        input.move(pageArea.center());
        input.wheel(-1);
        ASSERT_TRUE(qvtest::waitUntil([&] { return page.offset() != before; }, 10000));
        const auto recorder = manager().scrollingRecorder();
        ASSERT_TRUE(recorder);
        const int64_t samples = recorder->sampleCount();
        ASSERT_TRUE(
            qvtest::waitUntil([&] { return recorder->sampleCount() >= samples + 2; }, 10000));
    }

    void clickConfirmation(const QString &title)
    {
        QAbstractButton *button = nullptr;
        ASSERT_TRUE(qvtest::waitUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                if (!box || !box->isVisible())
                    continue;
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == title)
                        button = b;
            }
            return button != nullptr;
        }));
        button->click();
    }

    bool idle()
    {
        return manager().scrollingWindows().isEmpty() && !manager().scrollingRecorder()
            && !delegate->uiManager()->isCaptureInProgress();
    }

    qvtest::PrivateBus bus;
    qvtest::XTestInput input;
    std::unique_ptr<AppDelegate> delegate;
    std::shared_ptr<EditorDouble> editor = std::make_shared<EditorDouble>();
    std::shared_ptr<NotificationProbe> probe = std::make_shared<NotificationProbe>();
};

} // namespace

TEST_F(ScrollingCaptureTest, ScrollingByHandSlowFastAndUnevenStitchesThePage)
{
    const struct
    {
        const char *name;
        QList<int> steps;
        int pageHeight;
    } runs[] = {
        {"slow", {14}, 520},
        {"fast", {150}, 1220},
        {"uneven", {9, 70, 23, 130, 4, 55, 101}, 1000},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.name);
        const QImage page = qvtest::makeScrollingPage(pageArea.width(), run.pageHeight);
        PageProgram program(page, run.steps);
        const int before = editor->count();
        openSelectAndStart(program);
        if (HasFatalFailure())
            return;
        const int end = run.pageHeight - pageArea.height();
        while (program.offset() < end) {
            scrollOnce(program);
            if (HasFatalFailure())
                return;
        }
        // Start/stop again finishes the capture.
        send("MSG_RECORD_START_STOP");
        ASSERT_TRUE(qvtest::waitUntil([&] { return editor->count() > before; }, 30000));
        const QImage stitched = editor->images.value(before);
        EXPECT_EQ(stitched.height(), run.pageHeight);
        EXPECT_LE(differingRows(stitched, page), 4);
        EXPECT_TRUE(editor->paths.value(before).endsWith(QLatin1String(".png")));
        EXPECT_TRUE(probe->all().contains(QStringLiteral("Processing screenshot")));
        ASSERT_TRUE(qvtest::waitUntil([&] { return idle(); }));
    }
}

TEST_F(ScrollingCaptureTest, UnderACompositorTheOverlayIsTranslucentAndTheStitchStillMatches)
{
    QProcess compositor;
    compositor.setProgram(QStringLiteral("xcompmgr"));
    compositor.start();
    if (!compositor.waitForStarted(5000))
        GTEST_SKIP() << "no xcompmgr";
    ASSERT_TRUE(qvtest::waitUntil([] { return qv::compositorRunning(); }, 10000));
    {
        const QImage page = qvtest::makeScrollingPage(pageArea.width(), 700);
        PageProgram program(page, {33, 80, 12, 61});
        openSelectAndStart(program);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(window()->overlay()->translucent());
        while (program.offset() < 700 - pageArea.height()) {
            scrollOnce(program);
            if (HasFatalFailure())
                return;
        }
        send("MSG_RECORD_START_STOP");
        ASSERT_TRUE(qvtest::waitUntil([&] { return editor->count() == 1; }, 30000));
        const QImage stitched = editor->first();
        EXPECT_EQ(stitched.height(), 700);
        EXPECT_LE(differingRows(stitched, page), 4);
        EXPECT_TRUE(qvtest::waitUntil([&] { return idle(); }));
    }
    compositor.kill();
    compositor.waitForFinished(5000);
}

TEST_F(ScrollingCaptureTest, AutomaticScrollingStopsByItselfAtTheEndOfThePage)
{
    const QImage page = qvtest::makeScrollingPage(pageArea.width(), 1100);
    PageProgram program(page, {40});
    openSelectAndStart(program);
    if (HasFatalFailure())
        return;
    // Automatic scrolling turned on while the pointer already rests over the area: it starts
    // at once, without waiting for the pointer to leave and come back.
    input.move(pageArea.center());
    qvtest::spin(300);
    window()->controls()->autoScrollButton()->click();
    EXPECT_TRUE(window()->overlay()->isAutoScrolling);
    ASSERT_TRUE(qvtest::waitUntil([&] { return editor->count() == 1; }, 90000));
    EXPECT_EQ(program.offset(), 1100 - pageArea.height());
    const QImage stitched = editor->first();
    EXPECT_EQ(stitched.height(), 1100);
    EXPECT_LE(differingRows(stitched, page), 4);
    EXPECT_TRUE(qvtest::waitUntil([&] { return idle(); }));
}

TEST_F(ScrollingCaptureTest, AutomaticScrollingTakesEachPageOnceAndEndsByItself)
{
    // Pages as users meet them. A text editor's lines, alike in look, 50 pixels a notch: an
    // offset some lines off can match nearly as well as the true one, and taken, its rows come
    // twice. Lines that look all the same: no offset can be told from the next, and no rows
    // may be added for a guess. A fixed header above what scrolls; a fixed footer beneath it (a
    // chat's input bar), which the page ends with once, and both. A last step shorter than the
    // others. A page that cannot scroll at all. Each ends by itself once it stops moving.
    const QImage blocks = qvtest::makeScrollingPage(pageArea.width(), 900);
    const struct
    {
        const char *name;
        QImage page;
        QList<int> steps;
        int header;
        int footer;
        bool wholePage; // false: no rows can be placed, only none may be wrong or extra
    } runs[] = {
        {"text lines alike", qvtest::makeTextLinesPage(pageArea.width(), 90), {50}, 0, 0, true},
        {"lines all the same",
         qvtest::makeTextLinesPage(pageArea.width(), 40, true),
         {50},
         0,
         0,
         false},
        {"fixed header", qvtest::withHeader(blocks, 36), {40}, 36, 0, true},
        {"fixed footer", qvtest::withFooter(blocks, 44), {40}, 0, 44, true},
        {"fixed header and footer",
         qvtest::withFooter(qvtest::withHeader(blocks, 36), 44),
         {70},
         36,
         44,
         true},
        {"short last step",
         qvtest::makeScrollingPage(pageArea.width(), pageArea.height() + 317),
         {60},
         0,
         0,
         true},
        {"no movement",
         qvtest::makeScrollingPage(pageArea.width(), pageArea.height()),
         {40},
         0,
         0,
         true},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.name);
        PageProgram program(run.page, run.steps, run.header, run.footer);
        const int before = editor->count();
        openSelectAndStart(program);
        if (HasFatalFailure())
            return;
        // Automatic scrolling turned on a moment after the start, with the pointer over the page.
        input.move(pageArea.center());
        qvtest::spin(1500);
        window()->controls()->autoScrollButton()->click();
        ASSERT_TRUE(qvtest::waitUntil([&] { return editor->count() > before; }, 90000));
        EXPECT_EQ(program.offset(), run.page.height() - pageArea.height());
        const QImage stitched = editor->images.value(before);
        if (run.wholePage) {
            EXPECT_EQ(stitched.height(), run.page.height());
        } else {
            EXPECT_LE(stitched.height(), run.page.height());
        }
        EXPECT_LE(differingRows(stitched, run.page), 4);
        ASSERT_TRUE(qvtest::waitUntil([&] { return idle(); }));
    }
}

TEST_F(ScrollingCaptureTest, RestartKeepsTheWindowAndDiscardEndsWithNothing)
{
    const QImage page = qvtest::makeScrollingPage(pageArea.width(), 900);
    PageProgram program(page, {60});
    openSelectAndStart(program);
    if (HasFatalFailure())
        return;
    scrollOnce(program);
    // Restart asks first, then the recording stops and the selection can be edited again.
    window()->controls()->restartButton()->click();
    clickConfirmation(QStringLiteral("Restart"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !manager().scrollingRecorder(); }));
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->controls()->state(), ScrollingScreenshotControls::State::ready);
    EXPECT_TRUE(window()->overlay()->canDrag);

    // A second start makes a new recorder; the discard command asks and throws it away.
    send("MSG_RECORD_START_STOP");
    waitUntilRecording();
    if (HasFatalFailure())
        return;
    scrollOnce(program);
    send("MSG_RECORD_DISCARD");
    clickConfirmation(QStringLiteral("Discard"));
    EXPECT_TRUE(qvtest::waitUntil([&] { return idle(); }, 15000));
    qvtest::spin(300);
    EXPECT_EQ(editor->count(), 0);
}

TEST_F(ScrollingCaptureTest, EscapeWhileCapturingAsksAsDiscardDoes)
{
    const QImage page = qvtest::makeScrollingPage(pageArea.width(), 1200);
    PageProgram program(page, {60});
    openSelectAndStart(program);
    if (HasFatalFailure())
        return;
    scrollOnce(program);
    // The question the bar's Discard asks, open while the capture waits paused.
    const auto question = [] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->isVisible() && box->text() == QStringLiteral("Discard screenshot?"))
                return box;
        }
        return static_cast<QMessageBox *>(nullptr);
    };
    // The live preview is on the screen beside the page, above every managed window.
    QWidget *preview = window()->overlay()->previewView();
    ASSERT_TRUE(preview);
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::isViewable(preview->winId()); }));
    // While the screenshot is taken the capture holds Escape on the whole display, whichever
    // window has the keyboard; while its question is open it lets the box have it.
    EXPECT_FALSE(input.keyIsFree(0xff1b));

    // Escape pressed on the display while the pointer's scrolling goes through to the page.
    input.key(0xff1b);
    ASSERT_TRUE(qvtest::waitUntil([&] { return question() != nullptr; }, 10000));
    EXPECT_TRUE(input.keyIsFree(0xff1b));
    EXPECT_EQ(question()->informativeText(),
              QStringLiteral("Do you want to discard your scrolling screenshot?"));
    EXPECT_TRUE(window()->controls()->isPaused);
    // Nothing the desktop cannot stack under the question lies over its buttons: the preview is
    // off the screen while it asks, and the bar is clear of them.
    ASSERT_TRUE(qvtest::waitUntil([&] { return question()->windowHandle()->isExposed(); }));
    QGuiApplication::sync();
    EXPECT_FALSE(qvtest::isViewable(preview->winId()));
    const QRect bar = qvtest::shownWindow(window()->controls()->winId()).client;
    for (QAbstractButton *button : question()->buttons()) {
        const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_FALSE(shown.intersects(bar)) << qPrintable(button->text());
    }

    // Resume goes on with the same capture: the page still scrolls into it, and the preview is
    // back.
    clickConfirmation(QStringLiteral("Resume"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return question() == nullptr; }));
    EXPECT_TRUE(qvtest::waitUntil([&] { return qvtest::isViewable(preview->winId()); }));
    EXPECT_FALSE(window()->controls()->isPaused);
    EXPECT_EQ(window()->controls()->state(), ScrollingScreenshotControls::State::recording);
    scrollOnce(program);
    if (HasFatalFailure())
        return;

    // The keyboard goes back to the page, as some desktops give it when the question closes
    // (and as a click on the page does): the page still takes its keys, and Escape still asks.
    const xcb_window_t pageWindow = program.window();
    ASSERT_NE(pageWindow, xcb_window_t(XCB_WINDOW_NONE));
    ASSERT_TRUE(qvtest::setInputFocus(pageWindow));
    const int scrolled = program.offset();
    input.key(0xff54); // Down
    ASSERT_TRUE(qvtest::waitUntil([&] { return program.offset() != scrolled; }, 10000))
        << "the page lost its keys";
    EXPECT_EQ(qvtest::inputFocus(), pageWindow);
    input.key(0xff1b);
    ASSERT_TRUE(qvtest::waitUntil([&] { return question() != nullptr; }, 10000));

    // Escape in the question's box answers the box: Resume. (The box holds the keyboard as after
    // a click on it: a tiling desktop may leave it on the page when the box opens.)
    ASSERT_TRUE(qvtest::setInputFocus(xcb_window_t(question()->winId())));
    ASSERT_TRUE(qvtest::waitUntil([&] { return question()->isActiveWindow(); }));
    input.key(0xff1b);
    ASSERT_TRUE(qvtest::waitUntil([&] { return question() == nullptr; }));
    EXPECT_FALSE(window()->controls()->isPaused);
    EXPECT_EQ(window()->controls()->state(), ScrollingScreenshotControls::State::recording);

    // Once more, the page holding the keyboard: Escape asks, and Discard ends with nothing.
    ASSERT_TRUE(qvtest::setInputFocus(pageWindow));
    input.key(0xff1b);
    ASSERT_TRUE(qvtest::waitUntil([&] { return question() != nullptr; }, 10000));
    clickConfirmation(QStringLiteral("Discard"));
    EXPECT_TRUE(qvtest::waitUntil([&] { return idle(); }, 15000));
    qvtest::spin(300);
    EXPECT_EQ(editor->count(), 0);
    // Given back with the capture.
    EXPECT_TRUE(input.keyIsFree(0xff1b));
}

TEST_F(ScrollingCaptureTest, EscapeBeforeStartingClosesTheCapture)
{
    // The recording hot keys are taken while the scrolling capture runs, and given back.
    const QString startStop = QStringLiteral("values.hotkeyRecStartStop");
    EXPECT_FALSE(qv::GlobalHotKeys::isRegistered(startStop));
    send("MSG_SCROLLING_SCREENSHOT");
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return window() && window()->overlay()->windowHandle()
                && window()->overlay()->windowHandle()->isExposed();
        },
        15000));
    EXPECT_TRUE(qvtest::waitUntil([&] { return qv::GlobalHotKeys::isRegistered(startStop); }));
    // Before the start Escape goes to the capture's own window: the display's is not taken.
    EXPECT_TRUE(input.keyIsFree(0xff1b));
    qvtest::spin(200);
    window()->overlay()->activateWindow();
    window()->overlay()->setFocus();
    qvtest::spin(100);
    input.key(0xff1b); // Escape
    EXPECT_TRUE(qvtest::waitUntil([&] { return idle(); }, 10000));
    EXPECT_EQ(editor->count(), 0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !qv::GlobalHotKeys::isRegistered(startStop); }));
}

TEST_F(ScrollingCaptureTest, AStartThatCannotCaptureIsReportedAsARecordingFailure)
{
    send("MSG_SCROLLING_SCREENSHOT");
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return window() && window()->overlay()->windowHandle()
                && window()->overlay()->windowHandle()->isExposed();
        },
        15000));
    qvtest::spin(200);
    input.drag(pageArea.topLeft(), pageArea.bottomRight());
    // The display went away between choosing and starting.
    window()->screenId = 4242;
    send("MSG_RECORD_START_STOP");
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return qv::ToastPanel::current()
                && qv::ToastPanel::current()->title()
                == QStringLiteral("Recording Failed, Please try again");
        },
        15000));
    EXPECT_TRUE(qvtest::waitUntil([&] { return idle(); }, 10000));
    EXPECT_EQ(editor->count(), 0);
}

namespace {

bool inDamagedChild()
{
    return !qEnvironmentVariableIsEmpty("QV_DAMAGED_MODULE_CHILD");
}

// The notices the program's own panel shows, "title: text".
class ShownNotices : public QObject
{
public:
    ShownNotices() { qApp->installEventFilter(this); }
    ~ShownNotices() override { qApp->removeEventFilter(this); }
    QStringList withTitle(const QString &title) const
    {
        QStringList out;
        for (const QString &notice : shown)
            if (notice.startsWith(title + QStringLiteral(": ")))
                out << notice;
        return out;
    }
    QStringList shown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *panel = qobject_cast<qv::ToastPanel *>(watched))
                shown.append(panel->title() + QStringLiteral(": ") + panel->body());
        return false;
    }
};

// The program started with its modules in a folder of their own, one of them garbled
// ($QUORVELLA_MODULE_DIR, $QV_DAMAGED_FILE).
class DamagedModuleStart : public ScrollingCaptureTest
{
protected:
    void SetUp() override
    {
        if (!inDamagedChild())
            GTEST_SKIP()
                << "run by DamagedModules.EachIsToldAtStartAndScrollingNeverGivesOneScreen";
        notices = std::make_unique<ShownNotices>();
        ScrollingCaptureTest::SetUp();
    }
    std::unique_ptr<ShownNotices> notices;
};

} // namespace

namespace {

// Each module of the program and what is off without it, as the start's notice names it.
const struct
{
    const char *file;
    const char *feature;
} kModules[] = {
    {"quorvella-imaging.so", "scrolling screenshots"},
    {"quorvella-multimedia.so", "sounds and the tour's videos"},
    {"quorvella-camera-effects.so", "camera effects"},
};

} // namespace

TEST_F(DamagedModuleStart, WhatIsOffIsToldOnce)
{
    const QString damaged = qEnvironmentVariable("QV_DAMAGED_FILE");
    const QString title = QStringLiteral("Parts of Quorvella are off");
    ASSERT_TRUE(qvtest::waitUntil([&] { return !notices->withTitle(title).isEmpty(); }, 15000))
        << notices->shown.join(QStringLiteral(" | ")).toStdString();
    const QString said = notices->withTitle(title).first();
    // Only the feature of the garbled module is named.
    for (const auto &module : kModules)
        EXPECT_EQ(said.contains(QLatin1String(module.feature)), damaged == module.file)
            << said.toStdString();

    // Scrolling asked for without the imaging module: no capture is offered, and the user is told
    // why instead of being handed the first screen as the page.
    if (damaged == QLatin1String(kModules[0].file)) {
        send("MSG_SCROLLING_SCREENSHOT");
        const QString off = QStringLiteral("Scrolling screenshots are off");
        ASSERT_TRUE(qvtest::waitUntil([&] { return !notices->withTitle(off).isEmpty(); }, 15000))
            << notices->shown.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(
            notices->withTitle(off).first().contains(QStringLiteral("quorvella-imaging.so")));
        EXPECT_TRUE(qvtest::waitUntil([&] { return idle(); }, 10000));
        EXPECT_EQ(window(), nullptr);
        EXPECT_EQ(editor->count(), 0);
    }
    qvtest::spin(300);
    EXPECT_EQ(notices->withTitle(title).size(), 1)
        << notices->shown.join(QStringLiteral(" | ")).toStdString();
}

// Each module of the program garbled in turn, in a copy of the modules beside the program, as a
// disk error or a cut update leaves one: its code changed, its headers whole.
TEST(DamagedModules, EachIsToldAtStartAndScrollingNeverGivesOneScreen)
{
    if (inDamagedChild())
        GTEST_SKIP();
    const QString built = qv::modules::searchFolders().value(0);
    for (const auto &damaged : kModules) {
        SCOPED_TRACE(damaged.file);
        const QString file = QLatin1String(damaged.file);
        const QString folder = qvtest::testHome() + QStringLiteral("/modules-") + file;
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const auto &module : kModules) {
            const QString name = QLatin1String(module.file);
            for (const QString &copied : QStringList{name, name + QStringLiteral(".sha256")})
                ASSERT_TRUE(QFile::copy(built + QLatin1Char('/') + copied,
                                        folder + QLatin1Char('/') + copied))
                    << copied.toStdString();
        }
        QFile garbled(folder + QLatin1Char('/') + file);
        ASSERT_TRUE(garbled.open(QIODevice::ReadWrite));
        QByteArray bytes = garbled.readAll();
        for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
            bytes[i] = char(bytes[i] ^ 0x5a);
        ASSERT_TRUE(garbled.seek(0));
        ASSERT_EQ(garbled.write(bytes), bytes.size());
        garbled.close();
        qvtest::runTestInChild(QStringLiteral("DamagedModuleStart.WhatIsOffIsToldOnce"),
                               "QV_DAMAGED_MODULE_CHILD",
                               {QStringLiteral("QUORVELLA_MODULE_DIR=") + folder,
                                QStringLiteral("QV_DAMAGED_FILE=") + file},
                               120000);
    }
}
