/*
 * Numbers and describes screens, turns widgets into images, lays borders over them, packs a file
 * URL as drag data and places a capture preview. The screen functions keep no state, and looking a
 * screen up by number reuses the numbering function, so both directions agree. For the preview,
 * setImage() stores the picture and updatePreviewFrame() then sizes and places it through
 * layoutFor() and previewSize(). A new image alone only repaints, so the frame has to be updated
 * after it when the size should follow.
 */
#include "ui/screenhelpers.h"

#include "platform/screen/screeninfo.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace qv::screen {

quint32 displayID(const QScreen *screen)
{
    if (!screen)
        return 0;
    const auto &outputs = qv::randrOutputs();
    const auto it = outputs.constFind(screen->name());
    if (it != outputs.constEnd())
        return it.value();
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Counting from 1 leaves 0 for no screen: a screen that is not in the list has index -1 and so
    // also gives 0. The cast only matches the list's element type.
    return quint32(screens.indexOf(const_cast<QScreen *>(screen)) + 1);
}

QScreen *screen(quint32 id)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *s : screens) {
        if (displayID(s) == id)
            return s;
    }
    return nullptr;
}

QScreen *screenUnderMouse()
{
    const QPoint pos = QCursor::pos();
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Where screens overlap, as when mirrored, the first in the list wins.
    for (QScreen *s : screens) {
        if (s->geometry().contains(pos))
            return s;
    }
    return nullptr;
}

QString displayProductName(const QScreen *screen)
{
    if (!screen || (screen->model().isEmpty() && screen->manufacturer().isEmpty()))
        return QStringLiteral("Unknown screen");
    if (screen->model().isEmpty())
        return QStringLiteral("Unnamed screen");
    return screen->model();
}

QString frameDescription(const QRectF &frame)
{
    // The cast cuts toward zero and does not round: 1440.9 by 900.5 gives "1440x900".
    return QStringLiteral("%1x%2")
        .arg(static_cast<qint64>(frame.width()))
        .arg(static_cast<qint64>(frame.height()));
}

QString frameDescription(const QScreen *screen)
{
    return screen ? frameDescription(QRectF(screen->geometry())) : QString();
}

QRectF flippedRect(qreal screenHeight, const QRectF &r)
{
    // The function is its own inverse: at height 900, a rectangle with y 100 and height 200 moves
    // to y 600, and flipping that gives 100 again.
    return {r.x(), screenHeight - r.y() - r.height(), r.width(), r.height()};
}

} // namespace qv::screen

namespace qv::view {

QImage snapshotImage(QWidget *widget)
{
    if (!widget || widget->width() <= 0 || widget->height() <= 0)
        return {};
    // Twice the pixels with a ratio of 2 lets the widget draw in its usual units and still fill
    // the pixmap.
    QPixmap pm(widget->size() * 2);
    pm.setDevicePixelRatio(2.0);
    // A new pixmap's content is undefined, so parts the widget leaves unpainted need this to come
    // out transparent.
    pm.fill(Qt::transparent);
    widget->render(&pm);
    QImage image = pm.toImage();
    // Back to 1, so the image's logical size equals its pixel size.
    image.setDevicePixelRatio(1.0);
    return image;
}

namespace {

// A child widget that covers its owner and draws only the border. It filters the owner's events to
// follow its size, and the owner deletes it like any other child.
class LayerBorder : public QWidget
{
public:
    LayerBorder(QWidget *owner, const QColor &color, qreal width, qreal radius)
        : QWidget(owner)
        , m_color(color)
        , m_width(width)
        , m_radius(radius)
    {
        // applyLayerBorder() finds the overlay by this name, so the two strings must stay equal.
        setObjectName(QStringLiteral("qv_layer_border"));
        // Lets clicks pass through to what the overlay covers.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        owner->installEventFilter(this);
        setGeometry(owner->rect());
        raise();
        // A child added to a parent that is already visible stays hidden until shown.
        show();
    }

    void set(const QColor &color, qreal width, qreal radius)
    {
        m_color = color;
        m_width = width;
        m_radius = radius;
        update();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            // Puts the border back above siblings added since the last resize.
            raise();
        }
        // Returning false lets the owner still handle its own event.
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        // Needed for width 0 too, since Qt draws a zero-width pen as a one-pixel line.
        if (m_width <= 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Moving the path in by half the width keeps the stroke inside the widget: with width 4
        // the path runs 2 points in and the stroke covers 0 to 4.
        const qreal inset = m_width / 2;
        path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_radius,
                            m_radius);
        p.strokePath(path, QPen(m_color, m_width));
    }

private:
    QColor m_color;
    qreal m_width;
    qreal m_radius;
};

} // namespace

void applyLayerBorder(QWidget *widget, const QColor &color, qreal width, qreal cornerRadius)
{
    if (!widget)
        return;
    // Reuses an overlay from an earlier call, so repeated calls change one border and do not stack
    // several. Width 0 leaves the overlay in place but draws nothing.
    for (QObject *child : widget->children()) {
        if (child->objectName() == QLatin1String("qv_layer_border")) {
            // The unchecked cast relies on no other child using that name.
            static_cast<LayerBorder *>(child)->set(color, width, cornerRadius);
            return;
        }
    }
    new LayerBorder(widget, color, width, cornerRadius);
}

} // namespace qv::view

FilePromiseProvider::FilePromiseProvider(const QString &fileType)
    : m_fileType(fileType)
{ }

void FilePromiseProvider::setUserInfo(const QVariantMap &userInfo)
{
    m_userInfo = userInfo;
    const QUrl url = userInfo.value(QStringLiteral("url")).toUrl();
    if (url.isValid() && url.isLocalFile())
        setUrls({url});
    else
        removeFormat(QStringLiteral("text/uri-list"));
}

QString FilePromiseProvider::fileTypeIdentifier(const QUrl &fileUrl)
{
    const QString fallback = QStringLiteral("text/uri-list");
    const QString path = fileUrl.path();
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Only the last path component counts, so a dot in a folder name is no extension. A name
    // ending in a dot has none either.
    if (!name.contains(QLatin1Char('.')) || name.endsWith(QLatin1Char('.')))
        return fallback;
    // Matching by extension does not read the file, so one that is promised but not yet written
    // works: "/a/shot.png" gives "image/png".
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return fallback;
    return type.name();
}

VerticalExpandingImageView::VerticalExpandingImageView(QWidget *parent)
    : QWidget(parent)
{
    // Lets what lies behind show through at the corners that paintEvent clips away.
    setAttribute(Qt::WA_TranslucentBackground);
}

void VerticalExpandingImageView::setImage(const QImage &image)
{
    m_image = image;
    update();
}

QSizeF VerticalExpandingImageView::previewSize(const QSizeF &image, qreal screenWidth, qreal scale,
                                               qreal maxHeight)
{
    if (image.isEmpty() || screenWidth <= 0)
        return {};
    // A 360 x 720 image on a 1440-wide screen gives 1 - 0.25 = 0.75. At scale 2 that becomes 0.625
    // and the preview 225 x 450; at scale 1 it is 0.375. The floor of 0.1 keeps an image as wide
    // as the screen from vanishing.
    qreal f = std::max(1.0 - image.width() / screenWidth, 0.1);
    f = scale != 1 ? f / 1.2 : f * 0.5;
    const qreal h = image.height() * f;
    // With only 225 points of height, the 225 x 450 preview becomes 112.5 x 225.
    if (maxHeight < h)
        return {image.width() * f / h * maxHeight, maxHeight};
    return {image.width() * f, h};
}

VerticalExpandingImageView::Layout VerticalExpandingImageView::layoutFor(const QRectF &anchor,
                                                                         const QSizeF &image,
                                                                         const QRectF &screenFrame,
                                                                         const QRectF &visibleFrame,
                                                                         qreal scale)
{
    // The preview grows upward from the anchor's bottom edge, up to the visible top of the screen.
    const QSizeF size
        = previewSize(image, screenFrame.width(), scale, anchor.bottom() - visibleFrame.top());
    Layout layout;
    qreal x = anchor.right() + 15;
    qreal bottom = anchor.bottom();
    // On a screen from 0 to 1440, a 225-wide preview needs 240 points. An anchor from 100 to 500
    // leaves 940, so it goes right at 515. One from 1000 to 1300 leaves 140, so it goes left at
    // 760.
    if (size.width() + 15 > screenFrame.right() - anchor.right()) {
        x = anchor.left() - size.width() - 15;
        layout.position = PreviewPosition::left;
    }
    // Reached when the left side is too narrow as well: an anchor from 50 to 1400 would give -190,
    // so the preview goes inside at 1160.
    if (x < screenFrame.left()) {
        x = anchor.right() - size.width() - 15;
        bottom -= 15;
        layout.position = PreviewPosition::insideRight;
    }
    const qreal height = std::min(anchor.height(), size.height());
    layout.frame = QRectF(x, bottom - height, size.width(), height);
    return layout;
}

void VerticalExpandingImageView::updatePreviewFrame(const QRectF &anchor)
{
    // An anchor whose centre lies on no screen falls back to the primary one.
    QScreen *s = QGuiApplication::screenAt(anchor.center().toPoint());
    if (!s)
        s = QGuiApplication::primaryScreen();
    // Returns before anything is stored, so the last frame and position stay as they were.
    if (!s || m_image.isNull())
        return;
    rectFrame = anchor;
    // Dividing by the image's pixel ratio turns its size into points, the unit of the screen
    // frames.
    const Layout layout
        = layoutFor(anchor, QSizeF(m_image.size()) / m_image.devicePixelRatio(),
                    QRectF(s->geometry()), QRectF(s->availableGeometry()), s->devicePixelRatio());
    previewPosition = layout.position;
    m_imageSize = layout.frame.size();
    QWidget *host = window();
    // A top-level preview takes the global frame itself. Inside another window, that window gets
    // the global frame and the preview fills it from 0, 0, since a child's geometry is relative to
    // its parent.
    if (host == this) {
        setGeometry(layout.frame.toRect());
    } else {
        host->setGeometry(layout.frame.toRect());
        setGeometry(QRect(QPoint(0, 0), layout.frame.size().toSize()));
    }
}

void VerticalExpandingImageView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The clip must be set before drawing, because the image is scaled to the full rectangle and
    // would otherwise cover the corners.
    p.setClipPath(clip);
    if (!m_image.isNull())
        p.drawImage(QRectF(rect()), m_image);
}
