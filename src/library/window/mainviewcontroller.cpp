/*
 * Runs the main window: it builds the widgets, keeps one ItemsViewModel per dashboard plus the
 * upload rows, and turns clicks, menu entries and live changes into list updates, bus messages or
 * web pages. When a list or m_uploadItems changes, reloadTable() recomposes the rows for
 * m_dashboard and hands them whole to MainListModel. startNextUpload() pumps the upload queue and
 * has to be called again whenever a row is added, finishes, fails or goes. Widgets and rows belong
 * to the main thread, so entry points such as addUploadRow() and update() post themselves there
 * when called from another.
 */
#include "library/window/mainviewcontroller.h"

#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "core/questionbox.h"
#include "library/downloads.h"
#include "library/libraryservices.h"
#include "library/syncmanager.h"
#include "library/window/rowviews.h"
#include "library/window/updatereadybanner.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/userdefaults.h"
#include "ui/colors.h"
#include "ui/cursorbutton.h"
#include "ui/imagecatalogue.h"
#include "ui/textfields.h"
#include "upload/clipboardhelper.h"
#include "upload/newer/listitem.h"
#include "web/apiclient.h"
#include "web/endpoints.h"
#include "web/socket/qvsockethelper.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

void sendMessage(const QString &name, const QVariant &data = {})
{
    QVMessageManager::sharedManager().send(name, data);
}

} // namespace

MainViewController *MainViewController::mainController()
{
    // The QPointer turns null when the widget is destroyed, so the next call makes a new
    // controller instead of returning a dangling one.
    static QPointer<MainViewController> controller;
    if (!qv::DispatchQueue::isMainThread()) {
        MainViewController *out = nullptr;
        // Blocks the calling thread until the main queue has run the block. The main thread must
        // therefore not be waiting for that thread, or both stand still.
        qv::DispatchQueue::main().sync([&out] { out = mainController(); });
        return out;
    }
    if (!controller)
        controller = new MainViewController();
    return controller;
}

MainViewController::MainViewController(QWidget *parent)
    : QWidget(parent)
    , m_personal(new ItemsViewModel(this))
    , m_team(new ItemsViewModel(this))
    , m_shared(new ItemsViewModel(this))
    , m_favorites(new ItemsViewModel(this))
    , m_search(new ItemsViewModel(this))
{
    // setupView() comes last because it hooks the five lists and selects a dashboard, so the lists
    // must exist by then.
    m_personal->setIsPersonal(true);
    setupView();
}

MainViewController::~MainViewController()
{
    qv::NotificationCenter::defaultCenter().removeObserver(m_bottombarToken);
    // renamingView() is shared by the list views, so a rename is ended only when it is open in
    // this controller's own table.
    if (MainListView::renamingView() == m_tableView)
        m_tableView->endRename();
}

void MainViewController::setHooks(Hooks hooks)
{
    // Replaces the whole set. A hook may be left empty: it is tested before it is called.
    m_hooks = std::move(hooks);
}

ItemsViewModel &MainViewController::list(Dashboard dashboard)
{
    switch (dashboard) {
    case Dashboard::personal:
        return *m_personal;
    case Dashboard::shared:
        return *m_shared;
    case Dashboard::team:
        return *m_team;
    case Dashboard::favorites:
        return *m_favorites;
    case Dashboard::search:
        return *m_search;
    }
    // Reached only by a value outside the enum, because a reference has to be returned.
    return *m_personal;
}

QList<ItemsViewModel *> MainViewController::allLists()
{
    return {m_personal, m_team, m_shared, m_favorites, m_search};
}

const QList<MainRow> &MainViewController::items() const
{
    return m_model->rows();
}

// ---- Set-up -----------------------------------------------------------------------------------

QSize MainViewController::sizeHint() const
{
    return QSize(360, 480).expandedTo(minimumSizeHint());
}

void MainViewController::setupView()
{
    // Without this the widget would not paint the window colour set in the palette below.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window,
                 qv::color::namedColor(QStringLiteral("main-window-background"), Qt::white));
    setPalette(pal);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header: user button, activity badge, tools.
    auto *header = new QWidget(this);
    // Every button of the header is as wide as its title or picture needs and no wider, so the
    // whole row fits the window: the tools are never clipped.
    header->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; border-radius: 4px; padding: 4px 5px; background: none; }"
        "QPushButton:hover { background: rgba(0, 0, 0, 16); }"
        "QPushButton:pressed { background: rgba(0, 0, 0, 32); }"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 8, 8, 4);
    headerLayout->setSpacing(2);
    m_toolsBar = new QWidget(header);
    auto *tools = new QHBoxLayout(m_toolsBar);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(0);
    m_moreMenu = new QMenu(this);
    for (const char *title :
         {"Upload File", "Capture Timed Screenshot", "Capture Scrolling Screenshot", "Compose Note",
          "Record Camera", "Record Voice Note", "Annotate from Clipboard",
          "Upload from Clipboard"}) {
        // The entry's text is also its key: moreMenuHandler() compares it with the same words, so
        // a title has to change in both places.
        m_moreMenu->addAction(QString::fromLatin1(title));
    }
    connect(m_moreMenu, &QMenu::triggered, this,
            [this](QAction *action) { moreMenuHandler(action->text()); });
    for (const char *title : {"Capture", "Record", "GIF", "Request", "More"}) {
        auto *button = new QPushButton(QString::fromLatin1(title), m_toolsBar);
        button->setObjectName(QStringLiteral("tool-") + QString::fromLatin1(title).toLower());
        button->setFlat(true);
        // Sends the button's Enter and Leave events through eventFilter(), which shows the hint in
        // the bottom bar.
        button->installEventFilter(this);
        // The title is captured by value, as a QString of its own, and toolsHandler() picks the
        // action by it.
        connect(button, &QPushButton::clicked, this,
                [this, t = QString::fromLatin1(title)] { toolsHandler(t); });
        tools->addWidget(button);
    }
    headerLayout->addWidget(m_toolsBar);
    headerLayout->addStretch(1);
    auto *webButton = new QPushButton(header);
    webButton->setIcon(qv::images::icon(QStringLiteral("window-web-dashboard")));
    webButton->setObjectName(QStringLiteral("web-dashboard"));
    webButton->setToolTip(QStringLiteral("Open Dashboard in Browser"));
    webButton->setFlat(true);
    connect(webButton, &QPushButton::clicked, this, [this] { webDashboardHandler(); });
    headerLayout->addWidget(webButton);
    auto *activity = new QPushButton(header);
    activity->setObjectName(QStringLiteral("activities"));
    activity->setIcon(qv::images::icon(QStringLiteral("window-activities")));
    activity->setToolTip(QStringLiteral("Activity"));
    activity->setFlat(true);
    connect(activity, &QPushButton::clicked, this, [this] { activitiesHandler(); });
    headerLayout->addWidget(activity);
    m_activityLabel = new QLabel(header);
    m_activityLabel->setStyleSheet(QStringLiteral(
        "color: white; background: rgb(227,105,135); border-radius: 9px; padding: 0 5px;"));
    m_activityLabel->hide();
    headerLayout->addWidget(m_activityLabel);
    // The user's avatar once the user record is in; the placeholder until then.
    m_userBtn = new QPushButton(header);
    m_userBtn->setObjectName(QStringLiteral("user-menu"));
    m_userBtn->setIcon(qv::images::icon(QStringLiteral("window-avatar-placeholder")));
    m_userBtn->setIconSize(QSize(22, 22));
    m_userBtn->setToolTip(QStringLiteral("Account"));
    m_userBtn->setFlat(true);
    m_userMenu = new QMenu(this);
    connect(m_userBtn, &QPushButton::clicked, this, [this] { openUserMenu(); });
    headerLayout->addWidget(m_userBtn);
    root->addWidget(header);

    // The update banner: no height until a ready update's version is set.
    m_updateBanner = new UpdateReadyBannerView(this);
    // The hook is looked up at the click and not here, because setHooks() can only be called once
    // the constructor has finished.
    m_updateBanner->onRelaunch = [this] {
        if (m_hooks.relaunchToUpdate)
            m_hooks.relaunchToUpdate();
    };
    m_updateBanner->onWhatsNew = [this] {
        if (m_hooks.showWhatsNew)
            m_hooks.showWhatsNew();
    };
    root->addWidget(m_updateBanner);

    // Tabs and search.
    m_tabs = new TabsButtonBar(this);
    QFont tabFont = font();
    tabFont.setPixelSize(12);
    m_tabs->setTabFont(tabFont);
    m_tabs->setItems(dashboardTabTitles().join(QLatin1Char(',')));
    m_tabs->didSelect = [this](const QString &title) { dashboardTabSelected(title); };
    root->addWidget(m_tabs);
    m_searchBox = new ImageTextField(this);
    m_searchBox->setPlaceholderString(QStringLiteral("Search"));
    m_searchBox->setTextTopPadding(5.0);
    m_searchBox->setMinimumHeight(30);
    // An empty text is passed on as well: search() takes it as the end of the search and goes back
    // to the earlier dashboard.
    m_searchBox->didEndEditing = [this](const QString &text) {
        if (!text.isEmpty())
            std::fprintf(stdout, "Search Query: %s\n", qPrintable(text));
        search(text);
    };
    root->addWidget(m_searchBox);

    // The list and its placeholder.
    auto *listContainer = new QWidget(this);
    auto *stack = new QVBoxLayout(listContainer);
    stack->setContentsMargins(0, 0, 0, 0);
    m_model = new MainListModel(this);
    // The model decides which row is dragged; what the drag carries is built here, where the file
    // cache and the item's link are at hand.
    m_model->dragData = [this](const MainRow &row) { return dragData(row); };
    m_tableView = new MainListView(listContainer);
    m_tableView->setModel(m_model);
    m_tableView->rowClicked = [this](int row) { tableClicked(row); };
    m_tableView->didScroll = [this] { tableDidScroll(); };
    m_tableView->dragWillBegin = [](int) { Library::hideListWindow(); };
    stack->addWidget(m_tableView);
    m_placeholder = new QWidget(listContainer);
    auto *ph = new QVBoxLayout(m_placeholder);
    m_placeholderImageView = new QLabel(m_placeholder);
    m_placeholderImageView->setAlignment(Qt::AlignCenter);
    m_placeholderTitle = new QLabel(m_placeholder);
    m_placeholderTitle->setAlignment(Qt::AlignCenter);
    QFont titleFont = font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    m_placeholderTitle->setFont(titleFont);
    m_placeholderDescription = new QLabel(m_placeholder);
    m_placeholderDescription->setAlignment(Qt::AlignCenter);
    m_placeholderDescription->setWordWrap(true);
    m_placeholderBtn = new QPushButton(QStringLiteral("Invite Teammates"), m_placeholder);
    connect(m_placeholderBtn, &QPushButton::clicked, this, [this] { webDashboardHandler(); });
    ph->addStretch(1);
    ph->addWidget(m_placeholderImageView);
    ph->addWidget(m_placeholderTitle);
    ph->addWidget(m_placeholderDescription);
    ph->addWidget(m_placeholderBtn, 0, Qt::AlignHCenter);
    ph->addStretch(1);
    // The table and the placeholder share this layout, and showPlaceholder() keeps one of the two
    // visible.
    m_placeholder->hide();
    stack->addWidget(m_placeholder);
    m_spinner = new QLabel(QStringLiteral("Loading\u2026"), listContainer);
    m_spinner->setAlignment(Qt::AlignCenter);
    stack->addWidget(m_spinner);
    root->addWidget(listContainer, 1);

    m_bottombar = new BottombarView(this);
    root->addWidget(m_bottombar);

    // The spinner stays until the list of the current dashboard reports a state other than
    // fetching; see listDidUpdate().
    setSpinner(true);
    hookItems();

    QPointer<MainViewController> self(this);
    // The notification's object is either a BottombarMessage or a map with "message" and "show".
    // Anything else leaves the optional empty and is ignored.
    m_bottombarToken = qv::NotificationCenter::defaultCenter().addObserver(
        Library::bottombarNotificationName(), [self](const qv::Notification &n) {
            std::optional<BottombarMessage> message;
            if (n.object.canConvert<BottombarMessage>()) {
                message = n.object.value<BottombarMessage>();
            } else if (n.object.typeId() == QMetaType::QVariantMap) {
                const QVariantMap map = n.object.toMap();
                const QVariant text = map.value(QStringLiteral("message"));
                const QVariant show = map.value(QStringLiteral("show"));
                // A missing key gives an invalid QVariant, which fails this test too, so a map
                // needs both values with the right types.
                if (text.typeId() != QMetaType::QString || show.typeId() != QMetaType::Bool)
                    return;
                BottombarMessage m;
                m.text = text.toString();
                m.isVisible = show.toBool();
                message = m;
            }
            if (!message)
                return;
            // The bar is touched on the main queue only, whichever thread posted the notification.
            // The QPointer is tested there because the window may have gone since.
            qv::DispatchQueue::main().async([self, m = *message] {
                if (!self)
                    return;
                if (m.isVisible)
                    self->m_bottombar->show(m);
                else
                    self->m_bottombar->hide(m);
            });
        });

    m_tabs->setSelectedTitle(dashboardRawValue(m_dashboard));
    rebuildUserMenu();
}

void MainViewController::hookItems()
{
    for (ItemsViewModel *l : allLists()) {
        QPointer<MainViewController> self(this);
        // The list passed in is ignored, since reloadTable() reads the lists itself. The plain
        // pointer l holds as long as self does, because the lists are children of the controller.
        l->itemsUpdated = [self, l](const QList<ItemViewModelPtr> &) {
            if (self)
                self->listDidUpdate(l);
        };
    }
}

void MainViewController::listDidUpdate(ItemsViewModel *l)
{
    // Only the list on screen may end the spinner; another dashboard's list finishing first says
    // nothing about it.
    if (l == &list(m_dashboard) && l->state() != ItemsViewModel::State::fetching)
        setSpinner(false);
    reloadTable();
}

void MainViewController::setSpinner(bool shown)
{
    m_spinner->setVisible(shown);
}

bool MainViewController::spinnerShown() const
{
    // isHidden() asks about the label's own flag. isVisible() would also be false while the whole
    // window is closed.
    return !m_spinner->isHidden();
}

void MainViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A rename still open from the last time the window was shown ends here.
    if (auto *renaming = MainListView::renamingView())
        renaming->endRename();
    const double now = double(QDateTime::currentSecsSinceEpoch());
    for (ItemsViewModel *l : allLists()) {
        for (const auto &item : l->items()) {
            // 604800 seconds are 7 days: only items changed within them get their description
            // renewed. A missing date counts as 0, long past, and is skipped.
            if (now - item->modifiedDate().value_or(0) < 604800)
                item->updateModifiedDesc();
        }
    }
    // Sets the "No Internet Connection" message afresh from the current state each time the window
    // is shown.
    connectionDidChange(
        AppStateManager::shared().currentState().hasComponentOfClass<ConnectedState>());
}

bool MainViewController::eventFilter(QObject *watched, QEvent *event)
{
    // The parent test limits the hints to the tool buttons, should the filter be installed on
    // other buttons as well.
    if (auto *button = qobject_cast<QPushButton *>(watched);
        button && button->parent() == m_toolsBar) {
        if (event->type() == QEvent::Enter)
            toolHoverDidChange(true, button->text());
        else if (event->type() == QEvent::Leave)
            toolHoverDidChange(false, button->text());
    }
    // The event is passed on and not swallowed, so the buttons still get their own hover look.
    return QWidget::eventFilter(watched, event);
}

// ---- Rows ---------------------------------------------------------------------------------------

void MainViewController::reloadTable()
{
    // The model and the views may be changed on the main thread only; a call from elsewhere
    // returns at once and the reload follows later.
    if (!qv::DispatchQueue::isMainThread()) {
        QPointer<MainViewController> self(this);
        qv::DispatchQueue::main().async([self] {
            if (self)
                self->reloadTable();
        });
        return;
    }
    // The old rows lose their callback first, so an item that is no longer on screen stops
    // reporting. Items that stay get a new one below.
    for (const auto &row : m_model->rows()) {
        if (row.kind == MainRow::Kind::item)
            row.item->didUpdate = {};
    }
    ItemsViewModel &current = list(m_dashboard);
    QList<MainRow> rows;
    // Upload rows appear on Personal only, above the library items. On the other dashboards the
    // uploads go on without being listed.
    if (m_dashboard == Dashboard::personal) {
        for (const auto &up : m_uploadItems)
            rows.append(MainRow::uploadRow(up));
    }
    for (const auto &item : current.items()) {
        rows.append(MainRow::itemRow(item));
        // The callback is stored in the item itself, so a strong pointer in it would keep the item
        // alive for good.
        std::weak_ptr<ItemViewModel> weak = item;
        QPointer<MainViewController> self(this);
        item->didUpdate = [self, weak](const QString &kind) {
            auto strong = weak.lock();
            if (self && strong)
                self->propagateItemChange(kind, strong);
        };
    }
    // The loader row says that more can be fetched. With 20 of 45 items it is added; with 20 of
    // 20, or with 5 of 45, it is not. Search never has one, and tableDidScroll() loads no further
    // pages there.
    if (m_dashboard != Dashboard::search && current.items().size() < current.total()
        && current.items().size() >= 6)
        rows.append(MainRow::loaderRow());
    // A renamed row keeps its editor across the reload.
    const QString renaming = m_tableView->renamingCode();
    m_model->setRows(rows);
    // The rename ends only if its item is missing from the new rows. The code was read before
    // setRows(), and row numbers do not carry over a reset.
    if (!renaming.isEmpty() && m_model->rowOfItem(renaming) < 0)
        m_tableView->endRename();
    // Runs on the other dashboards too, so that uploads still report their end or failure there.
    // hookRow() can be repeated for the same row.
    for (const auto &up : m_uploadItems)
        hookRow(up);
    // An empty list gets the placeholder only when it is ready; while it is being fetched the
    // spinner speaks for it.
    showPlaceholder(rows.isEmpty() && current.state() == ItemsViewModel::State::ready);
}

void MainViewController::showPlaceholder(bool shown)
{
    // The texts are filled in only when the placeholder is to be shown, so the getters below keep
    // the last ones after it is hidden.
    if (shown) {
        const auto p = dashboardPlaceholder(m_dashboard);
        m_placeholderTitle->setText(p.title);
        m_placeholderDescription->setText(p.description);
        m_placeholderImage = p.imageName;
        m_placeholderImageView->setPixmap(QPixmap::fromImage(Library::namedImage(p.imageName)));
        m_placeholderBtn->setVisible(p.showsButton);
    }
    m_placeholder->setVisible(shown);
    m_tableView->setVisible(!shown);
}

QString MainViewController::placeholderTitle() const
{
    return m_placeholderTitle->text();
}

QString MainViewController::placeholderDescription() const
{
    return m_placeholderDescription->text();
}

bool MainViewController::placeholderButtonShown() const
{
    // Tells the button's own flag, whether or not the placeholder around it is visible.
    return !m_placeholderBtn->isHidden();
}

// ---- Dashboards, tabs and search --------------------------------------------------------------

void MainViewController::showDashboardMessage(const QString &name)
{
    BottombarMessage m;
    m.text = dashboardMessageText(m_dashboard, name);
    // Only Team has an action title, the same words as its placeholder button. The handler below
    // opens the web page of the dashboard shown at the time of the click.
    if (m_dashboard == Dashboard::team)
        m.actionTitle = QStringLiteral("Invite Teammates");
    m.isRoot = true;
    QPointer<MainViewController> self(this);
    m.handler = [self] {
        if (self)
            self->webDashboardHandler();
    };
    m_bottombar->show(m);
}

void MainViewController::dashboardTabSelected(const QString &title)
{
    std::fprintf(stdout, "Selected dashboard is: %s\n", qPrintable(title));
    // Parsed by exact raw value; an unknown title changes nothing.
    const auto d = dashboardFromRawValue(title);
    if (!d)
        return;
    // The search field is emptied and left before m_dashboard is set. Should that end the edit,
    // search() runs with an empty text and brings back m_lastDashboard, which the assignment below
    // then overrides.
    m_searchBox->textField()->clear();
    m_searchBox->updateClearButton();
    m_searchBox->textField()->clearFocus();
    // Has to come before the next two calls, which both read m_dashboard.
    m_dashboard = *d;
    reloadTable();
    showDashboardMessage(title);
    m_tableView->scrollToTop();
}

void MainViewController::loadNextPage(qint64 offset)
{
    // Search has no role, so a call made while it is on screen does nothing.
    const auto role = dashboardRole(m_dashboard);
    if (!role)
        return;
    list(m_dashboard).fetch(offset, *role, 20);
}

void MainViewController::search(const QString &query)
{
    if (query.isEmpty()) {
        // Without an earlier search there is no dashboard to go back to, so an empty text has no
        // effect.
        if (!m_lastDashboard)
            return;
        m_dashboard = *m_lastDashboard;
        m_tabs->setSelectedTitle(dashboardRawValue(m_dashboard));
        reloadTable();
        // The results are dropped after the table has moved to another list, so the shown rows do
        // not empty first.
        m_search->clear();
        return;
    }
    m_tabs->setSelectedTitle(std::nullopt);
    showPlaceholder(false);
    setSpinner(true);
    // A second search must not overwrite the way back. From Shared, searching "a", then "b", then
    // clearing the field leads to Shared again and not to Search.
    if (m_dashboard != Dashboard::search)
        m_lastDashboard = m_dashboard;
    m_dashboard = Dashboard::search;
    QPointer<MainViewController> self(this);
    // The callback only updates the bottom bar. The rows themselves arrive through itemsUpdated,
    // which hookItems() has set on this list as on the others.
    m_search->search(query, 20, [self, query](auto, qint64 total) {
        if (self)
            self->showSearchResults(total, query);
    });
    // Switches the table to the search list at once, without waiting for the answer.
    reloadTable();
}

void MainViewController::showSearchResults(qint64 total, const QString &query)
{
    BottombarMessage m;
    m.text = QString::number(total) + QStringLiteral(" results found");
    m.isRoot = true;
    QPointer<MainViewController> self(this);
    m.handler = [self, query] {
        if (self)
            self->openWebSearch(query);
    };
    m_bottombar->show(m);
}

void MainViewController::openWebSearch(const QString &query)
{
    // The address is built on the workspace's path, so without a workspace no page is opened.
    const auto ws = Library::currentWorkspace();
    if (!ws)
        return;
    // The query is text typed by the user: it is percent-encoded into the address.
    Library::openSecure(siteOrigin() + ws->path + QStringLiteral("/search?q=")
                        + QString::fromUtf8(QUrl::toPercentEncoding(query)));
}

ItemsViewModel *MainViewController::listContaining(const ItemViewModelPtr &item)
{
    // contains() compares shared pointers, so this finds the list that holds this very object, not
    // one that holds another object with the same code.
    for (ItemsViewModel *l : {m_personal, m_team, m_shared, m_search, m_favorites}) {
        if (l->items().contains(item))
            return l;
    }
    return nullptr;
}

void MainViewController::propagateItemChange(const QString &kind, const ItemViewModelPtr &item)
{
    ItemsViewModel *own = listContaining(item);
    // The code is what links the objects that stand for one library item in several lists. Without
    // it nothing can be matched.
    if (!item->code())
        return;
    const QString code = *item->code();
    // The lists that may hold another object for the same item. reloadTable() hooks only the items
    // on screen, so changing these objects does not lead back here.
    const QList<ItemsViewModel *> others = [&] {
        QList<ItemsViewModel *> out;
        for (ItemsViewModel *l : {m_personal, m_team, m_shared, m_search, m_favorites}) {
            if (l != own)
                out.append(l);
        }
        return out;
    }();
    // Removed by object from its own list, and by code from the others, where the object is a
    // different one.
    if (kind == QLatin1String("deleted")) {
        if (own)
            own->remove(item);
        for (ItemsViewModel *l : others) {
            if (auto match = l->find(code))
                l->remove(match);
        }
    } else if (kind == QLatin1String("favorited")) {
        for (ItemsViewModel *l : others) {
            if (auto match = l->find(code))
                match->setIsFavorite(item->isFavorite());
        }
        // The Favorites list gains or loses the item itself, besides the flag set on the other
        // objects.
        if (item->isFavorite())
            m_favorites->addItem(code, item->type(), true);
        else
            m_favorites->removeItem(code, item->type());
    } else if (kind == QLatin1String("renamed")) {
        // The item that reported already has its new name; only its counterparts need it.
        for (ItemsViewModel *l : others) {
            if (auto match = l->find(code))
                match->setName(item->name());
        }
    } else if (kind == QLatin1String("destruct")) {
        for (ItemsViewModel *l : others) {
            if (auto match = l->find(code))
                match->setIsDestruct(item->isDestruct());
        }
    } else if (kind == QLatin1String("thumb")) {
        // A new thumbnail needs just a repaint of its row and is not passed on to the other lists.
        m_model->rowChanged(m_model->rowOfItem(code));
        return;
    } else {
        return;
    }
    // An item that is no longer among the rows gives -1 here, which rowChanged() ignores.
    m_model->rowChanged(m_model->rowOfItem(code));
}

// ---- Upload rows and the queue ------------------------------------------------------------------

void MainViewController::setUploadItems(const QList<UploadRowModelPtr> &rows)
{
    // The one place where the upload list is replaced. Callers pass a changed copy, and the reload
    // keeps the table in step with it.
    m_uploadItems = rows;
    reloadTable();
}

void MainViewController::hookRow(const UploadRowModelPtr &row)
{
    QPointer<MainViewController> self(this);
    // These closures are stored in the row, so they hold it weakly; a strong pointer would keep
    // the row alive for good.
    std::weak_ptr<UploadRowModel> weak = row;
    row->didDelete = [self, weak](bool restore) {
        auto r = weak.lock();
        if (self && r)
            self->uploadRowDidDelete(r, restore);
    };
    row->didFail = [self, weak] {
        auto r = weak.lock();
        if (self && r)
            self->uploadRowDidFail(r);
    };
    // reloadTable() hooks the same rows again and again. Without this, one change would repaint a
    // row once for each earlier call.
    QObject::disconnect(row.get(), &UploadRowModel::changed, this, nullptr);
    connect(row.get(), &UploadRowModel::changed, this, [this, weak] {
        if (auto r = weak.lock()) {
            // The position is looked up at the time of the change, because rows move as others
            // come and go. Off Personal nothing matches and nothing is repainted.
            for (int i = 0; i < m_model->rows().size(); ++i) {
                if (m_model->rows().at(i).upload == r)
                    m_model->rowChanged(i);
            }
        }
    });
}

void MainViewController::addUpload(const QVListItemPtr &item)
{
    // The adapter lets a record of this kind go through the same queue as the other upload items.
    addUploadRow(std::make_shared<QVListItemUploadRowItem>(item));
}

void MainViewController::addUploadRow(const UploadRowItemPtr &item)
{
    // The bus calls this from its own threads: the rows and the pump live on the GUI thread.
    if (!qv::DispatchQueue::isMainThread()) {
        QPointer<MainViewController> self(this);
        qv::DispatchQueue::main().async([self, item] {
            if (self)
                self->addUploadRow(item);
        });
        return;
    }
    // Looks for a row of type 56 that is still recording; this matters only for the choice of tab
    // below.
    bool recording = false;
    for (const auto &row : m_uploadItems) {
        if (row->model()->uploadType() == 56 && row->model()->isRecording())
            recording = true;
    }
    const bool isStream = item->uploadType() == 56;
    // Personal is selected so that the new row can be seen, with two exceptions: an item with
    // isNewerRoad() that is a stream itself, and an item without it that arrives while a stream is
    // recording. A newer item that is no stream selects Personal even during a recording.
    if (!(item->isNewerRoad() ? isStream : recording))
        m_tabs->setSelectedTitle(dashboardRawValue(Dashboard::personal));
    auto row = UploadRowModel::create(item);
    hookRow(row);
    auto rows = m_uploadItems;
    // New rows go to the front, while startNextUpload() searches from the back, so uploads start
    // in the order they were added.
    rows.insert(0, row);
    setUploadItems(rows);
    startNextUpload();
}

void MainViewController::startNextUpload()
{
    // A snapshot, because handing a row over can call back into code that replaces m_uploadItems.
    const auto snapshot = m_uploadItems;
    for (const auto &row : snapshot) {
        // One upload runs at a time. Rows of type 56 do not count, so a stream does not hold up
        // the queue.
        if (row->state() == UploadState::uploading && row->model()->uploadType() != 56)
            return;
    }
    // From the back, so the oldest queued row is first. With C and B queued and A uploading
    // nothing starts; once A has gone, B is next and C waits.
    for (auto it = snapshot.crbegin(); it != snapshot.crend(); ++it) {
        const auto &row = *it;
        if (row->state() != UploadState::queued)
            continue;
        if (row->model()->isNewerRoad())
            std::fprintf(stdout, "cfn queueing: %s\n", qPrintable(row->model()->name()));
        // The state is set before refresh(), which reads it, and both come before handOver(), so a
        // callback that pumps again finds the row busy.
        row->model()->setStateV(2);
        row->refresh(); // counts as uploading before the next pump reads it
        row->model()->handOver();
        // Only one row is started per call. The next one starts when this one finishes, fails or
        // is removed.
        return;
    }
}

UploadRowModelPtr MainViewController::uploadRow(const QString &code) const
{
    // The codes of the rows are tried first, for the whole list, and those of their models only
    // after that.
    for (const auto &row : m_uploadItems) {
        if (row->code() && *row->code() == code)
            return row;
    }
    for (const auto &row : m_uploadItems) {
        // An empty code would match a waiting row whose item has none yet, so uploadRowOf() does
        // not call this method with one.
        if (row->model()->code() == code)
            return row;
    }
    return nullptr;
}

void MainViewController::uploadRowDidDelete(const UploadRowModelPtr &row, bool restoreReplaced)
{
    auto rows = m_uploadItems;
    rows.removeAll(row);
    setUploadItems(rows);
    // The row that went may have been the one uploading, so the queue is pumped again.
    startNextUpload();
    // On request, the library item with the row's code is added back to Personal. A row that has
    // no code yet has nothing to bring back.
    if (restoreReplaced && row->code())
        m_personal->addItem(*row->code(), row->isFolder() ? ItemType::folder : ItemType::file,
                            false);
}

void MainViewController::uploadRowDidFail(const UploadRowModelPtr &row)
{
    // A row already at 32, the state written below, has had its alert, so a second report stays
    // silent. A row that is still recording gets none either.
    if (row->model()->stateV() != 32 && !row->model()->isRecording()) {
        // Only the older kind of item has a record to give to the alert; for others an empty
        // QVariant is passed.
        if (auto *adapter = dynamic_cast<QVListItemUploadRowItem *>(row->model().get()))
            DataHelper::showFailedUploadAlertWithListItem(QVariant::fromValue(adapter->listItem()));
        else
            DataHelper::showFailedUploadAlertWithListItem(QVariant());
    }
    // Set after the test above, which would otherwise suppress the first alert. From here on the
    // row no longer blocks the queue.
    row->model()->setStateV(32);
    row->refresh();
    startNextUpload();
    // The same rows are set again just to rebuild the table.
    setUploadItems(m_uploadItems);
}

UploadRowModelPtr MainViewController::uploadRowOf(const QVariant &item) const
{
    // The model is asked whether it holds this very item before any code is compared.
    for (const auto &row : m_uploadItems) {
        if (row->model()->holds(item))
            return row;
    }
    // An item that is no row's own is found by its code, when it has one: before the service
    // made its item it has none, as every row still waiting, and none of those is its row.
    QString code;
    if (const auto older = item.value<QVListItemPtr>())
        code = older->code();
    else if (const auto newer = item.value<ListItemPtr>())
        code = newer->code();
    return code.isEmpty() ? nullptr : uploadRow(code);
}

void MainViewController::cancelUpload(const QVariant &item)
{
    const auto row = uploadRowOf(item);
    if (!row)
        return;
    // Makes sure that the row's callbacks lead here before the cancelling below.
    hookRow(row);
    // The row leaves the list first. If cancelling then reports through didDelete, removing it
    // again finds nothing, and the queue is pumped. The local shared pointer keeps the row alive
    // meanwhile.
    auto rows = m_uploadItems;
    rows.removeAll(row);
    setUploadItems(rows);
    row->cancelUpload();
}

void MainViewController::failUpload(const QVariant &item)
{
    const auto row = uploadRowOf(item);
    if (!row)
        return;
    hookRow(row);
    // Unlike cancelUpload(), this method does not take the row out. A report through didFail goes
    // on to uploadRowDidFail(), which keeps the row listed.
    row->failUpload();
}

void MainViewController::uploaded(const QVListItemPtr &item)
{
    for (const auto &row : m_uploadItems) {
        // Compares the records by pointer, so a row is found even if its code is not known yet.
        if (auto *adapter = dynamic_cast<QVListItemUploadRowItem *>(row->model().get());
            adapter && adapter->listItem() == item) {
            // The call replaces m_uploadItems, so the loop must not go on afterwards.
            uploaded(row->model());
            return;
        }
    }
    // A record that is no row's: match by code.
    uploaded(std::make_shared<QVListItemUploadRowItem>(item));
}

void MainViewController::uploaded(const UploadRowItemPtr &item)
{
    if (!qv::DispatchQueue::isMainThread()) {
        QPointer<MainViewController> self(this);
        qv::DispatchQueue::main().async([self, item] {
            if (self)
                self->uploaded(item);
        });
        return;
    }
    const QString code = item->code();
    UploadRowModelPtr row;
    for (const auto &r : m_uploadItems) {
        // Either the item is the row's own model, or it stands for the same upload and is known by
        // its code.
        if (r->model() == item || (r->code() && *r->code() == code)) {
            row = r;
            break;
        }
    }
    // An item without a row changes nothing, so a second report of the same upload is ignored.
    if (!row)
        return;
    auto rows = m_uploadItems;
    rows.removeAll(row);
    setUploadItems(rows);
    // Pumped before the library is updated, because the returns below must not hold up the queue.
    startNextUpload();
    const QString parent = item->parent();
    const QString desktop = m_hooks.desktopUploadFolder ? m_hooks.desktopUploadFolder() : QString();
    // An upload at the top level or in the desktop upload folder is added to Personal directly;
    // for one in another folder the first page is fetched anew. Without the hook, desktop is
    // empty, so an empty parent also counts as the direct case.
    if (parent != QLatin1String("root") && parent != desktop) {
        m_personal->fetch(0, QStringLiteral("all"), 20);
        return;
    }
    // The record comes from the row's own model, not from the item passed in, which may be a mere
    // stand-by found by code.
    const auto dictionary = row->model()->dictionaryV();
    if (!dictionary)
        return;
    ItemModel record;
    // A dictionary that cannot be read as an item throws. The upload row has gone by then, and no
    // library item is added.
    try {
        record = ItemModel::fromDictionary(*dictionary);
    } catch (...) {
        return;
    }
    auto libraryItem = ItemViewModel::create(record, true);
    m_personal->insert(libraryItem, false);
    QPointer<MainViewController> self(this);
    std::weak_ptr<ItemViewModel> weak = libraryItem;
    // The new item is updated once more after 5 seconds. The weak pointers keep neither the window
    // nor the item alive for that long.
    qv::DispatchQueue::main().asyncAfter(5.0, [self, weak] {
        auto strong = weak.lock();
        if (self && strong)
            self->m_personal->updateItem(strong);
    });
}

void MainViewController::removeUpload(const QString &code)
{
    // Takes out the first row with this code. The upload itself is not cancelled, in contrast to
    // cancelUpload().
    for (int i = 0; i < m_uploadItems.size(); ++i) {
        if (m_uploadItems.at(i)->code().value_or(QString()) == code) {
            auto rows = m_uploadItems;
            rows.removeAt(i);
            setUploadItems(rows);
            // A queued row behind it may start now.
            startNextUpload();
            return;
        }
    }
}

void MainViewController::removeReplace(const QString &code, bool isFolder)
{
    // A row that replaces nothing passes an empty code, and then Personal stays as it is.
    if (code.isEmpty())
        return;
    m_personal->removeItem(code, isFolder ? ItemType::folder : ItemType::file);
}

void MainViewController::removeReplaceWithCode(const QString &code, const QString &type)
{
    // The same removal for callers that have the type as raw text.
    m_personal->removeItem(code, itemTypeFromRaw(type));
}

void MainViewController::reset()
{
    m_isFirstRequestDone = false;
    // A snapshot, because cancelling a row may call back into uploadRowDidDelete(), which replaces
    // m_uploadItems during the loop.
    const auto snapshot = m_uploadItems;
    for (const auto &row : snapshot)
        row->cancelUpload();
    setUploadItems({});
    for (ItemsViewModel *l : {m_personal, m_team, m_shared, m_favorites, m_search})
        l->clear();
}

bool MainViewController::hasActiveUploads() const
{
    for (const auto &row : m_uploadItems) {
        // Failed rows do not count, so they do not make confirmSignOut() ask.
        if (row->state() == UploadState::queued || row->state() == UploadState::uploading)
            return true;
    }
    return false;
}

// ---- Loading and live updates -------------------------------------------------------------------

void MainViewController::loadLists()
{
    m_isFirstRequestDone = false;
    setSpinner(true);
    // Only the placeholder is hidden here. Which of table and placeholder shows is decided in
    // reloadTable() when a list reports.
    m_placeholder->hide();
    QPointer<MainViewController> self(this);
    // Personal alone has a callback, because the file cache is filled from its rows. An empty
    // optional brings no rows, and then nothing is cached.
    m_personal->fetch(0, QStringLiteral("all"), 20,
                      [self](const std::optional<QList<ItemViewModelPtr>> &rows, qint64) {
                          if (self && rows)
                              self->syncCache(*rows);
                      });
    // The fetches do not wait for one another: each list reports through itemsUpdated. Search has
    // no page to load.
    m_team->fetch(0, QStringLiteral("team_uploads"), 20);
    m_shared->fetch(0, QStringLiteral("shared"), 20);
    m_favorites->fetch(0, QStringLiteral("favorites"), 20);
}

void MainViewController::tableDidScroll()
{
    if (m_dashboard == Dashboard::search)
        return;
    QScrollBar *bar = m_tableView->verticalScrollBar();
    const int visibleBottom = bar->value() + m_tableView->viewport()->height();
    const int contentHeight = bar->maximum() + m_tableView->viewport()->height();
    // The next page is asked for within 20 pixels of the end. With a viewport of 400 and a maximum
    // of 600 the content is 1000 high: at 580 the bottom is 980 and nothing happens, at 581 the
    // page is loaded.
    if (visibleBottom <= contentHeight - 20)
        return;
    ItemsViewModel &current = list(m_dashboard);
    // The state must be ready, so scrolling on during a fetch does not start another. The number
    // of rows loaded is the next offset: with 20 of 45 the fetch starts at 20.
    if (current.state() == ItemsViewModel::State::ready && current.items().size() < current.total())
        loadNextPage(current.items().size());
}

void MainViewController::syncCache(const QList<ItemViewModelPtr> &items)
{
    // Works once per request: syncItems() sets the flag and the first run clears it, so later
    // loads of Personal do not fill the cache again.
    if (!m_shouldSync)
        return;
    m_shouldSync = false;
    QList<ItemViewModelPtr> candidates;
    for (const auto &item : items) {
        // Takes the first 12 pictures and videos below 200,000,000 bytes. Videos use up places
        // although the loop below caches pictures only: 4 videos among the 12 leave at most 8
        // files.
        if ((item->fileType() == FileType::image || item->fileType() == FileType::video)
            && item->bytes() < 200000000)
            candidates.append(item);
        if (candidates.size() == 12)
            break;
    }
    const auto ws = Library::currentWorkspace();
    // A workspace that does not say whether downloads are allowed is treated as one that forbids
    // them.
    if (!ws || !ws->downloadAllowed.value_or(false))
        return;
    for (const auto &item : candidates) {
        const auto url = item->downloadURL();
        // Name and code are needed because the cache files an item under both, together with its
        // extension.
        if (item->fileType() != FileType::image || !url || !QUrl(*url).isValid() || !item->code()
            || !item->name())
            continue;
        QVSyncManager::shared().cacheWithUrl(*url, *item->name(), *item->code(),
                                             item->fileExtension());
    }
}

void MainViewController::syncItems()
{
    if (!qv::DispatchQueue::isMainThread()) {
        QPointer<MainViewController> self(this);
        qv::DispatchQueue::main().async([self] {
            if (self)
                self->syncItems();
        });
        return;
    }
    // Set right before the call, which uses it up with the rows that Personal holds now.
    m_shouldSync = true;
    syncCache(m_personal->items());
}

void MainViewController::removeCachedItems()
{
    for (const auto &item : m_personal->items()) {
        // The same three values that the file was cached with have to be given to remove it. Items
        // outside the loaded rows of Personal are not covered.
        if (item->code() && item->name())
            QVSyncManager::shared().remove(*item->name(), *item->code(), item->fileExtension());
    }
}

void MainViewController::tableClicked(int row)
{
    const MainRow *r = m_model->rowAt(row);
    if (!r)
        return;
    // An item opens its page and an upload row its link; a click on the loader row does nothing.
    if (r->kind == MainRow::Kind::item)
        r->item->openInBrowser();
    else if (r->kind == MainRow::Kind::upload)
        r->upload->openSecureLink();
}

void MainViewController::update(const QVariantList &changes)
{
    if (!qv::DispatchQueue::isMainThread()) {
        QPointer<MainViewController> self(this);
        qv::DispatchQueue::main().async([self, changes] {
            if (self)
                self->update(changes);
        });
        return;
    }
    for (const QVariant &value : changes) {
        const QVariantMap change = value.toMap();
        const QVariant codeValue = change.value(QStringLiteral("code"));
        const QVariant typeValue = change.value(QStringLiteral("type"));
        // A malformed change is skipped, and the rest of the batch is still handled.
        if (change.isEmpty() || codeValue.typeId() != QMetaType::QString
            || typeValue.typeId() != QMetaType::QString)
            continue;
        const QString code = codeValue.toString();
        const ItemType type = itemTypeFromRaw(typeValue.toString());
        const QString state = change.value(QStringLiteral("state")).toString();
        // The order counts: the index that resolveClaim() returns below refers to this list.
        const QList<ItemsViewModel *> lists{m_personal, m_team, m_shared, m_favorites, m_search};
        if (state == QLatin1String("downloadable")) {
            if (typeValue.toString() != QLatin1String("file"))
                continue;
            const QVariant claim = change.value(QStringLiteral("download_claim"));
            if (claim.typeId() != QMetaType::QString)
                continue;
            // One answer per list, in the order of lists. The claim resolves to one index at most,
            // so an item found in several lists is downloaded once: index 2, for instance, means
            // m_shared.
            QList<bool> holds;
            for (ItemsViewModel *l : lists)
                holds.append(l->find(code, type) != nullptr);
            if (const auto index
                = DownloadClaimStore::shared().resolveClaim(claim.toString(), holds))
                lists.at(*index)->downloadItem(code, type);
        } else if (state == QLatin1String("deleted")) {
            // A list that does not hold the item has nothing to remove, so all five are simply
            // asked.
            for (ItemsViewModel *l : lists)
                l->removeItem(code, type);
        } else if (state == QLatin1String("created")) {
            const QString parent = change.value(QStringLiteral("parent")).toString();
            // Only the top levels take new items: "root" goes to Personal and "team" to Team. An
            // item created in another folder is ignored.
            ItemsViewModel *target = parent == QLatin1String("root") ? m_personal
                : parent == QLatin1String("team")                    ? m_team
                                                                     : nullptr;
            if (!target)
                continue;
            target->addItem(code, type, true);
            if (m_hooks.refreshUser)
                m_hooks.refreshUser();
        } else {
            // Any other state, also a missing one, means that the item has changed: the lists that
            // hold it update their own row, and the others stay as they are.
            for (ItemsViewModel *l : lists) {
                if (auto row = l->find(code, type))
                    l->updateItem(row);
            }
        }
    }
}

void MainViewController::sendLogs()
{
    // Without readable logs nothing is sent and no notice appears.
    const auto logs = Logger::readLogs();
    if (!logs)
        return;
    QString screenText = QStringLiteral("Unknown");
    // The resolution is known only while the window is on a screen; otherwise the report says
    // "Unknown".
    if (window() && window()->screen() && window()->isVisible()) {
        const QSize size = window()->screen()->geometry().size();
        screenText
            = QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
    }
    FeedbackParams params;
    params.app = DataHelper::appVersion() + QStringLiteral(" (Enterprise)");
    params.os = DataHelper::osVersion();
    params.resolution = screenText;
    params.message = QStringLiteral("Application Logs");
    params.logs = *logs;
    // The callback captures nothing, so the answer can arrive after the controller has gone.
    APIClient::sendFeedback(params, [](auto, std::optional<WebError> error, auto, int) {
        if (error)
            Library::sendNotice({{QStringLiteral("title"), QStringLiteral("Logs failed to send")},
                                 {QStringLiteral("message"),
                                  QStringLiteral("Unable to send logs, Please try again")}});
        else
            Library::sendNotice(
                {{QStringLiteral("title"), QStringLiteral("Logs sent")},
                 {QStringLiteral("message"), QStringLiteral("We've received the logs")}});
    });
}

// ---- Menus and tools ----------------------------------------------------------------------------

void MainViewController::toolHoverDidChange(bool inside, const QString &title)
{
    // Compared in lower case, so the hint does not depend on how the button's title is
    // capitalised.
    const QString lower = title.toLower();
    QString text;
    std::optional<QString> shortcut;
    if (lower == QLatin1String("capture")) {
        text = QStringLiteral("Capture Screenshot");
        shortcut = DataHelper::hotkeyAnnotationTitle();
    } else if (lower == QLatin1String("record")) {
        text = QStringLiteral("Record Screen");
        shortcut = DataHelper::hotkeyRecordTitle();
    } else if (lower == QLatin1String("gif")) {
        text = QStringLiteral("Record GIF");
        shortcut = DataHelper::hotkeyRecordGifTitle();
    } else if (lower == QLatin1String("request")) {
        text = QStringLiteral("Create a Request");
    } else if (lower == QLatin1String("more")) {
        text = QStringLiteral("More Tools");
    } else {
        return;
    }
    // The hotkey is added when there is one: for GIF with the hotkey title "F6" the text is
    // "Record GIF (F6)". Request and More have none.
    if (shortcut && !shortcut->isEmpty())
        text += QStringLiteral(" (") + *shortcut + QLatin1Char(')');
    BottombarMessage m;
    // The message is built in the same way on leaving, because hide() is given the message as
    // well.
    m.text = text;
    m.isVisible = inside;
    if (inside)
        m_bottombar->show(m);
    else
        m_bottombar->hide(m);
}

void MainViewController::toolsHandler(const QString &title)
{
    if (title == QLatin1String("Capture")) {
        // The message goes out a tenth of a second later, so that the window hidden at the end of
        // this method is gone by then.
        qv::DispatchQueue::global().asyncAfter(0.1, [] {
            sendMessage(QStringLiteral("MSG_SHOW_CONTROL"), QStringLiteral("CONTROL_ANNOTATION"));
        });
    } else if (title == QLatin1String("Record")) {
        // The number tells the recorder what to record: 0 for Record, 1 for GIF, and 3 for the
        // voice note of the More menu.
        sendMessage(QStringLiteral("MSG_SHOW_DESKTOP_RECORDER"), 0);
    } else if (title == QLatin1String("GIF")) {
        sendMessage(QStringLiteral("MSG_SHOW_DESKTOP_RECORDER"), 1);
    } else if (title == QLatin1String("Request")) {
        if (m_hooks.showRequestWindow)
            m_hooks.showRequestWindow();
    } else if (title == QLatin1String("More")) {
        openMoreMenu();
        // Returns before the window is hidden, because the menu opens over it.
        return;
    }
    Library::hideListWindow();
}

void MainViewController::openMoreMenu()
{
    // The clipboard is read once, as the menu opens. moreMenuHandler() uses this picture, so what
    // is annotated is what the clipboard held when the entry was offered.
    m_clipboardImage = m_hooks.clipboardImage ? m_hooks.clipboardImage() : std::nullopt;
    for (QAction *a : m_moreMenu->actions()) {
        if (a->text() == QLatin1String("Annotate from Clipboard")) {
            a->setVisible(m_clipboardImage.has_value());
            break;
        }
    }
    // The entry is brought up to date even when the window is hidden; only the popup needs it
    // visible.
    if (isVisible())
        m_moreMenu->popup(QCursor::pos() + QPoint(-10, 10));
}

void MainViewController::moreMenuHandler(const QString &title)
{
    if (title == QLatin1String("Upload File")) {
        sendMessage(QStringLiteral("MSG_UPLOAD_FROM_OPEN_PANEL"),
                    QVariantMap{{QStringLiteral("uploadType"), QStringLiteral("file")}});
    } else if (title == QLatin1String("Capture Timed Screenshot")) {
        // Delayed, like the scrolling capture below with its 0.3 seconds, so that the list window
        // is hidden before the screen is taken.
        qv::DispatchQueue::global().asyncAfter(
            0.1, [] { sendMessage(QStringLiteral("MSG_TIMED_SCREENSHOT")); });
    } else if (title == QLatin1String("Capture Scrolling Screenshot")) {
        qv::DispatchQueue::global().asyncAfter(
            0.3, [] { sendMessage(QStringLiteral("MSG_SCROLLING_SCREENSHOT")); });
    } else if (title == QLatin1String("Compose Note")) {
        sendMessage(QStringLiteral("MSG_SHOW_CONTROL"), QStringLiteral("CONTROL_NOTE"));
    } else if (title == QLatin1String("Record Camera")) {
        sendMessage(QStringLiteral("MSG_SHOW_CONTROL"), QStringLiteral("CONTROL_WEBCAMRECORDER"));
    } else if (title == QLatin1String("Record Voice Note")) {
        sendMessage(QStringLiteral("MSG_SHOW_DESKTOP_RECORDER"), 3);
    } else if (title == QLatin1String("Annotate from Clipboard")) {
        // The entry is hidden when there is no picture; the test also covers a call made without
        // opening the menu.
        if (m_clipboardImage)
            sendMessage(QStringLiteral("MSG_ANNOTATE_IMAGE"), *m_clipboardImage);
    } else if (title == QLatin1String("Upload from Clipboard")) {
        // The clipboard manager turns what the pasteboard holds into files; without it the
        // message says nothing to upload.
        sendMessage(QStringLiteral("MSG_UPLOAD_FROM_CLIPBOARD"),
                    QVariant::fromValue(ClipboardHelper::generalPasteboard()));
    }
    Library::hideListWindow();
}

void MainViewController::setWorkspaces(const QList<MenuWorkspace> &workspaces)
{
    m_workspaces = workspaces;
    rebuildUserMenu();
    // The badge is shown only with a current workspace, so it is worked out again here.
    updateActivityBadge();
}

void MainViewController::openUserMenu()
{
    if (!m_userMenu->actions().isEmpty())
        m_userMenu->popup(QCursor::pos() + QPoint(-10, 10));
}

void MainViewController::setUserAvatarView(QWidget *avatar)
{
    // Setting the avatar that is already there would otherwise hide and delete it below.
    if (!avatar || avatar == m_userAvatar)
        return;
    QLayout *header = m_userBtn->parentWidget()->layout();
    // The first avatar takes the place of the placeholder button, a later one the place of the
    // avatar before it.
    QWidget *old = m_userAvatar ? static_cast<QWidget *>(m_userAvatar) : m_userBtn;
    avatar->setParent(m_userBtn->parentWidget());
    avatar->setObjectName(QStringLiteral("user-avatar"));
    avatar->setFixedSize(m_userBtn->iconSize());
    // replaceWidget() returns the layout item of the old widget, which the caller has to delete.
    // The widget itself is not deleted by that.
    delete header->replaceWidget(old, avatar);
    old->hide();
    // The button is kept, though hidden: its parent and icon size are read again for the next
    // avatar.
    if (old != m_userBtn)
        old->deleteLater();
    avatar->show();
    m_userAvatar = avatar;
}

void MainViewController::setUserProfile(const QString &name, const QString &email)
{
    m_userName = name;
    m_userEmail = email;
    rebuildUserMenu();
}

void MainViewController::rebuildUserMenu()
{
    // clear() deletes the entries the menu owns, not a submenu of the last build (its entry is
    // the submenu's own): without this, every new user record left one behind.
    for (QMenu *submenu : m_userMenu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        submenu->deleteLater();
    // The menu is built anew each time, so no pointer to one of its actions may be kept across a
    // call.
    m_userMenu->clear();
    const auto current = Library::currentWorkspace();
    // Before the workspaces are known the menu has only the fixed entries below.
    if (!m_workspaces.isEmpty()) {
        // Name and address on lines of their own: a menu entry's text is one line.
        auto *profile = new QWidgetAction(m_userMenu);
        profile->setObjectName(QStringLiteral("profile"));
        auto *card = new QWidget(m_userMenu);
        auto *lines = new QVBoxLayout(card);
        lines->setContentsMargins(12, 6, 12, 6);
        lines->setSpacing(2);
        auto *name = new QLabel(m_userName, card);
        name->setObjectName(QStringLiteral("profileName"));
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        lines->addWidget(name);
        if (!m_userEmail.isEmpty()) {
            auto *email = new QLabel(m_userEmail, card);
            email->setObjectName(QStringLiteral("profileEmail"));
            email->setForegroundRole(QPalette::PlaceholderText);
            lines->addWidget(email);
        }
        // The widget action takes ownership of the card, so clearing the menu removes both.
        profile->setDefaultWidget(card);
        m_userMenu->addAction(profile);
        m_userMenu->addSeparator();
        QAction *header = m_userMenu->addAction(QStringLiteral("WORKSPACES"));
        // A caption that cannot be clicked.
        header->setEnabled(false);
        for (const auto &ws : m_workspaces) {
            QAction *a = m_userMenu->addAction(ws.name);
            a->setCheckable(true);
            // The id is kept in the action: the click handler and switchWorkspace() read it back,
            // since names may be alike.
            a->setData(ws.id);
            a->setChecked(current && current->id == ws.id);
            connect(a, &QAction::triggered, this, [this, a] {
                // The click has toggled the tick; it goes back at once, so that it marks the
                // workspace in use until a switch really happens (a switch ticks anew).
                const bool isCurrent = !a->isChecked();
                // A click on the current workspace has unticked it, so isCurrent is true and the
                // tick returns; a click on another has ticked it, so isCurrent is false and the
                // tick goes. setChecked() does not emit triggered, so this does not call itself.
                a->setChecked(isCurrent);
                workspaceHandler(a->data().toString(), isCurrent);
            });
        }
        m_userMenu->addSeparator();
    }
    for (const char *title :
         {"Workspace Settings", "Invite Teammates", "Preferences", "Refresh List",
          "Show Failed Uploads", "Send Logs", "Take the Tour", "Send Feedback", "Visit Help Center",
          "Check for Updates", "Sign Out", "Quit Quorvella"}) {
        const QString t = QString::fromLatin1(title);
        // The one entry with a submenu; its two choices go to logsMenuHandler() and not to
        // appMenuHandler().
        if (t == QLatin1String("Send Logs")) {
            QMenu *logs = m_userMenu->addMenu(t);
            for (const char *entry : {"Send to Quorvella", "Open Logs Folder"}) {
                logs->addAction(QString::fromLatin1(entry), this,
                                [this, e = QString::fromLatin1(entry)] { logsMenuHandler(e); });
            }
            continue;
        }
        if (t == QLatin1String("Preferences") || t == QLatin1String("Refresh List"))
            m_userMenu->addSeparator();
        if (t == QLatin1String("Sign Out"))
            m_userMenu->addSeparator();
        // As in the More menu, the text is the key by which appMenuHandler() finds the action.
        m_userMenu->addAction(t, this, [this, t] { appMenuHandler(t); });
    }
}

void MainViewController::appMenuHandler(const QString &title)
{
    // The two entries that open a workspace page do nothing when there is no workspace.
    const auto ws = Library::currentWorkspace();
    if (title == QLatin1String("Workspace Settings")) {
        if (ws)
            Library::openSecure(siteOrigin() + ws->path + QStringLiteral("/settings/workspace"));
    } else if (title == QLatin1String("Invite Teammates")) {
        if (ws)
            Library::openSecure(siteOrigin() + ws->path + QStringLiteral("/invite"));
    } else if (title == QLatin1String("Preferences")) {
        sendMessage(QStringLiteral("MSG_SHOW_CONTROL"), QStringLiteral("CONTROL_PREFERENCE"));
        Library::hideListWindow();
    } else if (title == QLatin1String("Refresh List")) {
        if (m_hooks.refreshUser)
            m_hooks.refreshUser();
        // The lists are emptied before they are loaded, so old rows do not stay beside the new
        // ones.
        for (ItemsViewModel *l : allLists())
            l->clear();
        loadLists();
    } else if (title == QLatin1String("Show Failed Uploads")) {
        if (m_hooks.showFailedUploads)
            m_hooks.showFailedUploads();
    } else if (title == QLatin1String("Take the Tour")) {
        sendMessage(QStringLiteral("MSG_SHOW_TOUR"));
    } else if (title == QLatin1String("Send Feedback")) {
        sendMessage(QStringLiteral("MSG_SHOW_CONTROL"), QStringLiteral("CONTROL_FEEDBACK"));
        Library::hideListWindow();
    } else if (title == QLatin1String("Visit Help Center")) {
        Library::openURL(siteOrigin() + QStringLiteral("/help/mac"));
    } else if (title == QLatin1String("Check for Updates")) {
        if (m_hooks.checkForUpdates)
            m_hooks.checkForUpdates();
        Library::hideListWindow();
    } else if (title == QLatin1String("Sign Out")) {
        // The message is sent at once when no upload is active, otherwise only after the user has
        // agreed.
        confirmSignOut([] { sendMessage(QStringLiteral("MSG_LOG_OUT")); });
    } else if (title == QLatin1String("Quit Quorvella")) {
        qv::NotificationCenter::defaultCenter().post(QStringLiteral("QuitQuorvella"));
    }
}

void MainViewController::logsMenuHandler(const QString &title)
{
    if (title == QLatin1String("Send to Quorvella"))
        sendLogs();
    else if (title == QLatin1String("Open Logs Folder"))
        QDesktopServices::openUrl(QUrl::fromLocalFile(DataHelper::getLogsDirectory()));
    else
        return;
    // Reached only for the two known entries.
    Library::hideListWindow();
}

QMessageBox *MainViewController::alertBox(const QString &message, const QString &info,
                                          const QStringList &buttons,
                                          QList<QAbstractButton *> &made)
{
    auto *box = new QMessageBox(this);
    box->setIcon(QMessageBox::Warning);
    box->setText(message);
    box->setInformativeText(info);
    // The boxes are collected in the order of the texts, so a button's place in made is the answer
    // that ask() reports. The first gets the accept role, the others the reject role.
    for (const auto &b : buttons)
        made.append(
            box->addButton(b, made.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    // The first button acts (it cancels uploads, signs out); Enter and Escape take the last, the
    // one that leaves things as they are.
    if (made.size() > 1) {
        // With a single button there is nothing to choose between, so the defaults of QMessageBox
        // stay.
        box->setDefaultButton(qobject_cast<QPushButton *>(made.last()));
        box->setEscapeButton(made.last());
    }
    return box;
}

void MainViewController::ask(const QString &message, const QString &info,
                             const QStringList &buttons, std::function<void(int)> answered,
                             const QString &name)
{
    // With the hook set no box is made and answered runs before ask() returns. Without it the
    // answer comes later, so callers must put what depends on it into the callback and not after
    // the call.
    if (m_hooks.runAlert) {
        const int answer = m_hooks.runAlert(message, info, buttons);
        if (answered)
            answered(answer);
        return;
    }
    QList<QAbstractButton *> made;
    QMessageBox *box = alertBox(message, info, buttons, made);
    box->setObjectName(name);
    QuestionBox::ask(box, this, [made, answered = std::move(answered)](QAbstractButton *clicked) {
        // The index counts as in buttons. A button that is not among them, or none, gives -1, so
        // callers test for 0, the acting button.
        if (answered)
            answered(int(made.indexOf(clicked)));
    });
}

void MainViewController::confirmSignOut(std::function<void()> proceed)
{
    if (!hasActiveUploads()) {
        proceed();
        return;
    }
    ask(QStringLiteral("Sign out while uploading?"),
        QStringLiteral("Signing out cancels the uploads in progress."),
        {QStringLiteral("Sign Out"), QStringLiteral("Cancel")},
        [proceed = std::move(proceed)](int answer) {
            // Anything but the first button leaves the user signed in and the uploads running.
            if (answer == 0)
                proceed();
        });
}

void MainViewController::workspaceHandler(const QString &workspaceId, bool isCurrent)
{
    // A switch is refused during a screen recording, before the search or the lists are touched.
    if (m_isScreencastRecording) {
        Library::hideListWindow();
        // One notice however often it is asked for: the one already open comes forward.
        const QString name = QStringLiteral("screenRecordingInProgress");
        if (!QuestionBox::raiseOpen(name))
            ask(QStringLiteral("Screen recording in Progress"),
                QStringLiteral("This action cannot be performed while your screen is recording. "
                               "Please finish your screen recording before performing this "
                               "action."),
                {QStringLiteral("Okay, got it")}, {}, name);
        return;
    }
    m_searchBox->textField()->clear();
    m_searchBox->updateClearButton();
    // Leaves a running search and empties its results. switchWorkspace() clears only the four
    // other lists, so this has to happen before it.
    search(QString());
    // Choosing the workspace in use therefore does no more than end the search.
    if (isCurrent || m_workspaces.isEmpty() || workspaceId.isEmpty())
        return;
    // Asks as soon as a row is listed, even a failed one; this is stricter than
    // hasActiveUploads(), which the sign-out uses.
    if (m_uploadItems.isEmpty()) {
        switchWorkspace(workspaceId);
        return;
    }
    Library::hideListWindow();
    ask(QStringLiteral("Uploading is in progress"),
        QStringLiteral(
            "Switch workspace will cancel all the active uploads, do you want to continue?"),
        {QStringLiteral("Continue"), QStringLiteral("Cancel")}, [this, workspaceId](int answer) {
            if (answer != 0)
                return;
            // A snapshot, because cancelling may change m_uploadItems while the loop runs.
            const auto snapshot = m_uploadItems;
            for (const auto &row : snapshot)
                row->cancelUpload();
            switchWorkspace(workspaceId);
        });
}

void MainViewController::switchWorkspace(const QString &workspaceId)
{
    for (ItemsViewModel *l : {m_personal, m_team, m_shared, m_favorites})
        l->clear();
    // The id is stored before the notification goes out and the lists are loaded, so code that
    // reads it in answer to either finds the new workspace.
    DataHelper::setWorkspaceId(workspaceId);
    qv::NotificationCenter::defaultCenter().post(QStringLiteral("workspaceSwitched"), workspaceId);
    // The workspace entries are the only checkable ones in this menu, and here their tick moves to
    // the new workspace.
    for (QAction *a : m_userMenu->actions()) {
        if (a->isCheckable())
            a->setChecked(a->data().toString() == workspaceId);
    }
    showDashboardMessage(dashboardRawValue(m_dashboard));
    updateActivityBadge();
    loadLists();
    // The hook takes the place of the default reconnection and does not add to it.
    if (m_hooks.reconnectSocket)
        m_hooks.reconnectSocket();
    else
        QVSocketHelper::shared().reconnect();
}

void MainViewController::setActivityCount(int count)
{
    m_activityCount = count;
    updateActivityBadge();
}

void MainViewController::updateActivityBadge()
{
    // Depends on the workspace as well as on the count, which is why setWorkspaces() and
    // switchWorkspace() call this too.
    const bool shown = Library::currentWorkspace().has_value() && m_activityCount > 0;
    m_activityLabel->setText(QString::number(m_activityCount));
    // The number alone says nothing of what it counts.
    const QString counted = m_activityCount == 1
        ? QStringLiteral("1 unread activity")
        : QStringLiteral("%1 unread activities").arg(m_activityCount);
    m_activityLabel->setToolTip(counted);
    m_activityLabel->setAccessibleName(counted);
    m_activityLabel->setVisible(shown);
}

void MainViewController::webDashboardHandler()
{
    const auto ws = Library::currentWorkspace();
    if (!ws)
        return;
    // The page's name is the raw value in lower case: on Team the address ends in "/team".
    Library::openSecure(siteOrigin() + ws->path + QLatin1Char('/')
                        + dashboardRawValue(m_dashboard).toLower());
}

void MainViewController::activitiesHandler()
{
    const auto ws = Library::currentWorkspace();
    if (!ws)
        return;
    // Hides the badge only. The count stays until setActivityCount() brings a new one.
    m_activityLabel->hide();
    Library::openSecure(siteOrigin() + ws->path + QStringLiteral("/activities"));
}

void MainViewController::connectionDidChange(bool connected)
{
    BottombarMessage m;
    m.text = QStringLiteral("No Internet Connection");
    // Being connected takes the message down; losing the connection puts it up.
    m.isVisible = !connected;
    if (m.isVisible)
        m_bottombar->show(m);
    else
        m_bottombar->hide(m);
}

void MainViewController::setScreencastRecording(bool recording)
{
    // While this is set, workspaceHandler() refuses to switch.
    m_isScreencastRecording = recording;
}

void MainViewController::setUpdateBannerVersion(const std::optional<QString> &version)
{
    m_updateBanner->setVersion(version);
}

// ---- Dragging out -------------------------------------------------------------------------------

QMimeData *MainViewController::dragData(const MainRow &row)
{
    // Folders, upload rows and the loader row cannot be dragged out.
    if (row.kind != MainRow::Kind::item || row.item->type() != ItemType::file)
        return nullptr;
    const ItemViewModelPtr &item = row.item;
    if (!item->name() || !item->code())
        return nullptr;
    // The fallback form of a drag: the item's link. As with a real file, the item's code travels
    // along under a type of its own. The reference to item is good because the lambda is used only
    // within this call.
    auto linkCard = [&item]() -> QMimeData * {
        QMimeData *data = item->linkPasteboardItem();
        if (!data)
            return nullptr;
        data->setData(QStringLiteral("application/x-quorvella-item"),
                      item->code().value_or(QString()).toUtf8());
        return data;
    };
    // A video is offered as a link even if a file for it is cached.
    if (item->fileType() == FileType::video)
        return linkCard();
    // The drag data must be ready at once, so a file is offered only when it is already on disk.
    const auto cached
        = QVSyncManager::shared().cachePath(*item->name(), *item->code(), item->fileExtension());
    if (cached) {
        auto *data = new QMimeData();
        data->setUrls({QUrl::fromLocalFile(*cached)});
        data->setData(QStringLiteral("application/x-quorvella-item"), item->code()->toUtf8());
        return data;
    }
    // Not cached: this drag offers the link card; the file is fetched into the cache so that
    // the next drag offers the file itself.
    if (const auto url = item->downloadURL())
        QVSyncManager::shared().cacheWithUrl(*url, *item->name(), *item->code(),
                                             item->fileExtension());
    return linkCard();
}

void MainViewController::writeDraggedFile(const QString &code, const QString &folder,
                                          std::function<void(std::optional<QString>, QString)> done)
{
    // The item is found by its code, so a reload during the drag cannot swap in another item.
    ItemViewModelPtr item;
    for (ItemsViewModel *l : allLists()) {
        if ((item = l->find(code, ItemType::file)))
            break;
    }
    const QString failure = QStringLiteral("Unknown Error - Please try again");
    // Reported through done like the other failures, so the caller hears of an item that has
    // vanished since the drag began.
    if (!item || !item->name()) {
        done(std::nullopt, failure);
        return;
    }
    const QString target = folder + QLatin1Char('/') + Library::safeComponent(item->nameWithExt());
    const auto cached
        = QVSyncManager::shared().cachePath(*item->name(), code, item->fileExtension());
    // The file dropped in the user's folder is the user's: the mode the user's umask gives, not
    // the cache's 0600.
    const auto handOver = [](const QString &file) {
        ::chmod(QFile::encodeName(file).constData(), mode_t(qv::Paths::userFileMode()));
    };
    if (cached) {
        // QFile::copy() does not overwrite: a file of that name already in the folder makes the
        // copy fail, and the failure is reported.
        if (QFile::copy(*cached, target)) {
            handOver(target);
            done(target, QString());
        } else {
            done(std::nullopt, failure);
        }
        return;
    }
    // Not cached: the file is downloaded to a temporary path first and copied to the folder only
    // when complete, so a broken download leaves nothing there.
    const QString temp
        = DataHelper::getTempCachePath(Library::safeComponent(*item->name()),
                                       item->fileExtension() && !item->fileExtension()->isEmpty()
                                           ? Library::safeComponent(*item->fileExtension())
                                           : QString(),
                                       true, true);
    // The callback captures its values by copy, because this method may have returned before the
    // download ends.
    item->download(temp, [temp, target, done, failure, handOver](std::optional<QString> path) {
        if (!path) {
            done(std::nullopt, failure);
            return;
        }
        const bool copied = QFile::copy(*path, target);
        // The temporary file is removed whether or not the copy succeeded.
        QFile::remove(*path);
        if (copied) {
            handOver(target);
            done(target, QString());
        } else {
            done(std::nullopt, failure);
        }
    });
}
