// The editor window on a real X display of 1920 x 1080 at the scale this program was built for
// (QV_TEST_SCALE): it opens within the screen and shows the picture; a shape drawn over the
// picture where it shows lands there in the export; the export of every tool equals the canvas's
// own rendering; and a close by the window manager asks when something was drawn, and the next
// picture opens the editor.

#include "annotation/editor/annotationmanager.h"
#include "annotation/editor/annotationtitlebar.h"
#include "annotation/editor/annotationview.h"
#include "annotation/editor/annotationviewcontroller.h"
#include "annotation/editor/annotationwindowcontroller.h"
#include "annotation/editor/editorsurfacehost.h"
#include "annotation/styling/stylingsidebar.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"
#include "ui/colorbutton.h"
#include "ui/popupbutton.h"
#include "xdesktop.h"
#include "xtestinput.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace qv::editor;

namespace {

// Before the application starts: every window of this program at the scale under test.
const bool scaled = [] {
    qputenv("QT_SCALE_FACTOR", QV_TEST_SCALE);
    return true;
}();

qreal testScale()
{
    return QString::fromLatin1(QV_TEST_SCALE).toDouble();
}

const QColor kMarker(220, 20, 20);

// A capture as the capture hands it over: `points` at the screen's scale; a soft gradient (a
// shift by part of a pixel changes it little) with dark lines of "text" and a red marker whose
// place is given in points from the picture's top-left corner. The fourth byte of each pixel is
// 0, as an X server gives back what many programs draw.
QImage capture(QSize points, QRect marker)
{
    const qreal s = testScale();
    QImage img((QSizeF(points) * s).toSize(), QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = qRgb(60 + 150 * x / img.width(), 80 + 120 * y / img.height(), 170);
    }
    QPainter p(&img);
    p.scale(s, s);
    for (int row = 0; row < 4; ++row)
        p.fillRect(QRectF(50, 50 + row * 12, 140, 5), QColor(30, 30, 30));
    p.fillRect(marker, kMarker);
    p.end();
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] &= 0x00ffffffu;
    }
    img.setDevicePixelRatio(s);
    return img;
}

int difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// Sends the window manager's close (WM_DELETE_WINDOW) to a window from a client of its own, as
// a window manager does when its close button is pressed.
bool sendWindowManagerClose(WId window)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    const auto intern = [c](const char *name) -> xcb_atom_t {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    };
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = intern("WM_PROTOCOLS");
    event.data.data32[0] = intern("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    // A round trip: the message has reached the server before this client goes.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return true;
}

// Whether the X server shows a window (mapped, with every ancestor mapped), asked over a
// connection of its own: a widget's own visibility says what the program asked for.
bool isViewable(WId window)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    xcb_get_window_attributes_reply_t *reply = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, xcb_window_t(window)), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    xcb_disconnect(c);
    return viewable;
}

void send(QWidget *w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The first 32-bit values of a property of the root window (none when it is not set).
std::vector<uint32_t> rootProperty(const char *name, xcb_atom_t type)
{
    std::vector<uint32_t> values;
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return values;
    }
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_get_property_reply_t *value = xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, atom->atom, type, 0, 4), nullptr);
        if (value && value->format == 32) {
            const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(value));
            values.assign(data, data + xcb_get_property_value_length(value) / 4);
        }
        std::free(value);
    }
    std::free(atom);
    xcb_disconnect(c);
    return values;
}

// Where the X server shows a window when the program hears that it is exposed: the window
// manager has framed and placed it by then.
class FirstExposure : public QObject
{
public:
    explicit FirstExposure(QWidget *window)
        : m_window(window)
    {
        qApp->installEventFilter(this);
    }
    ~FirstExposure() override { qApp->removeEventFilter(this); }
    FirstExposure(const FirstExposure &) = delete;
    FirstExposure &operator=(const FirstExposure &) = delete;

    void reset() { shown.reset(); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        QWindow *handle = m_window ? m_window->windowHandle() : nullptr;
        if (!shown && event->type() == QEvent::Expose && handle && watched == handle
            && handle->isExposed())
            shown = qvtest::shownWindow(handle->winId());
        return false;
    }

    std::optional<qvtest::ShownWindow> shown;

private:
    QPointer<QWidget> m_window;
};

// A program of the desktop (a window manager, a panel) for the life of a test.
class DesktopProgram
{
public:
    DesktopProgram(const QString &program, const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        m_started = m_process.waitForStarted(10000);
    }
    ~DesktopProgram()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool started() const { return m_started; }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    bool m_started = false;
};

class EditorOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scaled);
        ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
        qv::UserDefaults::standard().setBool(QStringLiteral("downscaleScreenshots"), false);
        StylingEditorAttachment::installForNewWindows();
        folder = qvtest::testHome() + QStringLiteral("/shots");
        QDir().mkpath(folder);
    }
    void TearDown() override
    {
        editor.reset();
        AnnotationWindowController::setSidebarFactory({});
    }

    void makeEditor()
    {
        editor = std::make_unique<AnnotationWindowController>(
            AnnotationWindowController::makeSurface());
        editor->annotationDone
            = [this](const auto &, const auto &, const auto &, int) { ++finished; };
    }
    CanvasHostSurface *surface() const
    {
        return dynamic_cast<CanvasHostSurface *>(editor->surface());
    }
    AnnotationView *view() const { return surface()->host()->annotationView(); }

    // Runs the events until the window is shown and neither it nor the canvas's zoom has
    // changed for a while (the sidebar and the fit settle on later turns).
    void settle(QWidget *window)
    {
        ASSERT_TRUE(qvtest::waitUntil(
            [&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20000));
        QRect geometry;
        QSize viewport;
        qreal zoom = 0;
        int quiet = 0;
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                const bool same = geometry == window->geometry()
                    && viewport == view()->viewport()->size() && zoom == view()->scaleUnit();
                geometry = window->geometry();
                viewport = view()->viewport()->size();
                zoom = view()->scaleUnit();
                quiet = same ? quiet + 1 : 0;
                return quiet >= 15;
            },
            20000));
    }
    void open(const QImage &image)
    {
        editor->loadImage(image, folder + QStringLiteral("/Screen Shot.png"), testScale());
        settle(editor.get());
    }

    // The window's pixels as the screen shows them (device pixels).
    QImage shot() const { return editor->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // Where a point of the picture (points from its top-left corner, of the picture handed
    // over) shows in the window, in device pixels.
    QPointF shownAt(QPointF p) const
    {
        const qreal reduced = view()->documentToOriginalScale;
        const QSizeF size = view()->imgLayer()->frame().size();
        const QPointF inLayer(p.x() / reduced, size.height() - p.y() / reduced);
        const QPointF onViewport
            = view()->viewportTransform().map(view()->imgLayer()->mapToScene(inLayer));
        return (onViewport + QPointF(view()->viewport()->mapTo(editor.get(), QPoint(0, 0))))
            * testScale();
    }
    // A press, a drag and a release on the canvas between two points of the window (device
    // pixels), as the pointer gives them.
    void drag(QPointF from, QPointF to)
    {
        QWidget *vp = view()->viewport();
        const QPointF offset(vp->mapTo(editor.get(), QPoint(0, 0)));
        const QPointF a = from / testScale() - offset;
        const QPointF b = to / testScale() - offset;
        send(vp, QEvent::MouseButtonPress, a, Qt::LeftButton);
        send(vp, QEvent::MouseMove, (a + b) / 2, Qt::LeftButton);
        send(vp, QEvent::MouseMove, b, Qt::LeftButton);
        send(vp, QEvent::MouseButtonRelease, b, Qt::NoButton);
    }
    void drawOnPicture(const QString &tool, QPointF from, QPointF to)
    {
        surface()->setTool(tool);
        drag(shownAt(from), shownAt(to));
    }
    QImage exported()
    {
        QImage out;
        bool ready = false;
        surface()->renderAnnotatedImage([&](const QImage &image) {
            out = image;
            ready = true;
        });
        EXPECT_TRUE(qvtest::waitUntil([&] { return ready; }, 20000));
        return out.convertToFormat(QImage::Format_RGB32);
    }

    // Compares the export with the canvas's own rendering of the composition: the part of the
    // window that shows it, matched at the picture's top-left corner. A pixel counts as
    // different when a channel is off by more than a resampled edge could make it; the answer
    // is the share of such pixels.
    double shareDifferent(const QImage &out, const QString &what)
    {
        const QImage canvas = shot();
        const QPoint shown = shownAt(QPointF(0, 0)).toPoint();
        // The picture's corner in the export: the export starts at the composition's edge.
        QRectF r = view()->backgroundLayer()
            ? view()->backgroundLayer()->mapRectToScene(view()->backgroundLayer()->bounds())
            : view()->imgLayer()->mapRectToScene(view()->imgLayer()->bounds());
        const QPointF corner
            = (view()->imgLayer()->mapToScene(QPointF(0, view()->imgLayer()->frame().height()))
               - r.topLeft())
            * testScale();
        const QPoint inExport(int(std::floor(corner.x() + 1e-6)),
                              int(std::floor(corner.y() + 1e-6)));
        const QPoint shift = shown - inExport;
        qint64 compared = 0;
        qint64 different = 0;
        QImage diff(out.size(), QImage::Format_RGB32);
        diff.fill(Qt::black);
        for (int y = 0; y < out.height(); ++y) {
            for (int x = 0; x < out.width(); ++x) {
                const QPoint c(x + shift.x(), y + shift.y());
                if (!canvas.rect().contains(c))
                    continue;
                ++compared;
                if (difference(out.pixel(x, y), canvas.pixel(c)) > 60) {
                    ++different;
                    diff.setPixel(x, y, qRgb(255, 255, 255));
                }
            }
        }
        if (const QString keep = qEnvironmentVariable("QV_EDITOR_SHOTS"); !keep.isEmpty()) {
            QDir().mkpath(keep);
            const QString base = keep + QLatin1Char('/') + QString::fromLatin1(QV_TEST_SCALE)
                + QLatin1Char('-') + what;
            out.save(base + QStringLiteral("-export.png"));
            canvas.save(base + QStringLiteral("-canvas.png"));
            diff.save(base + QStringLiteral("-diff.png"));
        }
        EXPECT_GT(compared, qint64(out.width()) * out.height() * 9 / 10) << what.toStdString();
        return compared == 0 ? 1.0 : double(different) / double(compared);
    }

    QString folder;
    std::unique_ptr<AnnotationWindowController> editor;
    int finished = 0;
};

TEST_F(EditorOnScreen, OpensWithinTheScreenAndShowsThePicture)
{
    makeEditor();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case
    {
        const char *what;
        QSize points;
        QRect marker;
    };
    const Case cases[] = {
        {"a region", QSize(520, 300), QRect(230, 120, 60, 40)},
        {"the whole screen", available.size(),
         QRect(available.width() / 2 - 60, available.height() / 2 - 40, 120, 80)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = capture(c.points, c.marker);
        open(image);
        const QRect frame = editor->frameGeometry();
        EXPECT_TRUE(available.contains(editor->geometry())
                    && available.size().expandedTo(frame.size()) == available.size())
            << frame.width() << "x" << frame.height() << "+" << frame.x() << "+" << frame.y()
            << " on " << available.width() << "x" << available.height();
        const QRect upload(editor->uploadButton()->mapTo(editor.get(), QPoint(0, 0)),
                           editor->uploadButton()->size());
        EXPECT_TRUE(editor->rect().contains(upload));
        // The whole tool bar shows when the screen has the room for it; where it has not,
        // what does not fit waits in the "more" menu and no button is cut.
        AnnotationTitlebarAccesoryVC *bar = editor->titlebar();
        const int decoration = frame.width() - editor->width();
        if (bar->sizeHint().width() <= available.width() - decoration) {
            EXPECT_TRUE(bar->overflowed().isEmpty())
                << "tool bar " << bar->sizeHint().width() << " in a window " << editor->width()
                << " wide";
        }
        for (QWidget *control : bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (control->isVisible()) {
                EXPECT_TRUE(bar->rect().contains(control->geometry()))
                    << control->objectName().toStdString();
            }
        }
        EXPECT_EQ(bar->moreButton()->isVisible(), !bar->overflowed().isEmpty());

        // The marker's middle and the gradient's corners show where the canvas puts them.
        const QImage window = shot();
        const QPointF samples[]
            = {QPointF(c.marker.center()) + QPointF(0.5, 0.5), QPointF(20, c.points.height() - 20),
               QPointF(c.points.width() - 20, 20),
               QPointF(c.points.width() - 20, c.points.height() - 20)};
        for (const QPointF &p : samples) {
            const QPoint at = shownAt(p).toPoint();
            ASSERT_TRUE(window.rect().contains(at)) << p.x() << "," << p.y();
            const QRgb want = image.pixel((p * testScale()).toPoint());
            EXPECT_LE(difference(window.pixel(at), want), 24)
                << "picture point " << p.x() << "," << p.y() << " shows "
                << QColor(window.pixel(at)).name().toStdString() << " for "
                << QColor(want).name().toStdString();
        }
    }
}

// Under a window manager that frames the window with a title bar, with a panel along the top
// of the screen: after a capture of the whole screen the frame shows within the free area from
// its first showing on (also when the editor opens again), the title bar below the panel and the
// Upload options clear of it, and one click on the title bar brings the editor to the front.
// Where it shows is read from the X server, as the user sees it. (The editor runs in a program
// started once the desktop is up, as the program starts in a session.)
TEST_F(EditorOnScreen, WithAWindowManagerTheFrameOpensWithinTheFreeArea)
{
    if (qEnvironmentVariableIsEmpty("QV_EDITOR_UNDER_WM")) {
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            GTEST_SKIP() << "needs openbox and trayer (scripts/setup.sh installs them)";
        DesktopProgram windowManager(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(windowManager.started());
        // Up and managing: it has published the screen's work area.
        ASSERT_TRUE(qvtest::waitUntil(
            [] {
                return !rootProperty("_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).empty()
                    && rootProperty("_NET_WORKAREA", XCB_ATOM_CARDINAL).size() == 4;
            },
            20000));
        DesktopProgram panel(QStringLiteral("trayer"),
                             {QStringLiteral("--edge"), QStringLiteral("top"),
                              QStringLiteral("--height"), QStringLiteral("28"),
                              QStringLiteral("--SetDockType"), QStringLiteral("true"),
                              QStringLiteral("--SetPartialStrut"), QStringLiteral("true")});
        ASSERT_TRUE(panel.started());
        std::vector<uint32_t> area;
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                area = rootProperty("_NET_WORKAREA", XCB_ATOM_CARDINAL);
                return area.size() == 4 && area[1] > 0;
            },
            20000))
            << "work area of " << area.size() << " values, top " << (area.size() > 1 ? area[1] : 0)
            << "; window manager " << (windowManager.running() ? "runs" : "ended") << ", panel "
            << (panel.running() ? "runs" : "ended");
        qvtest::runTestInChild(
            QStringLiteral("EditorOnScreen.WithAWindowManagerTheFrameOpensWithinTheFreeArea"),
            "QV_EDITOR_UNDER_WM");
        return;
    }
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GT(available.top(), 0);
    // As the X server shows them (device pixels): the free area the window manager gives out,
    // and the frame around the window.
    const std::vector<uint32_t> area = rootProperty("_NET_WORKAREA", XCB_ATOM_CARDINAL);
    ASSERT_EQ(area.size(), 4U);
    const QRect freeArea{int(area[0]), int(area[1]), int(area[2]), int(area[3])};
    const auto where = [](const QRect &r) {
        return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+"
            + std::to_string(r.x()) + "+" + std::to_string(r.y());
    };
    makeEditor();
    FirstExposure exposure(editor.get());
    QRect frame;
    // Opened, closed and opened again: each time the frame shows within the free area at once,
    // where it stays (no jump once the window manager has framed it).
    for (const char *showing : {"first", "again"}) {
        SCOPED_TRACE(showing);
        exposure.reset();
        editor->loadImage(capture(available.size(), QRect(40, 40, 60, 40)),
                          folder + QStringLiteral("/Screen Shot.png"), testScale());
        settle(editor.get());
        ASSERT_TRUE(qvtest::waitUntil([&] { return exposure.shown.has_value(); }, 20000));
        EXPECT_TRUE(exposure.shown->framed);
        const QRect first = exposure.shown->frame;
        EXPECT_TRUE(freeArea.contains(first)) << where(first) << " in " << where(freeArea);
        qvtest::ShownWindow shown;
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                shown = qvtest::shownWindow(editor->winId());
                return shown.framed;
            },
            20000));
        settle(editor.get());
        shown = qvtest::shownWindow(editor->winId());
        frame = shown.frame;
        EXPECT_TRUE(freeArea.contains(frame)) << where(frame) << " in " << where(freeArea);
        EXPECT_EQ(where(frame), where(first)) << "where it stays, and where it first showed";
        QWidget *options = editor->findChild<QWidget *>(QStringLiteral("uploadOptions"));
        ASSERT_NE(options, nullptr);
        const QRect optionsOnScreen(options->mapTo(editor.get(), QPoint(0, 0)) * testScale()
                                        + shown.client.topLeft(),
                                    options->size() * testScale());
        EXPECT_TRUE(freeArea.contains(optionsOnScreen)) << where(optionsOnScreen);
        if (std::string(showing) == "first") {
            editor->closeWindow();
            ASSERT_TRUE(qvtest::waitUntil([&] { return !isViewable(editor->winId()); }));
        }
    }

    // One click on the title bar reaches the window manager, not the panel: the editor, behind
    // another window, comes to the front and takes the keys.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another window"));
    other.resize(300, 200);
    other.move(available.right() - 400, available.bottom() - 300);
    other.show();
    other.raise();
    other.activateWindow();
    ASSERT_TRUE(qvtest::waitUntil([&] { return other.isActiveWindow(); }, 20000));
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    const QPoint titleBar(frame.left() + frame.width() / 4,
                          (frame.top() + qvtest::shownWindow(editor->winId()).client.top()) / 2);
    input.move(titleBar);
    input.button(true);
    input.button(false);
    EXPECT_TRUE(qvtest::waitUntil([&] { return editor->isActiveWindow(); }, 20000))
        << "clicked at " << titleBar.x() << "," << titleBar.y();
    editor.reset();
}

TEST_F(EditorOnScreen, AShapeDrawnOverTheShownPictureLandsThereInTheExport)
{
    makeEditor();
    const QRect marker(230, 120, 60, 40);
    open(capture(QSize(520, 300), marker));
    ASSERT_EQ(view()->scaleUnit(), 1.0);

    // The marker where the window shows it, found by its colour as a user's eye finds it.
    const QImage window = shot();
    QRect found;
    for (int y = 0; y < window.height(); ++y)
        for (int x = 0; x < window.width(); ++x)
            if (difference(window.pixel(x, y), kMarker.rgb()) < 30)
                found |= QRect(x, y, 1, 1);
    ASSERT_FALSE(found.isEmpty()) << "the picture does not show";

    // A filled box dragged from its corner to its opposite corner covers it in the export.
    surface()->setTool(QStringLiteral("filledSquare"));
    drag(found.topLeft(), found.bottomRight() + QPoint(1, 1));
    ASSERT_EQ(view()->shapes().size(), 1u);
    const QImage out = exported();
    const qreal s = testScale();
    const QColor fill = view()->color();
    for (const QPointF &p : {QPointF(marker.center()), QPointF(marker.topLeft()) + QPointF(3, 3),
                             QPointF(marker.bottomRight()) - QPointF(2, 2)})
        EXPECT_LE(difference(out.pixel((p * s).toPoint()), fill.rgb()), 8) << p.x() << "," << p.y();
    const QImage source = capture(QSize(520, 300), marker);
    for (const QPointF &p : {QPointF(marker.left() - 6, marker.center().y()),
                             QPointF(marker.center().x(), marker.bottom() + 7)})
        EXPECT_LE(difference(out.pixel((p * s).toPoint()), source.pixel((p * s).toPoint())), 8)
            << p.x() << "," << p.y();
}

TEST_F(EditorOnScreen, TheExportOfEveryToolIsWhatTheCanvasShows)
{
    makeEditor();
    open(capture(QSize(520, 300), QRect(440, 230, 40, 30)));
    ASSERT_EQ(view()->scaleUnit(), 1.0);
    const struct
    {
        const char *tool;
        QPointF from, to;
    } strokes[] = {
        {"pencil", {20, 20}, {100, 60}},         {"line", {120, 20}, {200, 60}},
        {"arrow", {220, 20}, {300, 60}},         {"square", {320, 20}, {400, 60}},
        {"filledSquare", {420, 20}, {500, 60}},  {"circle", {20, 80}, {100, 130}},
        {"highlighter", {120, 100}, {200, 100}}, {"pixelate", {220, 80}, {300, 130}},
        {"blur", {320, 80}, {400, 130}},         {"numbered", {460, 105}, {460, 105}},
        {"magnify", {330, 220}, {330, 220}},
    };
    for (const auto &s : strokes)
        drawOnPicture(QString::fromLatin1(s.tool), s.from, s.to);
    // A text typed where it was clicked, and an emoji.
    drawOnPicture(QStringLiteral("text"), QPointF(30, 180), QPointF(30, 180));
    ASSERT_TRUE(qvtest::waitUntil([&] { return view()->textView() != nullptr; }));
    QTest::keyClicks(view()->textView(), QStringLiteral("Note"));
    surface()->setTool(QStringLiteral("arrow"));
    surface()->setEmoji(QStringLiteral("★"));
    ASSERT_EQ(view()->shapes().size(), std::size(strokes) + 2);

    const QImage out = exported();
    qvtest::spin(100);
    EXPECT_LT(shareDifferent(out, QStringLiteral("every-tool")), 0.01);
}

TEST_F(EditorOnScreen, FocusShapesAMagnifierUndoAndCropShowAsTheyExport)
{
    makeEditor();
    const QImage source = capture(QSize(520, 300), QRect(440, 230, 40, 30));
    open(source);
    ASSERT_EQ(view()->scaleUnit(), 1.0);
    // A focus rectangle round the text, a focus circle taken back, and a magnifier.
    drawOnPicture(QStringLiteral("focusRectangle"), QPointF(40, 40), QPointF(200, 100));
    drawOnPicture(QStringLiteral("focusCircle"), QPointF(260, 40), QPointF(360, 140));
    surface()->undoRedo(true);
    drawOnPicture(QStringLiteral("magnify"), QPointF(400, 200), QPointF(400, 200));
    ASSERT_EQ(view()->shapes().size(), 2u);
    QImage out = exported();
    qvtest::spin(100);
    EXPECT_LT(shareDifferent(out, QStringLiteral("focus-magnifier")), 0.01);
    // The text inside the focus rectangle keeps its pixels; the circle taken back dims nothing
    // more than the rest; the magnifier shows the picture, twice as large.
    const qreal s = testScale();
    const auto exportAt = [&](QPointF p) { return out.pixel((p * s).toPoint()); };
    const auto sourceAt = [&](QPointF p) { return source.pixel((p * s).toPoint()); };
    EXPECT_LE(difference(exportAt(QPointF(100, 52)), sourceAt(QPointF(100, 52))), 8);
    EXPECT_LE(difference(exportAt(QPointF(100, 45)), sourceAt(QPointF(100, 45))), 8);
    EXPECT_LE(difference(exportAt(QPointF(310, 90)), exportAt(QPointF(240, 200))), 24);
    EXPECT_LT(qGray(exportAt(QPointF(310, 90))), qGray(sourceAt(QPointF(310, 90))) - 40);
    EXPECT_LE(difference(exportAt(QPointF(400, 200)), sourceAt(QPointF(400, 200))), 24);

    // With both focus shapes taken back nothing is dimmed.
    surface()->undoRedo(true);
    surface()->undoRedo(true);
    ASSERT_EQ(view()->shapes().size(), 0u);
    out = exported();
    qvtest::spin(100);
    EXPECT_LT(shareDifferent(out, QStringLiteral("undone")), 0.01);
    int dimmed = 0;
    for (int y = 0; y < out.height(); y += 7)
        for (int x = 0; x < out.width(); x += 7)
            if (difference(out.pixel(x, y), source.pixel(x, y)) > 8)
                ++dimmed;
    EXPECT_EQ(dimmed, 0);

    // Escape leaves crop mode as it was: same window, the tools back, the same picture.
    const QSize before = editor->size();
    editor->titlebar()->selectTool(QStringLiteral("crop"));
    settle(editor.get());
    view()->setFocus();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(editor->handleKey(&escape));
    settle(editor.get());
    EXPECT_EQ(editor->size(), before);
    EXPECT_NE(view()->annotateType(), AnnotationType::crop);
    out = exported();
    qvtest::spin(100);
    EXPECT_EQ(out.size(), source.size());
    EXPECT_LT(shareDifferent(out, QStringLiteral("crop-escape")), 0.01);
}

TEST_F(EditorOnScreen, ClosedFromOutsideItAsksFirstAndTheNextPictureOpensTheEditor)
{
    // As the program runs it: a manager per editing run, dropped when the run ends.
    std::shared_ptr<AnnotationManager> manager;
    int ended = 0;
    const auto openRun = [&](const QString &name) -> AnnotationWindowController * {
        manager = std::make_shared<AnnotationManager>();
        manager->setAnnotationDone([&](const auto &, const auto &, const auto &, int) {
            ++ended;
            manager.reset();
        });
        manager->annotate(capture(QSize(520, 300), QRect(230, 120, 60, 40)),
                          folder + QLatin1Char('/') + name, testScale());
        AnnotationWindowController *window = manager->annotateWindow();
        EXPECT_TRUE(qvtest::waitUntil(
            [&] {
                return window->windowHandle() && window->windowHandle()->isExposed()
                    && isViewable(window->winId());
            },
            20000));
        EXPECT_TRUE(window->surface()->hasImage());
        EXPECT_FALSE(window->discardVisible());
        return window;
    };
    const auto asked = [](AnnotationWindowController *window) {
        return qvtest::waitUntil(
            [&] {
                return window->discardSheet() && window->discardSheet()->isVisible()
                    && isViewable(window->discardSheet()->winId()) && window->isVisible()
                    && isViewable(window->winId());
            },
            20000);
    };

    const auto discard = [](AnnotationWindowController *window) {
        for (QAbstractButton *b : window->discardSheet()->buttons())
            if (b->text() == QStringLiteral("Discard"))
                b->click();
    };
    // An untouched picture goes at the window manager's close without a question.
    AnnotationWindowController *window = openRun(QStringLiteral("Untouched.png"));
    ASSERT_TRUE(sendWindowManagerClose(window->winId()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return ended == 1; }));
    EXPECT_EQ(manager, nullptr);

    // With something drawn the window manager's close asks; "Cancel" keeps the editor as it was.
    window = openRun(QStringLiteral("One.png"));
    window->surface()->setEmoji(QStringLiteral("\u2B50"));
    ASSERT_TRUE(sendWindowManagerClose(window->winId()));
    ASSERT_TRUE(asked(window));
    for (QAbstractButton *b : window->discardSheet()->buttons())
        if (b->text() == QStringLiteral("Cancel"))
            b->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window->discardVisible(); }));
    qvtest::spin(200);
    EXPECT_TRUE(isViewable(window->winId()));
    EXPECT_EQ(ended, 1);
    // Asked again and confirmed: the run ends, and the next picture opens the editor at once.
    ASSERT_TRUE(sendWindowManagerClose(window->winId()));
    ASSERT_TRUE(asked(window));
    discard(window);
    ASSERT_TRUE(qvtest::waitUntil([&] { return ended == 2; }));
    EXPECT_EQ(manager, nullptr);
    window = openRun(QStringLiteral("Two.png"));
    window->surface()->setEmoji(QStringLiteral("\u2B50"));

    // Another program destroys the editor's window: the editor comes back with the question,
    // and after it the next picture opens the editor again.
    const WId destroyed = window->winId();
    {
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        xcb_destroy_window(c, xcb_window_t(destroyed));
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
    }
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->internalWinId() != destroyed; }, 20000));
    ASSERT_TRUE(asked(window));
    discard(window);
    ASSERT_TRUE(qvtest::waitUntil([&] { return ended == 3; }));
    window = openRun(QStringLiteral("Three.png"));
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox *>(w) && w->isVisible());
    // The editors go before the program does (their windows are deleted on a later turn).
    manager.reset();
    EXPECT_TRUE(qvtest::waitUntil([] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<AnnotationWindowController *>(w))
                return false;
        return true;
    }));
}

} // namespace
