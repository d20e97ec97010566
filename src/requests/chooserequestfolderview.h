#pragma once

// The second screen of the request window: pick the library in a menu, browse its folder tree,
// make a folder inside the picked one, and leave with "Select" (adopt it) or back (discard it).

#include "requests/requestformstate.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QMenu;
class RequestButton;
class RequestFolderBrowser;

// The library selector: the selected library's icon and name and a chevron, in the field outline;
// a click opens a menu of the libraries under it.
class RequestLibrarySelector : public QAbstractButton
{
    Q_OBJECT

public:
    explicit RequestLibrarySelector(QWidget *parent = nullptr);
    void setLibraries(const QList<RequestLibrary> &libraries, const QString &selectedLibraryID);
    std::function<void(const RequestLibrary &)> onSelect;
    // The menu a click opens (none when there are no libraries); the caller runs it.
    QMenu *makeMenu(QWidget *parent);
    QSize sizeHint() const override { return {420, 48}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<RequestLibrary> m_libraries;
    QString m_selectedID;
    QString m_iconName;
    QString m_title;
};

class ChooseRequestFolderView : public QWidget
{
    Q_OBJECT

public:
    ChooseRequestFolderView(RequestFormState &state, std::function<void()> onBack,
                            std::function<void()> onSelect, QWidget *parent = nullptr);

    RequestFolderBrowser *browser() const { return m_browser; }
    RequestLibrarySelector *librarySelector() const { return m_selector; }
    // Runs the library menu modally (tests replace it to choose without a menu loop).
    std::function<void(QMenu *, const QPoint &)> popUpMenu;
    void refresh();

private:
    RequestFormState &m_state;
    RequestLibrarySelector *m_selector = nullptr;
    RequestFolderBrowser *m_browser = nullptr;
    RequestButton *m_new = nullptr;
    RequestButton *m_select = nullptr;
};
