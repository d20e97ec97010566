#pragma once

// What the editor window needs of the canvas it hosts: show an image fitted into a space, clear
// it, take tool choices and zoom, handle plain keys, and render the finished image. The program's
// canvas host stands behind it; tests put a small double there.

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <utility>
#include <vector>

class QKeyEvent;
class QWidget;

class EditorSurface
{
public:
    virtual ~EditorSurface() = default;

    virtual QWidget *view() = 0;
    virtual bool hasImage() const = 0;
    // Whether a shape is selected (Ctrl+C copies it; without one Ctrl+C copies the picture).
    virtual bool hasSelectedShape() const { return false; }
    // Whether the picture carries work that closing it would lose: anything drawn, cropped or
    // redacted that undo could still take back.
    virtual bool hasChanges() const { return false; }
    // Shows the image fitted into the space (points); the scale is the image's pixels per point
    // (0: unknown).
    virtual void loadImage(const QImage &image, const QSizeF &fitting, double scale) = 0;
    // Removes the image and every shape, recording blur boxes included.
    virtual void clearCanvas() = 0;
    // The margin around the image, and the size of what is shown (image plus styling), in points.
    virtual double padding() const = 0;
    virtual QSizeF backgroundSize() const = 0;
    virtual void setContentScale(double scale) = 0;
    // The finished image, handed over on a later turn of the main loop (null when there is none).
    virtual void renderAnnotatedImage(std::function<void(const QImage &)> completion) = 0;
    // The same, made now (for an end that cannot wait for the main loop); null when there is none.
    virtual QImage annotatedImageNow() { return {}; }
    // The busy indicator while a library item downloads.
    virtual void setDownloading(bool downloading) = 0;

    // Tool choices, by the tools' raw values ("arrow", "text", ...).
    virtual void setTool(const QString &tool) = 0;
    virtual void setColor(const QColor &color) = 0;
    virtual void setThickness(int width) = 0;
    virtual void setArrowShape(int shape) = 0;
    virtual void setTextProperty(const QVariantMap &property) = 0;
    virtual void setEmoji(const QString &emoji) = 0;
    virtual void applyCrop(bool apply) = 0;
    virtual void revertCrop() = 0;
    virtual void undoRedo(bool undo) = 0;
    // Zoom in per cent; -1 fits the image into the window.
    virtual void setZoom(int percent) = 0;
    // A key without modifiers; true when the canvas used it.
    virtual bool handleKeyDown(QKeyEvent *event) = 0;

    // Sensitive-text findings of the image shown: a rectangle in image points (origin at the
    // image's bottom-left corner) and the kind of text.
    virtual std::vector<std::pair<QRectF, int>> &redactionDisplayResults()
    {
        return m_redactionDisplayResults;
    }
    // Covers the findings with redaction boxes, replacing the boxes placed before; returns how
    // many findings got a box (one that lies off the picture, or has no area, covers nothing and
    // gets none).
    virtual int replaceRedactionBoxes(const std::vector<std::pair<QRectF, int>> &findings)
    {
        (void)findings;
        return 0;
    }

    // Reports of the canvas.
    std::function<void(int percent)> scaleChanged;
    std::function<void(bool revertHidden, double width, double height)> cropSizeChanged;
    std::function<void()> cropCompleted;
    // False while the canvas takes the keys itself (a text is typed), true again after.
    std::function<void(bool on)> keyMonitorChanged;

private:
    std::vector<std::pair<QRectF, int>> m_redactionDisplayResults;
};
