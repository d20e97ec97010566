#pragma once

// Screen, snapshot, file-promise and preview-image helpers.

#include <QColor>
#include <QImage>
#include <QMimeData>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class QScreen;

namespace qv::screen {

// The display number of a screen: its RandR output number under X11, else its 1-based place in
// the screen list.
quint32 displayID(const QScreen *screen);
// The first screen with that display number, or none.
QScreen *screen(quint32 displayID);
// The first screen whose geometry holds the pointer, or none.
QScreen *screenUnderMouse();
// The display's product name from its EDID: "Unknown screen" when the display reports nothing,
// "Unnamed screen" when it reports a maker but no model.
QString displayProductName(const QScreen *screen);
// "1440x900": width and height with their fractions dropped.
QString frameDescription(const QRectF &frame);
QString frameDescription(const QScreen *screen);
// Mirrors a rectangle between top-left and bottom-left origins in a screen of that height.
QRectF flippedRect(qreal screenHeight, const QRectF &rect);

} // namespace qv::screen

namespace qv::view {

// An image of the widget's drawing at twice its size in pixels (a 100 × 40 widget gives 200 × 80).
QImage snapshotImage(QWidget *widget);
// Draws a border of `width` in `color` with `cornerRadius` over the widget, following its size.
void applyLayerBorder(QWidget *widget, const QColor &color, qreal width, qreal cornerRadius);

} // namespace qv::view

// Drag data for an item that leaves the application as a file. `userInfo` holds "url" (the file's
// URL) and "rowNumber" (the row's index); the file URL is offered as "text/uri-list".
class FilePromiseProvider : public QMimeData
{
    Q_OBJECT

public:
    explicit FilePromiseProvider(const QString &fileType = QString());

    QString fileType() const { return m_fileType; }
    QVariantMap userInfo() const { return m_userInfo; }
    void setUserInfo(const QVariantMap &userInfo);
    QStringList writableTypes() const { return formats(); }

    // The MIME type of a promised file: by its extension, "text/uri-list" when it has none or the
    // extension is unknown.
    static QString fileTypeIdentifier(const QUrl &fileUrl);

private:
    QString m_fileType;
    QVariantMap m_userInfo;
};

// The floating preview of a scrolling capture, sized to the stitched image and placed beside the
// capture rectangle where it fits.
class VerticalExpandingImageView : public QWidget
{
    Q_OBJECT

public:
    enum class PreviewPosition { left, right, insideRight };

    struct Layout
    {
        QRectF frame; // global coordinates
        PreviewPosition position = PreviewPosition::right;
    };

    explicit VerticalExpandingImageView(QWidget *parent = nullptr);

    qreal cornerRadius = 6;
    qreal padding = 15;
    std::optional<QRectF> rectFrame;
    std::optional<PreviewPosition> previewPosition;

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    QSizeF imageSize() const { return m_imageSize; }

    // The preview size for an image on a screen `screenWidth` points wide at `scale`, with
    // `maxHeight` points available: the image shrunk by max(1 − width ÷ screen width, 0.1), then
    // halved at scale 1 or divided by 1.2 otherwise, and capped at the available height (keeping
    // the aspect ratio).
    static QSizeF previewSize(const QSizeF &image, qreal screenWidth, qreal scale, qreal maxHeight);
    // Where the preview goes for an anchor (global coordinates): right of it 15 points away, else
    // left of it, else inside its right edge 15 points up; its bottom at the anchor's bottom.
    static Layout layoutFor(const QRectF &anchor, const QSizeF &image, const QRectF &screenFrame,
                            const QRectF &visibleFrame, qreal scale);

    // Sizes and places the preview's window for the anchor rectangle (global coordinates).
    void updatePreviewFrame(const QRectF &anchor);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
    QSizeF m_imageSize;
};
