#pragma once

// MainViewController: the content of the list window under the tray icon. One table shows the
// rows of running uploads (on the Personal dashboard) above the items of the selected dashboard,
// with the tools bar, dashboard tabs, search, placeholders, the user menu, the activity badge,
// a seam for the update banner and the bottom status bar.
//
// Everything here runs on the GUI thread; calls from other threads (the bus, the socket) are
// moved there first, so the rows, the lists and the upload queue never race.
//
// Entry point for the application: MainViewController::mainController().

#include "library/bottombarview.h"
#include "library/itemsviewmodel.h"
#include "library/window/dashboard.h"
#include "library/window/mainlistmodel.h"
#include "library/window/uploadrow.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ImageTextField;
class MainListView;
class QAbstractButton;
class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;
class TabsButtonBar;

// A workspace as the user menu lists it.
struct MenuWorkspace
{
    QString id;
    QString name;
};

class UpdateReadyBannerView;

class MainViewController : public QWidget
{
    Q_OBJECT

public:
    // The program's one main list, made on first use on the GUI thread (from another thread the
    // call waits for the GUI thread to make it).
    static MainViewController *mainController();

    explicit MainViewController(QWidget *parent = nullptr);
    ~MainViewController() override;

    // What lives in other subsystems; each is optional.
    struct Hooks
    {
        std::function<void()> refreshUser; // refetch the user record ("userInfoUpdated" follows)
        std::function<void()> showFailedUploads;
        std::function<void()> checkForUpdates;
        // The update banner's buttons.
        std::function<void()> relaunchToUpdate;
        std::function<void()> showWhatsNew;
        std::function<void()> showRequestWindow;
        std::function<void()> reconnectSocket; // default: the program's real-time socket
        // Answers a question in place of its box: message, informative text, buttons; returns
        // the chosen index.
        std::function<int(const QString &, const QString &, const QStringList &)> runAlert;
        // Whether the clipboard holds an image (the More menu offers "Annotate from Clipboard").
        std::function<std::optional<QImage>()> clipboardImage;
        // The workspace's desktop-upload folder code (uploads there are inserted like top level).
        std::function<QString()> desktopUploadFolder;
    };
    void setHooks(Hooks hooks);

    // ---- Rows and dashboards ------------------------------------------------------------------
    Dashboard dashboard() const { return m_dashboard; }
    std::optional<Dashboard> lastDashboard() const { return m_lastDashboard; }
    ItemsViewModel &list(Dashboard dashboard);
    const QList<MainRow> &items() const;
    const QList<UploadRowModelPtr> &uploadItems() const { return m_uploadItems; }
    bool shouldSync() const { return m_shouldSync; }
    void setShouldSync(bool value) { m_shouldSync = value; }

    void reloadTable();
    void dashboardTabSelected(const QString &title);
    void loadNextPage(qint64 offset);
    void search(const QString &query);
    void showSearchResults(qint64 total, const QString &query);
    void openWebSearch(const QString &query);
    ItemsViewModel *listContaining(const ItemViewModelPtr &item);
    void propagateItemChange(const QString &kind, const ItemViewModelPtr &item);
    void showDashboardMessage(const QString &name);

    // ---- Upload rows and the queue ------------------------------------------------------------
    void addUpload(const QVListItemPtr &item); // older road
    void addUploadRow(const UploadRowItemPtr &item); // either road
    void uploaded(const UploadRowItemPtr &item);
    void uploaded(const QVListItemPtr &item);
    // The item is the one the upload road reports on (a QVListItemPtr or the newer road's item,
    // in a QVariant): its own row, else the row of its code when it has one.
    void cancelUpload(const QVariant &item);
    void failUpload(const QVariant &item);
    void removeUpload(const QString &code);
    void removeReplace(const QString &code, bool isFolder);
    void removeReplaceWithCode(const QString &code, const QString &type);
    void reset();
    void startNextUpload();
    UploadRowModelPtr uploadRow(const QString &code) const;
    UploadRowModelPtr uploadRowOf(const QVariant &item) const;

    // ---- Loading and live updates -------------------------------------------------------------
    void loadLists();
    void tableDidScroll();
    void syncCache(const QList<ItemViewModelPtr> &items);
    void syncItems();
    void removeCachedItems();
    void tableClicked(int row);
    // The socket's item changes (any thread).
    void update(const QVariantList &changes);
    void sendLogs();

    // ---- Menus and tools ----------------------------------------------------------------------
    void toolsHandler(const QString &title);
    void toolHoverDidChange(bool inside, const QString &title);
    QMenu *moreMenu() const { return m_moreMenu; }
    void openMoreMenu();
    void moreMenuHandler(const QString &title);
    QMenu *userMenu() const { return m_userMenu; }
    void rebuildUserMenu();
    void appMenuHandler(const QString &title);
    void logsMenuHandler(const QString &title);
    void workspaceHandler(const QString &workspaceId, bool isCurrent);
    void webDashboardHandler();
    void activitiesHandler();
    void connectionDidChange(bool connected);
    void setScreencastRecording(bool recording);
    bool isScreencastRecording() const { return m_isScreencastRecording; }

    // The account subsystem feeds these.
    void setWorkspaces(const QList<MenuWorkspace> &workspaces);
    void setUserProfile(const QString &name, const QString &email);
    // The account's picture of the user in place of the placeholder button (the list owns it).
    void setUserAvatarView(QWidget *avatar);
    QWidget *userAvatarView() const { return m_userAvatar; }
    void openUserMenu();
    void setActivityCount(int count);
    // The update banner's seam: the version of a ready update, or none.
    void setUpdateBannerVersion(const std::optional<QString> &version);
    bool hasActiveUploads() const;
    // Signing out cancels the uploads under way: with any, the user is asked first, beside
    // everything else. `proceed` runs when the sign-out may go ahead (at once without uploads).
    void confirmSignOut(std::function<void()> proceed);

    // ---- Dragging out -------------------------------------------------------------------------
    // The drag data of a row: a cached file as "text/uri-list"; a video (or a file not cached
    // yet, whose download then starts) as its link card. Null for rows that cannot be dragged.
    QMimeData *dragData(const MainRow &row);
    // Writes the file of the item with that code into the folder (from the cache, or downloaded
    // and then removed); the completion gets the written path or an error text.
    void writeDraggedFile(const QString &code, const QString &folder,
                          std::function<void(std::optional<QString> path, QString error)> done);

    // ---- Parts, for tests and the shell ---------------------------------------------------------
    MainListView *tableView() const { return m_tableView; }
    BottombarView *bottombar() const { return m_bottombar; }
    TabsButtonBar *dashboardTabs() const { return m_tabs; }
    ImageTextField *searchBox() const { return m_searchBox; }
    QWidget *placeholder() const { return m_placeholder; }
    QString placeholderTitle() const;
    QString placeholderDescription() const;
    QString placeholderImageName() const { return m_placeholderImage; }
    bool placeholderButtonShown() const;
    bool spinnerShown() const;
    QLabel *activityLabel() const { return m_activityLabel; }
    UpdateReadyBannerView *updateBanner() const { return m_updateBanner; }

    // 360x480 unless its tools need more room; it can be made smaller down to what its parts
    // need (the list scrolls), so it fits short screens.
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A warning box of this window with its buttons (in `made`, in order), the first the one that
    // acts; with more than one, the last is the default.
    QMessageBox *alertBox(const QString &message, const QString &info, const QStringList &buttons,
                          QList<QAbstractButton *> &made);
    // A question beside everything else (it blocks this window alone): `answered` gets
    // the index of the chosen button, or -1, once the user chooses, while this window lives.
    // `name` is the box's object name (QuestionBox::raiseOpen finds it by that).
    void ask(const QString &message, const QString &info, const QStringList &buttons,
             std::function<void(int answer)> answered = {}, const QString &name = {});
    void setupView();
    void setUploadItems(const QList<UploadRowModelPtr> &rows);
    void uploadRowDidDelete(const UploadRowModelPtr &row, bool restoreReplaced);
    void uploadRowDidFail(const UploadRowModelPtr &row);
    void hookRow(const UploadRowModelPtr &row);
    void listDidUpdate(ItemsViewModel *list);
    void hookItems();
    void showPlaceholder(bool shown);
    void setSpinner(bool shown);
    void switchWorkspace(const QString &workspaceId);
    void updateActivityBadge();
    QList<ItemsViewModel *> allLists();

    Hooks m_hooks;
    Dashboard m_dashboard = Dashboard::personal;
    std::optional<Dashboard> m_lastDashboard;
    ItemsViewModel *m_personal;
    ItemsViewModel *m_team;
    ItemsViewModel *m_shared;
    ItemsViewModel *m_favorites;
    ItemsViewModel *m_search;
    QList<UploadRowModelPtr> m_uploadItems;
    bool m_shouldSync = true;
    bool m_isFirstRequestDone = false;
    bool m_isScreencastRecording = false;
    std::optional<QImage> m_clipboardImage;
    QList<MenuWorkspace> m_workspaces;
    QString m_userName;
    QString m_userEmail;
    int m_activityCount = 0;
    quint64 m_bottombarToken = 0;

    MainListModel *m_model;
    MainListView *m_tableView;
    BottombarView *m_bottombar;
    TabsButtonBar *m_tabs;
    ImageTextField *m_searchBox;
    QWidget *m_toolsBar;
    QWidget *m_placeholder;
    QLabel *m_placeholderTitle;
    QLabel *m_placeholderDescription;
    QLabel *m_placeholderImageView;
    QPushButton *m_placeholderBtn;
    QString m_placeholderImage;
    QLabel *m_spinner;
    QPushButton *m_userBtn;
    QPointer<QWidget> m_userAvatar;
    QMenu *m_userMenu;
    QMenu *m_moreMenu;
    QLabel *m_activityLabel;
    UpdateReadyBannerView *m_updateBanner;
};
