#pragma once

// The "Shortcuts" pane of the preferences window: a recorder row for 18 of the 20 hot-key
// settings in three sections (General, Screen Recording, Screenshot Annotation). A row writes its
// setting at once and the program's hot keys follow the setting. While a row of the first two
// sections records, every hot key is suspended; such a row refuses a combination another row
// holds (beep and a sheet) and takes a bare F1-F20. The pane also says which hot keys could not be
// taken (another program holds them, or the session has none: Wayland).

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QMessageBox;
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

    // Refreshes the note on hot keys that are not live.
    void refreshAvailability();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool mayRecord(ShortcutRecorder *recorder, int keyCode, qint64 flags);

    UnavailableSource m_unavailable;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_availability = nullptr;
    QMessageBox *m_errorSheet = nullptr;
    QList<ShortcutRecorder *> m_recorders;
    int m_recordingRows = 0;
};
