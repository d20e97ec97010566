/*
 * Lays a window with the chosen wallpaper over the desktop of each display while active, above or
 * below the desktop icons. activate connects the observers and calls apply, which compares the
 * wanted state with m_applied and rebuilds the covers only when they differ. Most looks are shown
 * at once; the original look needs a picture of the desktop, which takeSnapshot fetches on another
 * queue. m_generation tells such a late result whether it still belongs to the current state.
 * deactivate removes the windows and observers and makes pending results stale.
 */
#include "recording/aids/desktopcover.h"

#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/screen/desktopbackground.h"
#include "recording/aids/wallpaperart.h"
#include "ui/screenhelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <cmath>

using RecordingWallpaper::Look;

namespace {

void logCover(const QString &text)
{
    Logger::log(QStringLiteral("DesktopCover: ") + text, LogType::Recording);
}

DesktopCoverView::Content graphiteGradient()
{
    return DesktopCoverView::GradientContent{*RecordingWallpaper::gradient(Look::graphite), {}};
}

// The desktop's picture for a display: the root window's background pixmap, else GNOME's
// background file scaled to the display.
std::optional<QImage> systemDesktopPicture(const DesktopCoverController::Display &display,
                                           QString *error)
{
    const QRect pixels(static_cast<int>(display.frame.x() * display.scale),
                       static_cast<int>(display.frame.y() * display.scale),
                       static_cast<int>(display.frame.width() * display.scale),
                       static_cast<int>(display.frame.height() * display.scale));
    if (auto picture = qv::rootBackground(pixels))
        return picture;
    // Tried only when the root window gives no picture. A file that cannot be read ends the search
    // with the reader's error.
    if (const auto file = qv::gnomeBackgroundFile()) {
        QImageReader reader(*file);
        // Turns the picture as its orientation data asks; its size stays that of the file.
        reader.setAutoTransform(true);
        QImage picture = reader.read();
        if (!picture.isNull())
            return picture;
        *error = reader.errorString();
        return std::nullopt;
    }
    *error = QStringLiteral("the desktop sets no background picture");
    return std::nullopt;
}

} // namespace

DesktopCoverController::Ports DesktopCoverController::Ports::system()
{
    Ports p;
    p.displays = [] {
        std::vector<Display> out;
        for (QScreen *screen : QGuiApplication::screens())
            out.push_back({qv::screen::displayID(screen), screen->geometry(),
                           screen->devicePixelRatio(), screen});
        return out;
    };
    // takeSnapshot calls this on a background queue, so a replacement has to be able to run off
    // the main thread.
    p.desktopPicture = &systemDesktopPicture;
    return p;
}

DesktopCoverController::DesktopCoverController(Ports ports, QObject *parent)
    : QObject(parent)
    , m_ports(std::move(ports))
{ }

DesktopCoverController::~DesktopCoverController()
{
    forget();
}

// Every connection has the context object as its receiver, so deleting that one object in forget
// ends them all.
void DesktopCoverController::observe()
{
    m_observerContext = new QObject(this);
    QObject *context = m_observerContext;
    const auto screensChanged = [this] {
        // AppliedState knows a screen only by its ID and frame. Dropping it makes apply do the
        // full work even if those compare equal.
        m_applied.reset();
        apply();
    };
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        const auto follow = [context, screensChanged](QScreen *screen) {
            connect(screen, &QScreen::geometryChanged, context, screensChanged);
        };
        for (QScreen *screen : QGuiApplication::screens())
            follow(screen);
        // A display plugged in later has no geometry connection yet, so it is followed before the
        // covers are rebuilt.
        connect(app, &QGuiApplication::screenAdded, context, [follow, screensChanged](QScreen *s) {
            follow(s);
            screensChanged();
        });
        connect(app, &QGuiApplication::screenRemoved, context, screensChanged);
        // The covers are widgets and have to be gone before the application object is.
        connect(app, &QCoreApplication::aboutToQuit, context, [this] { deactivate(); });
    }
    // Reacts to every setting, not just the wallpaper's. Queued, it runs after the code that
    // changed the setting has returned, and repeated calls stop at the comparison with m_applied.
    connect(
        &qv::UserDefaults::standard(), &qv::UserDefaults::valueChanged, context,
        [this] { apply(); }, Qt::QueuedConnection);
    auto *desktops = new qv::CurrentDesktopWatcher(context);
    connect(desktops, &qv::CurrentDesktopWatcher::currentDesktopChanged, context,
            [this] { desktopChanged(); });
}

void DesktopCoverController::forget()
{
    delete m_observerContext;
    m_observerContext = nullptr;
}

void DesktopCoverController::activate()
{
    if (m_active)
        return;
    // Set before apply, which does nothing while inactive.
    m_active = true;
    observe();
    apply();
}

void DesktopCoverController::deactivate()
{
    // A snapshot still under way finds another number when it arrives and is dropped.
    ++m_generation;
    // Taken before the windows are cleared, so that a call with nothing to remove logs nothing.
    const bool hadAny = m_active || !m_windows.empty();
    for (auto &[id, window] : m_windows)
        window->hide();
    m_windows.clear();
    // Without this, a later activate with the same settings and screens would match the old state
    // and show no cover.
    m_applied.reset();
    forget();
    if (hadAny)
        logCover(QStringLiteral("removed"));
    m_active = false;
}

void DesktopCoverController::desktopChanged()
{
    // Another virtual desktop may have another picture: take it again.
    if (RecordingWallpaper::hideDesktopIcons() && RecordingWallpaper::current() == Look::original) {
        // The settings and screens are the same as before, so apply would return early if the old
        // state were kept. The other looks do not depend on the desktop's picture and are left
        // alone.
        m_applied.reset();
        apply();
    }
}

void DesktopCoverController::apply()
{
    if (!m_active)
        return;
    AppliedState state;
    state.hideIcons = RecordingWallpaper::hideDesktopIcons();
    state.wallpaper = RecordingWallpaper::current();
    const std::vector<Display> displays
        = m_ports.displays ? m_ports.displays() : std::vector<Display>{};
    for (const Display &d : displays)
        state.screens[d.id] = d.frame;
    // Lets a changed file count as a new state even though the look is still custom.
    if (state.wallpaper == Look::custom)
        state.customStamp = RecordingWallpaper::customFileStamp();
    if (m_applied && *m_applied == state)
        return;
    m_applied = state;
    // Raised only past the comparison. If an unrelated setting changes while a snapshot is
    // pending, the number stays the same and the snapshot still counts.
    const int generation = ++m_generation;

    // The real desktop is wanted, icons included, so there is nothing to cover.
    if (state.wallpaper == Look::original && !state.hideIcons) {
        for (auto &[id, window] : m_windows)
            window->hide();
        m_windows.clear();
        return;
    }
    // Drops the covers of displays that are gone. The others stay and are reused by showCover, so
    // an old cover remains in place until a snapshot replaces it.
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (!state.screens.contains(it->first)) {
            it->second->hide();
            it = m_windows.erase(it);
        } else {
            ++it;
        }
    }
    const auto level = state.hideIcons ? DesktopCoverWindow::Level::aboveIcons
                                       : DesktopCoverWindow::Level::belowIcons;
    // Read once here rather than for each display in the loop.
    std::optional<QImage> custom;
    if (state.wallpaper == Look::custom)
        custom = RecordingWallpaper::customImage(4096);
    for (const Display &display : displays) {
        switch (state.wallpaper) {
        case Look::original:
            takeSnapshot(display, generation, level);
            break;
        case Look::graphite:
            if (auto art = graphiteArt(display))
                showCover(*art, display, level);
            else
                showCover(graphiteGradient(), display, level);
            break;
        case Look::custom:
            if (custom) {
                showCover(*custom, display, level);
            } else {
                logCover(QStringLiteral("custom image could not be read, using Graphite"));
                showCover(graphiteGradient(), display, level);
            }
            break;
        // The remaining looks are gradients. The value is used unchecked, so a new look without a
        // gradient needs a case of its own.
        default:
            showCover(
                DesktopCoverView::GradientContent{*RecordingWallpaper::gradient(state.wallpaper),
                                                  RecordingWallpaper::ridges(state.wallpaper)},
                display, level);
            break;
        }
    }
}

void DesktopCoverController::takeSnapshot(const Display &display, int generation,
                                          DesktopCoverWindow::Level level)
{
    // Resolved once: by the picture, by the time-out, whichever comes first.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The work on the queue may outlast the controller; the pointer turns null when it is
    // destroyed.
    QPointer<DesktopCoverController> self(this);
    const auto finish = [self, finished, display, generation,
                         level](const std::optional<QImage> &picture, const QString &error) {
        // exchange returns the old value: false for the first caller, which goes on, and true for
        // the second. A picture that comes after the time-out is therefore dropped and Graphite
        // stays until the next snapshot.
        if (finished->exchange(true))
            return;
        if (!self || !self->m_active || self->m_generation != generation)
            return; // a later state took over
        if (picture) {
            self->showCover(*picture, display, level);
            return;
        }
        // The time-out passes an empty error, so only the line below is logged for it.
        if (!error.isEmpty())
            logCover(QStringLiteral("snapshot failed: ") + error);
        logCover(
            QStringLiteral("no wallpaper snapshot for display %1, using Graphite").arg(display.id));
        self->showCover(graphiteGradient(), display, level);
    };
    // The time-out is in seconds, so 2.5 would give 2500 ms. With the controller as context, the
    // timer does not fire after its destruction.
    QTimer::singleShot(static_cast<int>(m_ports.snapshotTimeout * 1000), this,
                       [finish] { finish(std::nullopt, QString()); });
    // Copied so that the work on the queue does not touch the controller.
    auto take = m_ports.desktopPicture;
    qv::DispatchQueue::global(qv::QualityOfService::UserInitiated).async([take, display, finish] {
        QString error;
        std::optional<QImage> picture = take ? take(display, &error) : std::nullopt;
        // Back to the main queue, as windows may only be handled on the main thread.
        qv::DispatchQueue::main().async([finish, picture, error] { finish(picture, error); });
    });
}

void DesktopCoverController::showCover(const DesktopCoverView::Content &content,
                                       const Display &display, DesktopCoverWindow::Level level)
{
    // The lookup adds an empty entry for a new display, which the next step fills; a known display
    // keeps its window.
    auto &window = m_windows[display.id];
    if (!window)
        window = std::make_unique<DesktopCoverWindow>(display.screen);
    if (window->geometry() != display.frame)
        window->setGeometry(display.frame);
    window->setLevel(level);
    // The content is set before the window comes forward, so a new cover does not first appear
    // without it.
    window->view()->apply(content);
    window->orderFront();
}

std::optional<QImage> DesktopCoverController::graphiteArt(const Display &display)
{
    double w = std::max(1.0, display.frame.width() * display.scale);
    double h = std::max(1.0, display.frame.height() * display.scale);
    const double larger = std::max(w, h);
    // The longer side is held to 2560 and the shape kept: 3840x2160 at scale 1 is drawn at
    // 2560x1440. Displays that end up with the same size share one cached image.
    if (larger > 2560) {
        w *= 2560 / larger;
        h *= 2560 / larger;
    }
    const int width = static_cast<int>(std::round(w));
    const int height = static_cast<int>(std::round(h));
    const QString kind = WallpaperArt::kindName(WallpaperArt::Kind::graphite);
    const QString key = QStringLiteral("%1-%2x%3").arg(kind).arg(width).arg(height);
    if (auto it = m_artCache.constFind(key); it != m_artCache.constEnd())
        return *it;
    // An empty frame counts as 1x1 above, but scaling down a very long, thin one can still round a
    // side to 0.
    if (width > 0 && height > 0) {
        QElapsedTimer timer;
        timer.start();
        if (auto art = WallpaperArt::render(WallpaperArt::Kind::graphite, width, height, 7)) {
            logCover(QStringLiteral("%1 drawn in %2 ms at %3x%4")
                         .arg(kind)
                         .arg(timer.elapsed())
                         .arg(width)
                         .arg(height));
            m_artCache.insert(key, *art);
            m_artOrder.append(key);
            // Keeps the four newest images and drops the one drawn first. A cache hit returns
            // earlier and does not change the order, so a key is never listed twice.
            while (m_artOrder.size() >= 5)
                m_artCache.remove(m_artOrder.takeFirst());
            return art;
        }
    }
    // A failure is not cached, so the next call for this size tries to draw it again.
    logCover(QStringLiteral("%1 could not be drawn at %2x%3; using its gradient")
                 .arg(kind)
                 .arg(width)
                 .arg(height));
    return std::nullopt;
}
