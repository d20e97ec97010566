#pragma once

// The program's global hot keys. Each of the twenty hot-key settings holds a key combination;
// its hot key is registered under "values." followed by the setting key. The eight general hot
// keys are live from creation until the program quits, the recording ones between
// registerRecordShortcuts and unregisterRecordShortcuts, the annotation ones while the editor is
// open. A changed setting replaces its hot key at once; a cleared one leaves none. A fired hot key
// becomes a bus message handed to the message handler; while nobody is signed in, the capture and
// recording keys ask the user to sign in and the others do nothing. Main thread only.

#include "core/messagebus.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <functional>

class ShortcutHotkeys
{
public:
    using MessageHandler = std::function<void(const QVMessagePtr &)>;

    explicit ShortcutHotkeys(MessageHandler handler);
    ~ShortcutHotkeys();
    ShortcutHotkeys(const ShortcutHotkeys &) = delete;
    ShortcutHotkeys &operator=(const ShortcutHotkeys &) = delete;

    static QStringList generalKeys();
    static QStringList recordKeys();
    static QStringList annotateKeys();

    void registerRecordShortcuts();
    void unregisterRecordShortcuts();
    void registerAnnotateShortcuts();
    void unregisterAnnotateShortcuts();

    // The action of every hot key, with its identifier ("values.<setting key>").
    void handleShortcut(const QString &identifier);

    // Setting keys whose hot key could not be taken (another program holds the combination, or
    // hot keys are unavailable here), with the reason; empty when all of them are live.
    QList<std::pair<QString, QString>> unavailableHotkeys() const;

private:
    void observe(const QStringList &keys);
    void unobserve(const QStringList &keys);
    void reregister(const QString &key);

    MessageHandler m_handler;
    QStringList m_observed;
    QMetaObject::Connection m_settingsConnection;
};
