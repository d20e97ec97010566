#include "platform/update/updateengine.h"

#include "platform/foundation/userdefaults.h"
#include "platform/update/updatesignature.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <cstdio>

namespace qv::update {

namespace {

const QString kFeedOverrideKey = QStringLiteral("updatefeedurl");
constexpr int kFeedTimeoutMs = 30000;
constexpr int kArchiveTimeoutMs = 120000;

UpdateError networkError(QNetworkReply *reply)
{
    UpdateError error;
    error.domain = QString::fromLatin1(kNetworkErrorDomain);
    error.code = reply->error();
    error.localizedDescription = reply->errorString();
    return error;
}

QString sameOriginKey(const QUrl &url)
{
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    return url.scheme().toLower() + QLatin1Char('|') + url.host().toLower() + QLatin1Char('|')
        + QString::number(url.port(https ? 443 : 80));
}

std::optional<UpdateItem> itemFromJson(const QJsonObject &o, const QUrl &feed)
{
    UpdateItem item;
    item.versionString = o.value(QStringLiteral("version")).toString().trimmed();
    if (item.versionString.isEmpty())
        return std::nullopt;
    item.displayVersionString = o.value(QStringLiteral("shortVersionString")).toString().trimmed();
    if (item.displayVersionString.isEmpty())
        item.displayVersionString = item.versionString;
    item.contentLength = o.value(QStringLiteral("length")).toVariant().toLongLong();
    if (item.contentLength < 0)
        item.contentLength = 0;
    const QString url = o.value(QStringLiteral("url")).toString();
    if (!url.isEmpty())
        item.fileURL = feed.resolved(QUrl(url));
    item.edSignature = o.value(QStringLiteral("edSignature")).toString();
    const QString notes = o.value(QStringLiteral("releaseNotesLink")).toString();
    if (!notes.isEmpty())
        item.releaseNotesURL = feed.resolved(QUrl(notes));
    item.itemDescription = o.value(QStringLiteral("description")).toString();
    item.itemDescriptionFormat = o.value(QStringLiteral("descriptionFormat")).toString();
    return item;
}

// Copies every file of `from` into `to`, each through a new file that then takes the old one's
// place, so a program that runs from `to` never reads a half-written file.
bool copyTree(const QString &from, const QString &to, QString *error)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = QDir(from).relativeFilePath(source);
        const QString target = QDir(to).filePath(relative);
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            *error = QStringLiteral("cannot create the folder of ") + target;
            return false;
        }
        const QString temporary = target + QStringLiteral(".qvupdate");
        QFile::remove(temporary);
        if (!QFile::copy(source, temporary)) {
            *error = QStringLiteral("cannot write ") + temporary;
            return false;
        }
        QFile::setPermissions(temporary, QFile::permissions(source));
        if (std::rename(QFile::encodeName(temporary).constData(),
                        QFile::encodeName(target).constData())
            != 0) {
            QFile::remove(temporary);
            *error = QStringLiteral("cannot replace ") + target;
            return false;
        }
    }
    return true;
}

} // namespace

bool UpdateError::operator==(const UpdateError &other) const
{
    if (domain != other.domain || code != other.code
        || localizedDescription != other.localizedDescription)
        return false;
    if (!underlying || !other.underlying)
        return !underlying && !other.underlying;
    return *underlying == *other.underlying;
}

UpdateError UpdateError::make(qint64 code, const QString &description,
                              std::optional<UpdateError> underlying)
{
    UpdateError error;
    error.domain = QString::fromLatin1(kErrorDomain);
    error.code = code;
    error.localizedDescription = description;
    if (underlying)
        error.underlying = std::make_shared<const UpdateError>(*underlying);
    return error;
}

int compareVersions(const QString &a, const QString &b)
{
    static const QRegularExpression separators(QStringLiteral("[^0-9]+"));
    const QStringList left = a.split(separators, Qt::SkipEmptyParts);
    const QStringList right = b.split(separators, Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qulonglong l = i < left.size() ? left.at(i).toULongLong() : 0;
        const qulonglong r = i < right.size() ? right.at(i).toULongLong() : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

bool isSecureAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

UpdateEngine::UpdateEngine(UpdateEngineConfig config, UpdaterDelegate *delegate,
                           UserDriverDelegate *driverDelegate, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_delegate(delegate)
    , m_driverDelegate(driverDelegate)
{ }

UpdateEngine::~UpdateEngine()
{
    if (m_reply)
        m_reply->abort();
}

bool UpdateEngine::startUpdater(std::optional<UpdateError> *error)
{
    if (m_started)
        return true;
    if (!m_config.feedURL.isValid() || m_config.feedURL.isEmpty()) {
        *error = UpdateError::make(AppcastError, QStringLiteral("No update feed is configured."));
        return false;
    }
    if (!isSecureAddress(m_config.feedURL)) {
        *error = UpdateError::make(
            InsecureFeedURLError,
            QStringLiteral("The update feed %1 is not a secure (HTTPS) address.")
                .arg(m_config.feedURL.toString()));
        return false;
    }
    if (!isValidPublicKey(m_config.publicKey)) {
        *error = UpdateError::make(InsufficientSigningError,
                                   QStringLiteral("No valid public key for update signatures is "
                                                  "configured."));
        return false;
    }
    if (m_config.stagingDirectory.isEmpty() || m_config.installDirectory.isEmpty()) {
        *error = UpdateError::make(InstallationError,
                                   QStringLiteral("No install or staging folder is known."));
        return false;
    }
    m_network = new QNetworkAccessManager(this);
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    m_started = true;
    return true;
}

std::optional<QUrl> UpdateEngine::clearFeedURLFromUserDefaults()
{
    auto &defaults = qv::UserDefaults::standard();
    if (!defaults.hasStoredValue(kFeedOverrideKey))
        return std::nullopt;
    const QString value = defaults.stringForKey(kFeedOverrideKey);
    defaults.removeObject(kFeedOverrideKey);
    return QUrl(value);
}

bool UpdateEngine::allowsAutomaticUpdates() const
{
    const QString dir = QFileInfo(m_config.installDirectory).absoluteFilePath();
    if (dir.startsWith(QLatin1String("/usr/")) || dir == QLatin1String("/usr"))
        return false;
    const QFileInfo folder(dir);
    const QFileInfo program(QDir(dir).filePath(m_config.executableName));
    return folder.isDir() && folder.isWritable() && (!program.exists() || program.isWritable());
}

void UpdateEngine::checkForUpdates()
{
    if (!canCheckForUpdates())
        return;
    m_session = Session::UserInitiated;
    fetchFeed();
}

void UpdateEngine::checkForUpdatesInBackground()
{
    if (!canCheckForUpdates())
        return;
    m_session = Session::Background;
    fetchFeed();
}

void UpdateEngine::fetchFeed()
{
    QNetworkRequest request(m_config.feedURL);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(kFeedTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { feedFinished(reply); });
}

void UpdateEngine::feedFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        std::optional<UpdateError> underlying;
        if (reply->error() != QNetworkReply::NoError && status == 0)
            underlying = networkError(reply);
        fail(UpdateError::make(
            AppcastError,
            QStringLiteral("An error occurred in retrieving update information (status %1).")
                .arg(status),
            underlying));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    if (!document.isObject()) {
        fail(UpdateError::make(AppcastParseError,
                               QStringLiteral("The update feed could not be read.")));
        return;
    }
    std::optional<UpdateItem> best;
    const QJsonArray items = document.object().value(QStringLiteral("items")).toArray();
    for (const QJsonValue value : items) {
        const auto item = itemFromJson(value.toObject(), m_config.feedURL);
        if (!item || compareVersions(item->versionString, m_config.currentVersion) <= 0)
            continue;
        if (!best || compareVersions(item->versionString, best->versionString) > 0)
            best = item;
    }
    if (!best) {
        const UpdateError none
            = UpdateError::make(NoUpdateError, QStringLiteral("You're up to date!"));
        m_delegate->didNotFindUpdate(none);
        if (m_session == Session::UserInitiated)
            tellUser(QStringLiteral("You're up to date!"),
                     QStringLiteral("Quorvella %1 is the newest version available.")
                         .arg(m_config.currentVersion));
        finishCycle(none);
        return;
    }
    const UpdateItem item = *best;
    if (const auto refused = checkArchiveAddress(item.fileURL)) {
        fail(*refused);
        return;
    }
    m_delegate->didFindValidUpdate(item);
    if (automaticallyDownloadsUpdates()) {
        download(item);
        return;
    }
    // Not ours to install: the package manager (or the user) updates this copy.
    const bool userInitiated = m_session == Session::UserInitiated;
    const bool show = userInitiated || m_driverDelegate->shouldHandleShowingScheduledUpdate(item);
    m_driverDelegate->willHandleShowingUpdate(show, item);
    if (show)
        tellUser(QStringLiteral("A new version of Quorvella is available"),
                 QStringLiteral("Quorvella %1 is available; you have %2. This copy of Quorvella "
                                "is managed by the system's package manager: install the update "
                                "through it.")
                     .arg(item.displayVersionString, m_config.currentVersion));
    finishCycle(std::nullopt);
}

std::optional<UpdateError> UpdateEngine::checkArchiveAddress(const QUrl &url) const
{
    if (!url.isValid() || url.isEmpty())
        return UpdateError::make(AppcastError,
                                 QStringLiteral("The update feed names no archive to download."));
    if (!isSecureAddress(url) || sameOriginKey(url) != sameOriginKey(m_config.feedURL))
        return UpdateError::make(InsecureFeedURLError,
                                 QStringLiteral("The update archive %1 is not offered securely by "
                                                "the host of the update feed.")
                                     .arg(url.toString()));
    return std::nullopt;
}

void UpdateEngine::download(const UpdateItem &item)
{
    QNetworkRequest request(item.fileURL);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(kArchiveTimeoutMs);
    m_delegate->willDownloadUpdate(item, request.url());
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, item] { downloadFinished(reply, item); });
}

void UpdateEngine::downloadFinished(QNetworkReply *reply, const UpdateItem &item)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        std::optional<UpdateError> underlying;
        if (reply->error() != QNetworkReply::NoError && status == 0)
            underlying = networkError(reply);
        fail(UpdateError::make(
                 DownloadError,
                 QStringLiteral("The update could not be downloaded (status %1).").arg(status),
                 underlying),
             item);
        return;
    }
    const QByteArray archive = reply->readAll();
    m_delegate->didDownloadUpdate(item);
    // The signature is checked before the archive is written anywhere or unpacked.
    if (item.edSignature.trimmed().isEmpty()) {
        fail(UpdateError::make(InsufficientSigningError,
                               QStringLiteral("The update is not signed and was not installed.")));
        return;
    }
    if (!verifySignature(archive, item.edSignature, m_config.publicKey)) {
        fail(UpdateError::make(SignatureError,
                               QStringLiteral("The update is improperly signed and could not be "
                                              "validated. Please try again later.")));
        return;
    }
    if (item.contentLength > 0 && archive.size() != item.contentLength) {
        fail(UpdateError::make(ValidationError,
                               QStringLiteral("The downloaded update has the wrong size.")));
        return;
    }
    if (!QDir().mkpath(m_config.stagingDirectory)) {
        fail(UpdateError::make(
            InstallationError,
            QStringLiteral("The update cannot be stored in %1.").arg(m_config.stagingDirectory)));
        return;
    }
    const QString path = QDir(m_config.stagingDirectory).filePath(QStringLiteral("update.tar.gz"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size()
        || !file.commit()) {
        fail(UpdateError::make(
            InstallationError,
            QStringLiteral("The update cannot be stored in %1.").arg(m_config.stagingDirectory)));
        return;
    }
    unpack(item, path);
}

void UpdateEngine::unpack(const UpdateItem &item, const QString &archive)
{
    const QString folder = QDir(m_config.stagingDirectory).filePath(QStringLiteral("staged"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    auto *tar = new QProcess(this);
    tar->setProgram(QStringLiteral("tar"));
    // GNU tar keeps members inside the folder: it strips a leading "/" and skips "..".
    tar->setArguments({QStringLiteral("-xzf"), archive, QStringLiteral("-C"), folder,
                       QStringLiteral("--no-same-owner")});
    tar->setProcessChannelMode(QProcess::MergedChannels);
    auto done = [this, tar, item, archive, folder](bool ok, const QString &why) {
        tar->deleteLater();
        QFile::remove(archive);
        if (!ok) {
            QDir(folder).removeRecursively();
            fail(UpdateError::make(UnarchivingError,
                                   QStringLiteral("The update could not be unpacked: ") + why));
            return;
        }
        if (!QFileInfo(QDir(folder).filePath(m_config.executableName)).isFile()) {
            QDir(folder).removeRecursively();
            fail(UpdateError::make(ValidationError,
                                   QStringLiteral("The update does not hold the program %1.")
                                       .arg(m_config.executableName)));
            return;
        }
        staged(item, folder);
    };
    connect(tar, &QProcess::finished, this, [tar, done](int code, QProcess::ExitStatus status) {
        const QString output = QString::fromLocal8Bit(tar->readAll()).trimmed();
        done(status == QProcess::NormalExit && code == 0,
             output.isEmpty() ? QStringLiteral("tar ended with %1").arg(code) : output);
    });
    connect(tar, &QProcess::errorOccurred, this, [tar, done](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            done(false, tar->errorString());
    });
    tar->start();
}

void UpdateEngine::staged(const UpdateItem &item, const QString &folder)
{
    m_staged = Staged{item, folder};
    m_installed = false;
    m_delegate->didExtractUpdate(item);
    QPointer<UpdateEngine> self(this);
    m_delegate->willInstallUpdateOnQuit(item, [self] {
        if (self)
            self->installNowAndRelaunch();
    });
    finishCycle(std::nullopt);
}

bool UpdateEngine::installStagedUpdate(QString *error)
{
    QString why;
    if (!m_staged || m_installed) {
        why = QStringLiteral("no update is staged");
    } else if (!allowsAutomaticUpdates()) {
        why = QStringLiteral("%1 cannot be written; the package manager updates this copy")
                  .arg(m_config.installDirectory);
    } else {
        m_delegate->willInstallUpdate(m_staged->item);
        if (copyTree(m_staged->folder, m_config.installDirectory, &why)) {
            m_installed = true;
            QDir(m_staged->folder).removeRecursively();
            return true;
        }
    }
    if (error)
        *error = why;
    return false;
}

void UpdateEngine::installNowAndRelaunch()
{
    if (!m_staged)
        return;
    const UpdateItem item = m_staged->item;
    QString why;
    if (!installStagedUpdate(&why)) {
        const UpdateError error = UpdateError::make(
            InstallationError, QStringLiteral("The update could not be installed: ") + why);
        m_staged.reset();
        m_delegate->didAbortWithError(error);
        return;
    }
    m_staged.reset();
    if (m_delegate->shouldPostponeRelaunch(item) || !m_delegate->shouldRelaunchApplication())
        return;
    m_delegate->willRelaunchApplication();
    const QString program = QDir(m_config.installDirectory).filePath(m_config.executableName);
    bool started = false;
    if (m_config.launcher) {
        started = m_config.launcher(program);
    } else {
        QProcess process;
        process.setProgram(program);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVELLA_RELAUNCHED"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        started = process.startDetached();
    }
    if (!started) {
        m_delegate->didAbortWithError(UpdateError::make(
            InstallationError,
            QStringLiteral("The update was installed, but Quorvella could not be started again.")));
        return;
    }
    if (m_config.quit)
        m_config.quit();
    else
        QCoreApplication::quit();
}

void UpdateEngine::fail(const UpdateError &error, const std::optional<UpdateItem> &failedDownload)
{
    if (failedDownload)
        m_delegate->failedToDownloadUpdate(*failedDownload, error);
    m_delegate->didAbortWithError(error);
    if (m_session == Session::UserInitiated)
        tellUser(QStringLiteral("Update Error!"), error.localizedDescription);
    finishCycle(error);
}

void UpdateEngine::finishCycle(const std::optional<UpdateError> &error)
{
    m_session = Session::None;
    m_delegate->didFinishUpdateCycle(error);
}

void UpdateEngine::tellUser(const QString &title, const QString &text)
{
    if (m_config.showMessage) {
        m_config.showMessage(title, text);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("qvUpdateMessage"));
    box->show();
}

} // namespace qv::update
