#pragma once

// The stock-image picker: a window of its own in which the user searches the stock-photo service
// and picks one photo as a background. A pick downloads the full-size photo into the
// backgrounds folder and hands the file to the opener, which turns it into a background and
// closes the window.

#include "annotation/styling/stockphotos.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class DebouncedState;
class QLineEdit;
class QGridLayout;
class QProgressBar;
class QScrollArea;

// One photo's card: the medium rendition (grey until it has loaded), and while the pointer is over
// it a badge saying whether the photo is upright ("portrait") or not ("landscape").
class PexelsCardView : public QAbstractButton
{
    Q_OBJECT

public:
    PexelsCardView(PexelPhotoViewModel photo, QWidget *parent = nullptr);

    const PexelPhotoViewModel &photo() const { return m_photo; }
    void setPicture(const QImage &picture);
    bool hasPicture() const { return !m_picture.isNull(); }
    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);
    // "portrait" when the photo is taller than wide, "landscape" otherwise.
    QString badge() const;
    bool previewRequested = false;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    PexelPhotoViewModel m_photo;
    QImage m_picture;
    bool m_hovered = false;
};

class PhotosSearchContentView : public QWidget
{
    Q_OBJECT

public:
    static const QString homeKeyword;

    PhotosSearchContentView(StockPhotoService service,
                            std::function<void(const QString &file)> onAdd,
                            QWidget *parent = nullptr);
    ~PhotosSearchContentView() override;

    QLineEdit *searchField() const { return m_search; }
    DebouncedState *searchText() const { return m_searchText; }
    PexelPhotosListViewModel &photosListVM() const { return *m_photos; }
    PexelPhotosListViewModel &curatedPhotosListVM() const { return *m_curated; }
    // The list the grid shows: the search's while there is a search text, the home page's else.
    PexelPhotosListViewModel &shownList() const;
    QList<PexelsCardView *> cards() const { return m_cards; }
    bool isLoadingMorePhotos() const { return m_loading > 0; }
    bool showPopup() const { return m_showPopup; }
    QWidget *busyOverlay() const { return m_overlay; }
    QScrollArea *scrollArea() const { return m_scroll; }

    // Downloads the photo and hands the file to the opener.
    void pick(const PexelPhotoViewModel &photo);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fetch(PexelPhotosListViewModel &list, const QString &query, int page);
    void debouncedTextChanged();
    void rebuildGrid();
    void layoutCards();
    // Loads the previews of the cards in view and asks for the next page when the grid's end is
    // in view.
    void updateVisible();
    void setShowPopup(bool shown);

    StockPhotoService m_service;
    std::function<void(const QString &)> m_onAdd;
    PexelPhotosListViewModel *m_photos;
    PexelPhotosListViewModel *m_curated;
    DebouncedState *m_searchText;
    QString m_query;
    QLineEdit *m_search;
    QScrollArea *m_scroll;
    QWidget *m_grid;
    QGridLayout *m_gridLayout;
    QProgressBar *m_progress;
    QWidget *m_overlay;
    QList<PexelsCardView *> m_cards;
    int m_columns = 0;
    int m_loading = 0;
    bool m_showPopup = false;
    bool m_homeRequested = false;
};

// Owns at most one picker window for one opener.
class PhotosSearchWindowManager : public QObject
{
    Q_OBJECT

public:
    explicit PhotosSearchWindowManager(QObject *parent = nullptr);
    ~PhotosSearchWindowManager() override;

    // Opens the picker, or brings the open one forward (it keeps the handler it was made with).
    // The handler runs on a background thread with the downloaded file. Without a configured
    // service nothing opens.
    void show(std::function<void(const QString &file)> onAdd);
    // Closes the window, if any, on the main thread; callable from any thread.
    void close();

    QWidget *window() const { return m_window; }
    PhotosSearchContentView *content() const;

private:
    QPointer<QWidget> m_window;
};
