#pragma once

// The "More" pane of the preferences window: notifications of teammates' activity, downscaling of
// high-density screenshots, the local cache of uploaded items (asking before it is cleared), what
// to do with a file that already exists in the account, and the program's light or dark look.

#include "prefs/window/prefsservices.h"

#include <QWidget>

class HelpPopover;
class QCheckBox;
class QComboBox;
class QLabel;
class QMessageBox;

class MorePane : public QWidget
{
    Q_OBJECT

public:
    explicit MorePane(PrefsServices services, QWidget *parent = nullptr);

    static QString viewIdentifier() { return QStringLiteral("MorePreferences"); }
    static QString toolbarItemLabel() { return tr("More"); }
    static QString toolbarImageName() { return QStringLiteral("more-preferences-icon"); }

    QCheckBox *uploadNotificationButton = nullptr;
    QCheckBox *commentNotificationButton = nullptr;
    QCheckBox *downscaleRetinaButton = nullptr;
    QCheckBox *cacheUploadsButton = nullptr;
    QComboBox *duplicateFileButton = nullptr;
    QComboBox *themePopupButton = nullptr;
    QLabel *downgradeRetinaText = nullptr;

    // The sheet that asks before the cache is cleared (none when not shown).
    QMessageBox *cacheSheet() const { return m_cacheSheet; }
    static QString helpText(const QString &identifier);
    void showTooltip(const QString &identifier);
    HelpPopover *helpPopover() const { return m_help; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void cacheOptionHandler(bool checked);
    void themeDidChange();
    void settingChanged(const QString &key);

    PrefsServices m_services;
    HelpPopover *m_help = nullptr;
    QMessageBox *m_cacheSheet = nullptr;
};
