/*
 * Builds the folder-picking screen: a painted button that opens a library menu, the folder browser
 * below it, and the New and Select buttons. The widgets change nothing themselves; a picked
 * library or a click on New goes to the shared RequestFormState, whose changed signal brings
 * refresh() back to update the selector and New. Back, Escape and Select go to callbacks passed in
 * by the owner. The state is held by reference, so it must outlive the view.
 */
#include "requests/chooserequestfolderview.h"

#include "requests/requestfolderbrowser.h"
#include "requests/requeststyles.h"
#include "ui/imagecatalogue.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

RequestLibrarySelector::RequestLibrarySelector(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("requestLibrarySelector"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(420, 48);
    setAccessibleName(QStringLiteral("Library"));
}

// The first library with the selected ID supplies the icon and title. When none matches, as with
// an empty list, the generic library icon and "Personal Library" stay, so the button still has a
// title. The title is also set as text and accessible description because paintEvent draws it by
// hand.
void RequestLibrarySelector::setLibraries(const QList<RequestLibrary> &libraries,
                                          const QString &selectedLibraryID)
{
    m_libraries = libraries;
    m_selectedID = selectedLibraryID;
    m_iconName = QStringLiteral("request-library");
    m_title = QStringLiteral("Personal Library");
    for (const auto &library : libraries) {
        if (library.id == selectedLibraryID) {
            m_iconName = library.iconName;
            m_title = library.name;
            break;
        }
    }
    setAccessibleDescription(m_title);
    setText(m_title);
    update();
}

// Builds a new menu on each call, so its entries and check mark follow the latest setLibraries().
// The menu is a child of parent, and the caller disposes of it after use.
QMenu *RequestLibrarySelector::makeMenu(QWidget *parent)
{
    if (m_libraries.isEmpty())
        return nullptr;
    auto *menu = new QMenu(parent);
    menu->setMinimumWidth(420);
    for (const auto &library : m_libraries) {
        QAction *item = menu->addAction(library.name);
        item->setCheckable(true);
        item->setChecked(library.id == m_selectedID);
        item->setData(library.id);
        if (qv::images::contains(library.iconName))
            item->setIcon(qv::images::icon(library.iconName));
        // The action keeps only the ID and looks the library up again when triggered. If the list
        // was replaced while the menu was open, onSelect gets the current entry, or isn't called
        // when that ID is gone.
        const QString id = library.id;
        connect(item, &QAction::triggered, this, [this, id] {
            for (const auto &l : m_libraries) {
                if (l.id == id) {
                    if (onSelect)
                        onSelect(l);
                    return;
                }
            }
        });
    }
    return menu;
}

void RequestLibrarySelector::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isDown() ? 0.72 : 1.0);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    // The 2 pixel pen is centred on the outline, so clipping to the same shape cuts off its outer
    // half and leaves a 1 pixel border inside the widget.
    p.setClipPath(shape);
    p.fillPath(shape, RequestColor::windowBackground());
    p.setPen(QPen(RequestColor::border(), 2));
    p.drawPath(shape);
    p.setClipping(false);
    const QColor ink = RequestColor::textPrimary();
    const double h = height();
    p.drawPixmap(QPointF(14, (h - 18) / 2.0),
                 qv::images::pixmap(m_iconName, QSize(18, 18), devicePixelRatioF(), ink));
    const double chevronX = width() - 14 - 12;
    p.drawPixmap(QPointF(chevronX, (h - 12) / 2.0),
                 qv::images::pixmap(QStringLiteral("chevron.down"), QSize(12, 12),
                                    devicePixelRatioF(), ink));
    const QFont font = RequestFont::body();
    const double x = 14 + 18 + 12;
    // At the fixed width of 420, chevronX is 394 and x is 44, so the title gets 394 - 12 - 44 =
    // 338 pixels before it is elided.
    const double w = std::max(0.0, chevronX - 12 - x);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(x, 0, w, h), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font).elidedText(m_title, Qt::ElideRight, int(w)));
}

ChooseRequestFolderView::ChooseRequestFolderView(RequestFormState &state,
                                                 std::function<void()> onBack,
                                                 std::function<void()> onSelect, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("chooseRequestFolderView"));
    setFixedWidth(480);
    auto *column = new QVBoxLayout(this);
    // The side margins leave 480 - 30 - 30 = 420 pixels, exactly the selector's fixed width.
    column->setContentsMargins(30, 8, 30, 40);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);
    column->addSpacing(24);
    column->addWidget(makeRequestBackHeader(QStringLiteral("Choose folder"), onBack, this));
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works while the focus is in this view or one of its children, so it doesn't reach
    // into other screens of the same window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [onBack] {
        if (onBack)
            onBack();
    });

    column->addSpacing(24);
    m_selector = new RequestLibrarySelector(this);
    m_selector->onSelect
        = [this](const RequestLibrary &library) { m_state.selectLibrary(library); };
    popUpMenu = [](QMenu *menu, const QPoint &at) { menu->exec(at); };
    connect(m_selector, &QAbstractButton::clicked, this, [this] {
        QMenu *menu = m_selector->makeMenu(this);
        if (!menu)
            return;
        // Below the selector, aligned with its left edge.
        popUpMenu(menu, m_selector->mapToGlobal(QPoint(0, m_selector->height())));
        // The default popUpMenu blocks until the menu closes, so the menu is finished with here.
        // Each click makes another one, and without this they would pile up as children of the
        // view until it is destroyed.
        menu->deleteLater();
    });
    column->addWidget(m_selector);

    column->addSpacing(16);
    m_browser = new RequestFolderBrowser(state, this);
    m_browser->setFixedHeight(320);
    column->addWidget(m_browser);

    column->addSpacing(18);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(14);
    m_new = new RequestButton(RequestButtonStyle::secondary, this);
    m_new->setObjectName(QStringLiteral("requestNewFolderButton"));
    m_new->setText(QStringLiteral("New"));
    m_new->setSymbol(QStringLiteral("plus"), 13);
    m_new->setFixedWidth(142);
    m_new->setAccessibleDescription(
        QStringLiteral("Create a folder inside the selected destination"));
    connect(m_new, &QAbstractButton::clicked, this, [this] { m_state.beginNewFolder(); });
    buttons->addWidget(m_new);
    m_select = new RequestButton(RequestButtonStyle::primary, this);
    m_select->setObjectName(QStringLiteral("requestSelectButton"));
    m_select->setText(QStringLiteral("Select"));
    connect(m_select, &QAbstractButton::clicked, this, [onSelect] {
        if (onSelect)
            onSelect();
    });
    buttons->addWidget(m_select, 1);
    column->addLayout(buttons);

    // The signal reports later changes only, so the first fill needs a direct call.
    connect(&m_state, &RequestFormState::changed, this, &ChooseRequestFolderView::refresh);
    refresh();
}

void ChooseRequestFolderView::refresh()
{
    m_selector->setLibraries(m_state.libraries, m_state.selectedLibraryID);
    // New stays off while newFolderParentID is set or a folder is being created, so a second
    // folder can't be started from this button before the first is settled.
    m_new->setEnabled(!m_state.newFolderParentID && !m_state.isCreatingFolder);
}
