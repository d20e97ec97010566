/*
 * Tracks the sign-ins this program has started and matches incoming callback links to them.
 * begin() adds an entry to m_pending and returns the page to open; acceptCallback() checks a link
 * against the entries and decodes its token; handleCallbackURL() turns an accepted result into bus
 * messages. m_mutex guards the list, which stays in starting order, oldest first. A link refused
 * for its token leaves the list alone, so a later link can still complete the sign-in until the
 * entry expires.
 */
#include "account/browsersignin.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "web/endpoints.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>
#include <QUrlQuery>

namespace {

void logSignIn(const QString &text)
{
    Logger::log(QStringLiteral("Sign-in: ") + text, LogType::General);
}

// Compares without stopping at the first difference.
bool sameText(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    // Besides settling unequal lengths, this keeps y.at(i) in range in the loop below, which
    // counts by x alone.
    if (x.size() != y.size())
        return false;
    // Gathers the differing bits of each byte pair: 0x41 against 0x43 leaves 0x02, and no later
    // pair can clear it again.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        diff |= static_cast<unsigned char>(x.at(i) ^ y.at(i));
    return diff == 0;
}

QString newState()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    // 32 bytes are 256 bits, which gives 43 characters without padding. The URL alphabet uses "-"
    // and "_" in place of "+" and "/", so begin() can append the state to an address without
    // escaping it.
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

BrowserSignIn &BrowserSignIn::shared()
{
    static BrowserSignIn instance;
    return instance;
}

// The caller must hold m_mutex already; the mutex is not recursive, so it cannot be taken again
// here. An entry aged exactly 600 seconds is kept, and one aged 600.5 is erased.
void BrowserSignIn::dropExpired()
{
    const double now = qv::DispatchClock::now();
    std::erase_if(m_pending, [now](const Pending &p) { return now - p.started > pendingLifetime; });
}

QUrl BrowserSignIn::begin(const QString &path, const QString &provider)
{
    const QString state = newState();
    {
        std::lock_guard lock(m_mutex);
        dropExpired();
        m_pending.push_back({state, provider, qv::DispatchClock::now()});
        // Entries are appended at the back, so the front is the oldest: with a limit of four, a
        // fifth begin() drops the first sign-in.
        while (m_pending.size() > size_t(maxPending))
            m_pending.erase(m_pending.begin());
    }
    // A path that already has a query, such as "/login?a=1", continues with "&state="; a plain
    // "/login" starts one with "?state=".
    const QString separator
        = path.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
    return QUrl(siteOrigin() + path + separator + QStringLiteral("state=") + state);
}

bool BrowserSignIn::isPending() const
{
    std::lock_guard lock(m_mutex);
    const double now = qv::DispatchClock::now();
    for (const auto &p : m_pending) {
        // Being const, this only tests the age and removes nothing; the limit has to agree with
        // the one in dropExpired().
        if (now - p.started <= pendingLifetime)
            return true;
    }
    return false;
}

void BrowserSignIn::end()
{
    std::lock_guard lock(m_mutex);
    m_pending.clear();
}

std::optional<QVariantMap> BrowserSignIn::decodeToken(const QString &value)
{
    if (value.isEmpty())
        return std::nullopt;
    const auto decoded
        = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The two encodings agree only for plain ASCII text; "é", for instance, is one byte in Latin-1
    // and two in UTF-8, so such a value is refused.
    if (!decoded || value.toLatin1() != value.toUtf8())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    // A JSON array parses without error too, but only an object can become the map.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object().toVariantMap();
}

BrowserSignIn::Result BrowserSignIn::acceptCallback(const QUrl &url)
{
    Result result;
    if (url.scheme() != QLatin1String("quorvella") || url.host() != QLatin1String("auth")) {
        logSignIn(QStringLiteral("ignored a link that is not a sign-in callback"));
        return result;
    }
    const QUrlQuery query(url);
    const bool hasState = query.hasQueryItem(QStringLiteral("state"));
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // A copy taken under the lock, so the provider can be read after the lock is released.
    Pending matched;
    {
        std::lock_guard lock(m_mutex);
        dropExpired();
        if (m_pending.empty()) {
            result.outcome = Outcome::notPending;
        } else if (!hasState) {
            // The service hands the sign-in back without the state: the latest sign-in that this
            // program began is the one it ends.
            matched = m_pending.back();
            result.outcome = Outcome::accepted;
        } else {
            // Assumes a mismatch until an entry proves otherwise. A link with an empty "state="
            // has the item but can match nothing, so it stays a mismatch.
            result.outcome = Outcome::stateMismatch;
            for (const auto &p : m_pending) {
                if (!state.isEmpty() && sameText(p.state, state)) {
                    matched = p;
                    result.outcome = Outcome::accepted;
                    break;
                }
            }
        }
    }
    if (result.outcome == Outcome::notPending) {
        logSignIn(QStringLiteral("ignored a sign-in callback: no sign-in of this program is "
                                 "waiting for one"));
        return result;
    }
    if (result.outcome == Outcome::stateMismatch) {
        logSignIn(QStringLiteral("ignored a sign-in callback whose state belongs to no pending "
                                 "sign-in"));
        return result;
    }
    // The first "token" item counts.
    std::optional<QString> token;
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first == QLatin1String("token")) {
            token = item.second;
            break;
        }
    }
    const auto data = token ? decodeToken(*token) : std::nullopt;
    if (!data) {
        result.outcome = Outcome::badToken;
        logSignIn(QStringLiteral("Authorization code not found in the callback URL"));
        if (matched.provider == QLatin1String("apple"))
            QVMessageManager::sharedManager().send(
                QStringLiteral("MSG_SHOW_NOTIFICATION"),
                QVariantMap{
                    {QStringLiteral("title"), QStringLiteral("Apple Authentication Failed")},
                    {QStringLiteral("message"),
                     QStringLiteral("Authorization failed, please contact support.")}});
        return result;
    }
    // Takes m_mutex itself, so it has to stay outside the locked block above. It clears all
    // entries, not just the matched one, so the same link delivered again finds nothing pending
    // until begin() runs once more.
    end();
    result.data = *data;
    return result;
}

bool BrowserSignIn::handleCallbackURL(const QUrl &url)
{
    const Result result = acceptCallback(url);
    if (result.outcome != Outcome::accepted)
        return false;
    auto &bus = QVMessageManager::sharedManager();
    const auto token = DataHelper::accessToken();
    if (token && !token->isEmpty()) {
        bus.send(QStringLiteral("MSG_SHOW_CONTROL"), QStringLiteral("CONTROL_LOGIN"));
        // The sign-in view is put in place before the window comes forward.
        QThread::msleep(10);
    }
    bus.send(QStringLiteral("MSG_SHOW_WINDOW"), true);
    bus.send(QStringLiteral("MSG_SOCIAL_LOG_IN"), result.data);
    return true;
}
