#pragma once

// The stand-in's shell service, installed on a running StandinServer: the tour clips under
// "/mac/<name>" (the stand-in also plays the assets host), a notice acknowledgement under
// "/notices/ack/<id>" that records who called it, and a sample notice with Markdown and two
// actions for the banner.

#include "standinserver.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>

#include <memory>

namespace qvstandin {

class ShellStandin
{
public:
    static std::shared_ptr<ShellStandin> install(StandinServer &server);

    // The bytes served for a clip (a fixed text per name unless one was set).
    void setClip(const QString &name, const QByteArray &bytes);
    QByteArray clip(const QString &name) const;
    // The clip answers with this status and an HTML error page instead.
    void failClip(const QString &name, int status);

    // A user record's "notifications" with one announcement whose "Got it" action acknowledges
    // at the stand-in, and one warning for another workspace.
    static QJsonArray sampleNotices(const QString &origin);

    struct State;

private:
    std::shared_ptr<State> d;
};

} // namespace qvstandin
