#pragma once

// A canvas for the editor window's tests: it keeps the image it was given, draws a mark where the
// tests ask, renders that on the next turn of the event loop, and records what the window told it.

#include "annotation/editor/editorsurface.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

class SurfaceDouble : public EditorSurface
{
public:
    struct Log
    {
        QImage image;
        QSizeF fitting;
        double scale = 0;
        QStringList tools;
        QList<int> zooms;
        int clears = 0;
        bool downloading = false;
        bool renderNull = false;
        QList<int> keys;
        // Whether something was drawn (the window asks before such a picture goes).
        bool changed = false;
        QList<bool> undos;
    };

    explicit SurfaceDouble(std::shared_ptr<Log> log)
        : log(std::move(log))
    { }
    QWidget *view() override { return &widget; }
    bool hasImage() const override { return !log->image.isNull(); }
    bool hasChanges() const override { return log->changed; }
    void loadImage(const QImage &image, const QSizeF &fitting, double scale) override
    {
        log->image = image;
        log->fitting = fitting;
        log->scale = scale;
        log->changed = false;
    }
    void clearCanvas() override
    {
        log->image = QImage();
        log->changed = false;
        ++log->clears;
    }
    double padding() const override { return 20; }
    QSizeF backgroundSize() const override { return log->image.size(); }
    void setContentScale(double) override { }
    void renderAnnotatedImage(std::function<void(const QImage &)> completion) override
    {
        QImage out;
        if (!log->renderNull && !log->image.isNull()) {
            out = log->image.convertToFormat(QImage::Format_ARGB32);
            QPainter(&out).fillRect(QRect(0, 0, 4, 4), Qt::red);
        }
        QTimer::singleShot(0, [completion, out] { completion(out); });
    }
    void setDownloading(bool downloading) override { log->downloading = downloading; }
    void setTool(const QString &tool) override { log->tools.append(tool); }
    void setColor(const QColor &) override { }
    void setThickness(int) override { }
    void setArrowShape(int) override { }
    void setTextProperty(const QVariantMap &) override { }
    void setEmoji(const QString &) override { }
    void applyCrop(bool) override { }
    void revertCrop() override { }
    void undoRedo(bool undo) override { log->undos.append(undo); }
    void setZoom(int percent) override { log->zooms.append(percent); }
    bool handleKeyDown(QKeyEvent *event) override
    {
        log->keys.append(event->key());
        return event->key() == Qt::Key_Delete;
    }

    std::shared_ptr<Log> log;
    QWidget widget;
};
