/*
 * Serves clip bytes and notice acknowledgements through two wildcard GET routes, and builds a
 * sample notice list. Clips and forced failures live in a State shared by the ShellStandin and the
 * clip route, so a change made through setClip() or failClip() applies from the next request. A
 * mutex guards both maps, because requests are handled on the server's thread while tests call in
 * from theirs.
 */
#include "shellstandin.h"

#include <QJsonObject>
#include <QMap>

#include <mutex>

namespace qvstandin {

struct ShellStandin::State
{
    mutable std::mutex mutex;
    // Both maps are keyed by the part of the path after "/mac/".
    QMap<QString, QByteArray> clips;
    QMap<QString, int> failures;
};

std::shared_ptr<ShellStandin> ShellStandin::install(StandinServer &server)
{
    auto standin = std::make_shared<ShellStandin>();
    standin->d = std::make_shared<State>();
    // The route holds the State rather than the ShellStandin, so clips are still served after the
    // caller lets the returned object go.
    const std::shared_ptr<State> state = standin->d;
    server.route("GET", QStringLiteral("/mac/*"), [state](const Request &req) {
        const QString name = req.path.mid(QStringLiteral("/mac/").size());
        const std::lock_guard lock(state->mutex);
        // A failure takes precedence over set bytes and stays in force: a later setClip() does not
        // lift it.
        if (state->failures.contains(name)) {
            return Response::text("<html><body><h1>Not here</h1></body></html>",
                                  state->failures.value(name), "text/html");
        }
        // Must stay the same fallback as in clip(), so that a test can compare the two:
        // "intro.mp4" gives "clip:intro.mp4".
        const QByteArray bytes = state->clips.value(name, "clip:" + name.toUtf8());
        return Response::text(bytes, 200, "video/mp4");
    });
    // Answers success for any id; the call itself can be found among the server's recorded
    // requests.
    server.route("GET", QStringLiteral("/notices/ack/*"), [](const Request &) {
        return Response::json(QJsonObject{{QStringLiteral("success"), true}});
    });
    return standin;
}

void ShellStandin::setClip(const QString &name, const QByteArray &bytes)
{
    const std::lock_guard lock(d->mutex);
    d->clips.insert(name, bytes);
}

QByteArray ShellStandin::clip(const QString &name) const
{
    const std::lock_guard lock(d->mutex);
    return d->clips.value(name, "clip:" + name.toUtf8());
}

void ShellStandin::failClip(const QString &name, int status)
{
    const std::lock_guard lock(d->mutex);
    d->failures.insert(name, status);
}

// The origin goes into the "Got it" action, so it must be the running server's for the
// acknowledgement to arrive here. The second notice has neither title nor actions.
QJsonArray ShellStandin::sampleNotices(const QString &origin)
{
    const QJsonObject announcement{
        {QStringLiteral("id"), QStringLiteral("n-1")},
        {QStringLiteral("type"), QStringLiteral("announcement")},
        {QStringLiteral("title"), QStringLiteral("What's new")},
        {QStringLiteral("message"),
         QStringLiteral("**Scrolling capture** is here: grab a whole page in one go. "
                        "[Read more](/blog/scrolling-capture)")},
        {QStringLiteral("actions"),
         QJsonArray{
             QJsonObject{{QStringLiteral("title"), QStringLiteral("Got it")},
                         {QStringLiteral("action"),
                          QJsonObject{{QStringLiteral("type"), QStringLiteral("done")},
                                      {QStringLiteral("value"),
                                       QString(origin + QStringLiteral("/notices/ack/n-1"))}}}},
             QJsonObject{{QStringLiteral("title"), QStringLiteral("Learn more")},
                         {QStringLiteral("action"),
                          QJsonObject{{QStringLiteral("type"), QStringLiteral("web")},
                                      {QStringLiteral("value"),
                                       QStringLiteral("blog/scrolling-capture")}}}}}}};
    const QJsonObject warning{
        {QStringLiteral("id"), QStringLiteral("n-2")},
        {QStringLiteral("type"), QStringLiteral("warning")},
        {QStringLiteral("workspace_id"), QStringLiteral("ws-other")},
        {QStringLiteral("message"), QStringLiteral("Your team's storage is *almost full*.")}};
    return {announcement, warning};
}

} // namespace qvstandin
