/*
 * Adapts the window's EditorSurface calls to a qv::editor::AnnotationViewController, which the
 * object keeps as a pointer and also gives out through host().
 */
#pragma once

// The program's canvas behind the editor window: the canvas host and its canvas, driven through
// the window's surface interface.

#include "annotation/editor/editorsurface.h"

#include <memory>

namespace qv::editor {
// The header holds only a pointer to the controller, so this declaration is enough; code that
// calls through host() needs the full definition.
class AnnotationViewController;
}

class CanvasHostSurface : public EditorSurface
{
public:
    CanvasHostSurface();
    ~CanvasHostSurface() override;

    qv::editor::AnnotationViewController *host() const { return m_host; }

    QWidget *view() override;
    bool hasImage() const override;
    bool hasSelectedShape() const override;
    bool hasChanges() const override;
    void loadImage(const QImage &image, const QSizeF &fitting, double scale) override;
    void clearCanvas() override;
    double padding() const override;
    QSizeF backgroundSize() const override;
    void setContentScale(double scale) override;
    // The picture arrives through the completion, whereas annotatedImageNow returns it to the
    // caller directly.
    void renderAnnotatedImage(std::function<void(const QImage &)> completion) override;
    QImage annotatedImageNow() override;
    void setDownloading(bool downloading) override;
    void setTool(const QString &tool) override;
    void setColor(const QColor &color) override;
    void setThickness(int width) override;
    void setArrowShape(int shape) override;
    void setTextProperty(const QVariantMap &property) override;
    void setEmoji(const QString &emoji) override;
    void applyCrop(bool apply) override;
    void revertCrop() override;
    void undoRedo(bool undo) override;
    // Per cent of the picture's own size, whatever working copy the canvas holds.
    void setZoom(int percent) override;
    int shownZoom() const;
    bool handleKeyDown(QKeyEvent *event) override;
    // The reference is mutable, so edits made through it reach the list itself and not a copy.
    std::vector<std::pair<QRectF, int>> &redactionDisplayResults() override;
    int replaceRedactionBoxes(const std::vector<std::pair<QRectF, int>> &findings) override;

private:
    // There is no default initialiser, so the constructor must set it before host() or any other
    // method reads it.
    qv::editor::AnnotationViewController *m_host;
};
