#pragma once

// The "Shortcuts" pane of the preferences window: a recorder row for 18 of the 20 hot-key
// settings in three sections (General, Screen Recording, Screenshot Annotation). A row writes its
// setting at once and the program's hot keys follow the setting. While a row of the first two
// sections records, every hot key is suspended; such a row refuses a combination another row
// holds (beep and a sheet) and takes a bare F1-F20. The pane also says which hot keys could not be
// taken (another program holds them, or the session has none). Where the desktop's portal holds
// the keys (Wayland), each row shows the trigger the desktop gave its key; where no portal takes
// them, one line says so and each action that has a command shows it, with a button that copies
// it, to be bound in the desktop's own keyboard settings.

#include "prefs/shortcuthotkeys.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class ShortcutRecorder;

class ShortcutsPane : public QWidget
{
    Q_OBJECT

public:
    // Setting keys whose hot key is not live, with the reason.
    using UnavailableSource = std::function<QList<std::pair<QString, QString>>()>;

    explicit ShortcutsPane(UnavailableSource unavailable = {}, QWidget *parent = nullptr);
    ~ShortcutsPane() override;

    // How the hot keys reach the desktop, and how to ask the desktop again (none: X11 key grabs).
    void setRouteSource(std::function<HotkeyRoute()> route, std::function<void()> refresh);

    static QString viewIdentifier() { return QStringLiteral("ShortcutsPreferences"); }
    static QString toolbarItemLabel() { return tr("Shortcuts"); }
    static QString toolbarImageName() { return QStringLiteral("shortcuts-preferences-icon"); }

    struct Row
    {
        const char *stem;
        const char *key;
        const char *title;
        int section; // 0 General, 1 Screen Recording, 2 Screenshot Annotation
    };
    static const QList<Row> &rows();

    ShortcutRecorder *recorder(const QString &settingKey) const;
    QList<ShortcutRecorder *> recorders() const { return m_recorders; }
    QScrollArea *scrollArea() const { return m_scroll; }

    // Why the combination cannot be used on `editing`'s row, or none when it is free.
    std::optional<QString> takenReason(int keyCode, qint64 flags,
                                       const ShortcutRecorder *editing) const;
    // The sheet of the last refused combination (none before the first).
    QMessageBox *errorSheet() const { return m_errorSheet; }
    // What the pane says of hot keys that are not live; empty when all are.
    QString availabilityText() const;
    // What a row shows beside its combination: the desktop's trigger, or the command to bind;
    // empty when nothing. The copy button is there only with a command.
    QString desktopText(const QString &settingKey) const;
    QPushButton *copyButton(const QString &settingKey) const;

    // Refreshes the note on hot keys that are not live.
    void refreshAvailability();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool mayRecord(ShortcutRecorder *recorder, int keyCode, qint64 flags);
    void refreshRows(const HotkeyRoute &route);

    UnavailableSource m_unavailable;
    std::function<HotkeyRoute()> m_route;
    std::function<void()> m_refreshRoute;
    QHash<QString, QLabel *> m_desktopLabels;
    QHash<QString, QPushButton *> m_copyButtons;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_availability = nullptr;
    QMessageBox *m_errorSheet = nullptr;
    QList<ShortcutRecorder *> m_recorders;
    int m_recordingRows = 0;
};
