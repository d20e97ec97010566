#pragma once

// Messages between the programs of one application group: the share program hands the items a
// user shared to the main program this way. A message is a dictionary stored as JSON in the
// file "<identifier>.archive" of the group's message folder and announced on the session bus by
// the signal named after the identifier.
//
// The group's container is a folder of this user alone: <data folder>/<group identifier>. A
// message the receiver has not taken yet is never overwritten: a later one is merged into it
// (the lists under one key joined, older entries first), and the receiver removes the file
// when it takes it. So a message sent while no receiver listens, or two sent before it read the
// first, all arrive. Writer and receiver take turns on the file through a lock file beside it.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace qv {

class AppGroupMessenger : public QObject
{
    Q_OBJECT

public:
    // The bus object and interface the announcements are signals of.
    static QString announcementPath();
    static QString announcementInterface();

    AppGroupMessenger(const QString &groupIdentifier, const QString &directory,
                      QObject *parent = nullptr);
    ~AppGroupMessenger() override;

    QString groupIdentifier() const { return m_group; }
    // The group's container (created on first use, mode 0700) and the message folder in it.
    QString containerPath() const;
    QString messageDirectory() const;
    // Creates the container when it is missing; false when it cannot be made.
    bool makeContainer(QString *error = nullptr) const;

    // Stores the message under the identifier and, only once it is stored, announces it on the
    // bus. False (with why) when it could not be stored; nothing is announced then.
    bool passMessage(const QVariantMap &message, const QString &identifier,
                     const QDBusConnection &bus, QString *error = nullptr);

    // Takes the stored message of the identifier: read and removed, so it is handled once.
    std::optional<QVariantMap> takeMessage(const QString &identifier);

    // From now on every announcement of the identifier on the bus takes the stored message and
    // hands it to the listener (on this object's thread). A message stored before is handed
    // over too, right after this returns. Without a connected bus only that stored message
    // arrives. One identifier per messenger.
    void listenForMessages(const QString &identifier, const QDBusConnection &bus,
                           std::function<void(const QVariantMap &)> listener);

private Q_SLOTS:
    void announcementArrived(const QString &group);

private:
    void deliverStored();

    QString m_group;
    QString m_directory;
    QString m_listenedIdentifier;
    std::function<void(const QVariantMap &)> m_listener;
    std::optional<QDBusConnection> m_listenedBus;
};

} // namespace qv
