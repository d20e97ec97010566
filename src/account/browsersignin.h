#pragma once

// BrowserSignIn: the browser round trip of a sign-in. The sign-in view opens a page of the web
// service (begin() gives its address); the service ends the sign-in by opening
// "quorvella://auth?token=<Base64 of a JSON object>", which the desktop hands to
// the running program; the application gives that link to handleCallbackURL().
//
// Any program can open a "quorvella:" link, so a link is accepted only while a sign-in that this
// program started is pending (for at most ten minutes), and it ends that sign-in: one link signs
// in once. The service hands the link back without the state that begin() put into the page's
// address; a link that does carry a state must carry the pending sign-in's. Anything else is
// ignored and logged: a link can never sign somebody in, or switch the account, unasked, and the
// account a sign-in ends in is named in a notice once its record arrives.

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <mutex>
#include <optional>
#include <vector>

class BrowserSignIn
{
public:
    static BrowserSignIn &shared();

    // Records a pending sign-in and returns the page to open: the site origin, the path (which
    // may carry a query) and the new state as the query item "state". `provider` names the
    // provider ("apple" makes a failed callback show the provider's failure notice).
    QUrl begin(const QString &path, const QString &provider = QString());
    bool isPending() const;
    // Forgets every pending sign-in.
    void end();

    enum class Outcome {
        accepted,
        notAuthLink, // not "quorvella://auth"
        notPending, // no sign-in of this program is waiting (or it has expired)
        stateMismatch, // a state this program did not give out
        badToken, // no "token", not Base64, or not a JSON object
    };
    struct Result
    {
        Outcome outcome = Outcome::notAuthLink;
        QVariantMap data; // the decoded object when accepted
    };
    // Checks the link against the pending sign-in and decodes its token. Ends the pending
    // sign-in when accepted. Logs every refusal (never the token).
    Result acceptCallback(const QUrl &url);

    // The whole of an "auth" link: acceptCallback(), then, when accepted: "CONTROL_LOGIN" shown
    // first when an access token is stored (and a pause of 10 ms so that it is handled first),
    // the main window shown, and MSG_SOCIAL_LOG_IN posted with the decoded object. Returns whether
    // the link was accepted.
    bool handleCallbackURL(const QUrl &url);

    // Standard Base64 of a JSON object with text keys; none otherwise.
    static std::optional<QVariantMap> decodeToken(const QString &value);

    static constexpr double pendingLifetime = 600; // seconds
    static constexpr int maxPending = 4;

private:
    struct Pending
    {
        QString state;
        QString provider;
        double started = 0;
    };
    void dropExpired();

    mutable std::mutex m_mutex;
    std::vector<Pending> m_pending;
};
