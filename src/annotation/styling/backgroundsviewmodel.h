#pragma once

// The solid colours and background images of the styling store, each list ordered by id, for
// the background picker; adds the user's own images and deletes them with their files.

#include "annotation/styling/stylingobjects.h"

#include <QList>
#include <QObject>

#include <memory>

class StylingContext;

class BackgroundsViewModel : public QObject
{
    Q_OBJECT

public:
    explicit BackgroundsViewModel(StylingContext &context, QObject *parent = nullptr);

    QList<std::shared_ptr<SolidColor>> solidColors() const { return m_solidColors; }
    QList<std::shared_ptr<BackgroundImage>> backgroundImages() const { return m_backgroundImages; }
    void setSolidColors(const QList<std::shared_ptr<SolidColor>> &colors);
    void setBackgroundImages(const QList<std::shared_ptr<BackgroundImage>> &images);

    void fetchSolidColors();
    void fetchBackgroundImages();
    // Adds an own image (the stored copy and its thumbnail) with the next free id from 1000 and
    // saves; the list shows it after a refetch queued on the event loop.
    std::shared_ptr<BackgroundImage> addBackgroundImage(const QString &file, const QString &thumb);
    // Deletes the own image with this id and its two files (only files inside the backgrounds
    // folder are removed).
    void deleteBackgroundImage(qint64 id);
    void save();

    // Inserts the built-in rows that are missing, by id; a complete store is left as it is.
    static void seedBackgroundImages(StylingContext &context);
    static void seedSolidColors(StylingContext &context);

    // Whether a path lies inside the own-backgrounds folder (or its thumbnails), after links are
    // resolved. Only such files are removed on behalf of a stored row.
    static bool isInsideBackgroundsFolder(const QString &path);

Q_SIGNALS:
    void solidColorsChanged();
    void backgroundImagesChanged();

private:
    StylingContext &m_context;
    QList<std::shared_ptr<SolidColor>> m_solidColors;
    QList<std::shared_ptr<BackgroundImage>> m_backgroundImages;
};
