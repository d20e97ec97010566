#include "prefs/window/preferenceswindow.h"

#include "account/qvaccountviewcontroller.h"
#include "prefs/window/generalpane.h"
#include "prefs/window/morepane.h"
#include "prefs/window/shortcutspane.h"
#include "ui/imagecatalogue.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QTabWidget>
#include <QVBoxLayout>

PreferencesWindow::PreferencesWindow(PrefsServices services, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("PreferencesWindow"));
    setWindowTitle(tr("Preferences"));
    setProperty("qvIdentifier", QStringLiteral("ShowDock"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    layout->addWidget(m_tabs);

    m_general = new GeneralPane(m_services, m_tabs);
    m_shortcuts = new ShortcutsPane(m_services.unavailableHotkeys, m_tabs);
    m_more = new MorePane(m_services, m_tabs);
    m_account = new QVAccountViewController(m_tabs);
    m_account->setObjectName(QVAccountViewController::viewIdentifier());
    m_account->orderOutWindow = [this] { close(); };
    m_tabs->addTab(m_general, qv::images::icon(GeneralPane::toolbarImageName()),
                   GeneralPane::toolbarItemLabel());
    m_tabs->addTab(m_shortcuts, qv::images::icon(ShortcutsPane::toolbarImageName()),
                   ShortcutsPane::toolbarItemLabel());
    m_tabs->addTab(m_more, qv::images::icon(MorePane::toolbarImageName()),
                   MorePane::toolbarItemLabel());
    m_tabs->addTab(m_account,
                   QIcon(QPixmap::fromImage(QVAccountViewController::toolbarItemImage())),
                   QVAccountViewController::toolbarItemLabel());
    m_tabs->setCurrentWidget(m_general);
    setAccountPaneEnabled(false);
    resize(640, 620);
}

void PreferencesWindow::setAccountPaneEnabled(bool enabled)
{
    m_account->setEnabled(enabled);
    m_tabs->setTabEnabled(m_tabs->indexOf(m_account), enabled);
    if (!enabled && m_tabs->currentWidget() == m_account)
        m_tabs->setCurrentWidget(m_general);
}

void PreferencesWindow::present()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void PreferencesWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        m_services.send(makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE")));
}

void PreferencesWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
