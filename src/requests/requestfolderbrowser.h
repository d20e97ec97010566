#pragma once

// The folder list of the folder chooser: the selected library's tree as a flat, scrolling list of
// rows, each indented by its depth with a disclosure slot (expand or collapse, a spinner while the
// folder's children load, a retry button when their listing failed); a click on a row picks its
// folder. A placeholder shows over the list while the root loads and when it failed, and a folder
// just made is scrolled into view. Rows are painted by a delegate, so only visible rows cost
// anything; the tree and all loading belong to the form state.

#include "requests/requestformstate.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class RequestButton;
class RequestSpinner;

// The rows of the browser: the visible folder rows and, right after the row of the folder under
// which it is open, the new-folder row.
class RequestFolderRowsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    struct Entry
    {
        RequestFolderRow row;
        bool isNewFolder = false;
    };
    enum Role { IdRole = Qt::UserRole + 1 };

    explicit RequestFolderRowsModel(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const Entry &entry(int row) const { return m_entries.at(row); }
    // Takes the entries; resets the model only when the rows themselves changed (ids, depths,
    // the new-folder row), so an open new-folder field keeps its text and focus.
    bool setEntries(QList<Entry> entries);
    int rowOf(const QString &id) const;

private:
    QList<Entry> m_entries;
};

class RequestNewFolderRowView : public QWidget
{
    Q_OBJECT

public:
    RequestNewFolderRowView(RequestFormState &state, int depth, QWidget *parent = nullptr);
    QLineEdit *field() const { return m_field; }
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    RequestFormState &m_state;
    int m_depth;
    QWidget *m_box = nullptr;
    QLineEdit *m_field = nullptr;
    RequestSpinner *m_spinner = nullptr;
    QLabel *m_error = nullptr;
};

class RequestFolderList : public QListView
{
    Q_OBJECT

public:
    RequestFolderList(RequestFormState &state, QWidget *parent = nullptr);
    RequestFolderRowsModel *rowsModel() const { return m_model; }
    int spinnerAngle() const { return m_angle; }
    void tickSpinner() { m_angle = (m_angle + 30) % 360; }

    // What a click at a point of the viewport does: the disclosure slot or the row.
    enum class Hit { none, disclosure, row };
    Hit hitAt(const QPoint &viewportPos, QModelIndex *index = nullptr) const;
    QRect disclosureRect(const QModelIndex &index) const;
    QRect rowButtonRect(const QModelIndex &index) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    RequestFormState &m_state;
    RequestFolderRowsModel *m_model;
    int m_angle = 0;
};

class RequestFolderBrowser : public QWidget
{
    Q_OBJECT

public:
    RequestFolderBrowser(RequestFormState &state, QWidget *parent = nullptr);

    RequestFolderList *list() const { return m_list; }
    // The placeholder's text, empty when it shows nothing.
    QString placeholderText() const;
    RequestNewFolderRowView *newFolderRow() const { return m_newFolderRow; }
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void reveal(const QString &id);

    RequestFormState &m_state;
    RequestFolderList *m_list = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_failed = nullptr;
    QPointer<RequestNewFolderRowView> m_newFolderRow;
    QTimer m_spin;
    QString m_revealing;
};
