/*
 * Drives one update check as a chain of network callbacks, from the feed request to a staged
 * folder that a later call installs. startUpdater has to succeed first, since it creates the
 * network manager and opens the gate that canCheckForUpdates tests. m_session marks the check as
 * running; each step either starts the next one or ends the check through finishCycle, with
 * failures passing through fail on the way. While a transfer runs, m_feed or m_download collects
 * what arrives, and the unpacking thread hands its result back as a queued call. Installing
 * happens outside the check, from m_staged, so its errors go straight to the caller or the
 * delegate.
 */
#include "platform/update/updateengine.h"

#include "platform/foundation/userdefaults.h"
#include "platform/update/updatearchive.h"
#include "platform/update/updatesignature.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QThread>

namespace qv::update {

namespace {

const QString kFeedOverrideKey = QStringLiteral("updatefeedurl");
// Both limits are for silence, not for the whole transfer: Qt aborts a request when no bytes move
// for this long, so a slow download that keeps moving is not cut off.
constexpr int kFeedTimeoutMs = 30000;
constexpr int kArchiveTimeoutMs = 120000;

// The code is Qt's own error number, so it means something only together with the domain: 3 is a
// host not found here, but InsecureFeedURLError in the engine's domain.
UpdateError networkError(QNetworkReply *reply)
{
    UpdateError error;
    error.domain = QString::fromLatin1(kNetworkErrorDomain);
    error.code = reply->error();
    error.localizedDescription = reply->errorString();
    return error;
}

// Two addresses have the same origin when these keys are equal. A missing port is filled in from
// the scheme, so an https address on host h without a port and one on H with port 443 both give
// "https|h|443".
QString sameOriginKey(const QUrl &url)
{
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    return url.scheme().toLower() + QLatin1Char('|') + url.host().toLower() + QLatin1Char('|')
        + QString::number(url.port(https ? 443 : 80));
}

// How much of a download the network may hold before it is written out.
constexpr qint64 kReadBufferBytes = 1 << 20;

// Gives -1 when the server announces no length. That passes every "at most the limit" test, so
// such a transfer is held back by counting the bytes that arrive.
qint64 announcedLength(QNetworkReply *reply)
{
    const QVariant header = reply->header(QNetworkRequest::ContentLengthHeader);
    return header.isValid() ? header.toLongLong() : -1;
}

// Counts a megabyte as 1024 * 1024 bytes, with one decimal: 1572864 becomes "1.5".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

// Compares the whole chain of causes by value, so two errors built separately can be equal
// although their `underlying` pointers differ.
bool UpdateError::operator==(const UpdateError &other) const
{
    if (domain != other.domain || code != other.code
        || localizedDescription != other.localizedDescription)
        return false;
    // With a cause missing on either side, the errors are equal only if both lack one. Past this
    // line both pointers can be followed.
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
    // The cause is copied into a shared constant object, so copies of this error share it and it
    // does not depend on the caller's variable.
    if (underlying)
        error.underlying = std::make_shared<const UpdateError>(*underlying);
    return error;
}

bool isSecureAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // QHostAddress reads literal addresses and looks up no names, so plain HTTP passes for a
    // loopback address written in numbers but not for the name "localhost".
    return scheme == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

bool isReplaceableInstall(const QString &installDirectory, const QString &executableName)
{
    const QString dir = QFileInfo(installDirectory).absoluteFilePath();
    // The slash in "/usr/" keeps a sibling such as "/usrdata" from matching; the folder "/usr"
    // itself then needs its own test.
    if (dir.startsWith(QLatin1String("/usr/")) || dir == QLatin1String("/usr"))
        return false;
    const QFileInfo folder(dir);
    const QFileInfo program(QDir(dir).filePath(executableName));
    // The folder must be writable because new files are created and renamed inside it. A missing
    // program does not count against the folder, but one that is there must be writable too.
    return folder.isDir() && folder.isWritable() && (!program.exists() || program.isWritable());
}

void showUpdateMessage(const UpdateEngineConfig &config, const QString &title, const QString &text)
{
    if (config.showMessage) {
        config.showMessage(title, text);
        return;
    }
    // The box has no parent and show() returns at once, so nobody is left to delete it:
    // WA_DeleteOnClose makes it free itself. Callers go on without waiting for the user.
    auto *box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("qvUpdateMessage"));
    box->show();
}

// Both delegates are kept as plain pointers and called without a null check, so they must exist
// and stay alive for as long as the engine checks or installs.
UpdateEngine::UpdateEngine(UpdateEngineConfig config, UpdaterDelegate *delegate,
                           UserDriverDelegate *driverDelegate, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_delegate(delegate)
    , m_driverDelegate(driverDelegate)
{ }

UpdateEngine::~UpdateEngine()
{
    if (m_reply) {
        // Disconnecting comes first because abort() emits finished(), which would otherwise run
        // feedFinished or downloadFinished on an engine being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_unpacker)
        m_unpacker->wait();
    // m_download is set only while an archive is being transferred, so this removes a partial
    // file. A folder already staged is left for startUpdater to clear at the next run.
    if (m_download)
        m_download->file.remove();
}

// Refuses to start on an unusable configuration, leaving m_started false so that later checks do
// nothing. `error` must not be null: it is written on refusal and left alone on success. Calling
// again after a success just returns true.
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
    // This has to come before clearStaging: an empty path makes QDir mean the working directory,
    // and the removal would then act on "staged" and "update.tar.gz" there.
    if (m_config.stagingDirectory.isEmpty() || m_config.installDirectory.isEmpty()) {
        *error = UpdateError::make(InstallationError,
                                   QStringLiteral("No install or staging folder is known."));
        return false;
    }
    // What an earlier run left (it ended before installing what it staged) is stale now.
    clearStaging();
    m_network = new QNetworkAccessManager(this);
    // A redirect to another scheme, host or port fails the request, so the origin that
    // checkArchiveAddress compares still holds for the address that finally answers.
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    m_started = true;
    return true;
}

// The value is read before its key is removed. A stored text that is no valid address still comes
// back, as an invalid QUrl; nullopt means that nothing was stored.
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
    return isReplaceableInstall(m_config.installDirectory, m_config.executableName);
}

void UpdateEngine::checkForUpdates()
{
    // A check asked for while another is running is dropped, not queued.
    if (!canCheckForUpdates())
        return;
    // Set before the request, because fail and feedFinished read it to decide whether the user
    // gets a message.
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

QString UpdateEngine::archivePath() const
{
    return QDir(m_config.stagingDirectory).filePath(QStringLiteral("update.tar.gz"));
}

QString UpdateEngine::stagedFolder() const
{
    return QDir(m_config.stagingDirectory).filePath(QStringLiteral("staged"));
}

// Removes the two entries the engine makes and leaves the staging folder itself and anything else
// in it. Entries that do not exist are no error, so this can run at any step.
void UpdateEngine::clearStaging() const
{
    QFile::remove(archivePath());
    QDir(stagedFolder()).removeRecursively();
}

// Ends a transfer from inside one of its own signals. Without the disconnect, abort() would call
// the finished handler in the middle of the refusal; deleteLater is needed because the reply is
// still emitting.
void UpdateEngine::dropReply(QNetworkReply *reply)
{
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void UpdateEngine::fetchFeed()
{
    QNetworkRequest request(m_config.feedURL);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(kFeedTimeoutMs);
    m_feed.clear();
    QNetworkReply *reply = m_network->get(request);
    // With a bounded buffer Qt stops taking data from the connection until some is read, so the
    // size checks run before a huge answer can pile up in memory.
    reply->setReadBufferSize(kReadBufferBytes);
    m_reply = reply;
    // The headers arrive before the body, so a feed that announces too great a length is refused
    // without waiting for its data.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { readFeed(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { readFeed(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { feedFinished(reply); });
}

// The feed is read as it arrives and refused once it passes the most a feed may be.
bool UpdateEngine::readFeed(QNetworkReply *reply)
{
    // The waiting bytes are counted before they are read, so m_feed does not grow past
    // kMaxFeedBytes. A feed of exactly that size is accepted.
    const qint64 room = kMaxFeedBytes - m_feed.size();
    if (announcedLength(reply) <= kMaxFeedBytes && reply->bytesAvailable() <= room) {
        m_feed += reply->readAll();
        return true;
    }
    dropReply(reply);
    m_feed.clear();
    m_feed.squeeze();
    fail(UpdateError::make(AppcastError,
                           QStringLiteral("The update feed is larger than %1 MB and was not read.")
                               .arg(megabytes(kMaxFeedBytes))));
    // By now fail has ended the check, so a caller that gets false must simply return.
    return false;
}

void UpdateEngine::feedFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        std::optional<UpdateError> underlying;
        // Status 0 means that no HTTP answer came, and then the network's error is the useful
        // cause. For an answer such as 404 Qt sets an error as well, but the status in the text
        // already tells it.
        if (reply->error() != QNetworkReply::NoError && status == 0)
            underlying = networkError(reply);
        fail(UpdateError::make(
            AppcastError,
            QStringLiteral("An error occurred in retrieving update information (status %1).")
                .arg(status),
            underlying));
        return;
    }
    // Takes in what arrived after the last readyRead. The size limit applies to this remainder
    // too.
    if (!readFeed(reply))
        return;
    const auto items = parseUpdateFeed(m_feed, m_config.feedURL);
    m_feed.clear();
    m_feed.squeeze();
    if (!items) {
        fail(UpdateError::make(AppcastParseError,
                               QStringLiteral("The update feed could not be read.")));
        return;
    }
    std::optional<UpdateItem> best;
    // Finds the highest version above the running one, whatever the order of the feed: running 1.2
    // and offered 1.1, 1.4 and 1.3, it keeps 1.4. Of two equal versions the first stays, as the
    // comparison is strict.
    for (const UpdateItem &item : *items) {
        if (compareVersions(item.versionString, m_config.currentVersion) <= 0)
            continue;
        if (!best || compareVersions(item.versionString, best->versionString) > 0)
            best = item;
    }
    if (!best) {
        // Being up to date travels as an error value but does not go through fail, so the delegate
        // gets didNotFindUpdate and no didAbortWithError.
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
    // A copy of its own, because checkManifest writes the signed length into it. Both checks come
    // before didFindValidUpdate, so the delegate does not hear of an offer they refuse.
    UpdateItem item = *best;
    if (const auto refused = checkArchiveAddress(item.fileURL)) {
        fail(*refused);
        return;
    }
    // The feed's version counts for nothing until the signed manifest says the same.
    if (const auto refused = checkManifest(item)) {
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
    // For a check the user asked for, the driver delegate has no say and is not asked. It is still
    // told the outcome by willHandleShowingUpdate, shown or not.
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

// Returns nullopt when the offer is accepted, and only then changes `item`. The order matters: the
// signature is checked over the manifest's raw bytes before anything in them is parsed or
// compared.
std::optional<UpdateError> UpdateEngine::checkManifest(UpdateItem &item) const
{
    if (item.manifest.isEmpty() || item.manifestSignature.trimmed().isEmpty())
        return UpdateError::make(InsufficientSigningError,
                                 QStringLiteral("The update is not signed and was not installed."));
    // A library that cannot be opened says so: it is no reason to doubt the update.
    if (const auto why = signatureCheckUnavailable())
        return UpdateError::make(InstallationError,
                                 QStringLiteral("The update cannot be checked on this computer: ")
                                     + *why);
    if (!verifySignature(item.manifest, item.manifestSignature, m_config.publicKey))
        return UpdateError::make(SignatureError,
                                 QStringLiteral("The update is improperly signed and could not be "
                                                "validated. Please try again later."));
    QString why;
    const auto manifest = parseUpdateManifest(item.manifest, &why);
    if (!manifest)
        return UpdateError::make(
            ValidationError, QStringLiteral("The update's signed manifest is unusable: ") + why);
    // Compared as text, which is stricter than compareVersions: an entry offering "1.2" with a
    // manifest signed for "1.2.0" is refused.
    if (manifest->version != item.versionString)
        return UpdateError::make(ValidationError,
                                 QStringLiteral("The update feed offers version %1, but the "
                                                "update is signed as version %2.")
                                     .arg(item.versionString, manifest->version));
    if (compareVersions(manifest->version, m_config.currentVersion) <= 0)
        return UpdateError::make(ValidationError,
                                 QStringLiteral("The update's version %1 is not newer than this "
                                                "version %2.")
                                     .arg(manifest->version, m_config.currentVersion));
    // Takes the last part of the path without any query: "/files/app.tar.gz?x=1" gives
    // "app.tar.gz".
    const QString archiveName = QFileInfo(item.fileURL.path()).fileName();
    if (manifest->archiveName != archiveName)
        return UpdateError::make(ValidationError,
                                 QStringLiteral("The update feed offers the archive %1, but the "
                                                "update is signed for %2.")
                                     .arg(archiveName, manifest->archiveName));
    // Replaces whatever length the feed gave. The limit during the download and the size test
    // after it both read this field, so they work with the signed number.
    item.contentLength = manifest->length;
    return std::nullopt;
}

std::optional<UpdateError> UpdateEngine::checkArchiveAddress(const QUrl &url) const
{
    if (!url.isValid() || url.isEmpty())
        return UpdateError::make(AppcastError,
                                 QStringLiteral("The update feed names no archive to download."));
    // Scheme, host and port must all match: for a feed on https port 443, an archive on port 8443
    // of the same host is refused.
    if (!isSecureAddress(url) || sameOriginKey(url) != sameOriginKey(m_config.feedURL))
        return UpdateError::make(InsecureFeedURLError,
                                 QStringLiteral("The update archive %1 is not offered securely by "
                                                "the host of the update feed.")
                                     .arg(url.toString()));
    return std::nullopt;
}

void UpdateEngine::download(const UpdateItem &item)
{
    const UpdateError unstorable = UpdateError::make(
        InstallationError,
        QStringLiteral("The update cannot be stored in %1.").arg(m_config.stagingDirectory));
    // The leftovers must go first, since the NewOnly open below fails if the archive file already
    // exists.
    clearStaging();
    if (!QDir().mkpath(m_config.stagingDirectory)) {
        fail(unstorable);
        return;
    }
    auto transfer = std::make_unique<Download>();
    transfer->item = item;
    // The item carries the manifest as raw bytes, so it is parsed again here for the hash;
    // checkManifest has already parsed these same bytes successfully.
    transfer->sha256 = parseUpdateManifest(item.manifest).value_or(UpdateManifest()).sha256;
    transfer->file.setFileName(archivePath());
    if (!transfer->file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        fail(unstorable);
        return;
    }
    // Handed over only once the file is open, so whenever m_download is set the read handlers can
    // write to it.
    m_download = std::move(transfer);
    QNetworkRequest request(item.fileURL);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(kArchiveTimeoutMs);
    // The archive's own bytes, as signed: no transfer encoding for the network to undo.
    request.setRawHeader("Accept-Encoding", "identity");
    m_delegate->willDownloadUpdate(item, request.url());
    QNetworkReply *reply = m_network->get(request);
    reply->setReadBufferSize(kReadBufferBytes);
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this,
            [this, reply] { checkDownloadSize(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { readDownload(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { downloadFinished(reply); });
}

// A download longer than its signed size is refused as soon as that shows: by its announced
// length, or by the bytes that arrive.
bool UpdateEngine::checkDownloadSize(QNetworkReply *reply)
{
    // Bytes still waiting count as well: with a signed size of 1000, 900 written and 150 waiting,
    // the sum is 1050 and the download is refused before those 150 are read.
    const qint64 limit = m_download->item.contentLength;
    if (announcedLength(reply) <= limit && m_download->received + reply->bytesAvailable() <= limit)
        return true;
    refuseDownload(reply,
                   UpdateError::make(ValidationError,
                                     QStringLiteral("The update is larger than its signed size "
                                                    "of %1 bytes and was not downloaded.")
                                         .arg(limit)));
    return false;
}

// Also called by downloadFinished for the last bytes. It may end in refuseDownload, which resets
// m_download, so a caller must test m_download before using it again.
void UpdateEngine::readDownload(QNetworkReply *reply)
{
    if (!checkDownloadSize(reply))
        return;
    const QByteArray bytes = reply->readAll();
    if (bytes.isEmpty())
        return;
    if (m_download->file.write(bytes) != bytes.size()) {
        refuseDownload(
            reply,
            UpdateError::make(InstallationError,
                              QStringLiteral("The update cannot be stored in "
                                             "%1: %2")
                                  .arg(m_config.stagingDirectory, m_download->file.errorString())));
        return;
    }
    // Hash and count advance only after a complete write, so both describe the bytes handed to the
    // file.
    m_download->hash.addData(bytes);
    m_download->received += bytes.size();
}

void UpdateEngine::refuseDownload(QNetworkReply *reply, const UpdateError &error)
{
    dropReply(reply);
    // The item lives inside m_download, so it is copied before the reset. Passing it to fail is
    // what makes the delegate get failedToDownloadUpdate besides the abort.
    const UpdateItem item = m_download->item;
    m_download->file.remove();
    m_download.reset();
    clearStaging();
    fail(error, item);
}

void UpdateEngine::downloadFinished(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        std::optional<UpdateError> underlying;
        if (reply->error() != QNetworkReply::NoError && status == 0)
            underlying = networkError(reply);
        refuseDownload(reply,
                       UpdateError::make(DownloadError,
                                         QStringLiteral("The update could not be "
                                                        "downloaded (status %1).")
                                             .arg(status),
                                         underlying));
        return;
    }
    readDownload(reply);
    if (!m_download)
        return; // refused while reading
    reply->deleteLater();
    // Moving the transfer out leaves m_download empty, which marks it as over: the destructor will
    // no longer remove the archive, which the unpacking still needs.
    const std::unique_ptr<Download> done = std::move(m_download);
    const UpdateItem item = done->item;
    // QFile buffers its writes, so a full disk may show only at this flush although every write()
    // succeeded.
    const bool flushed = done->file.flush();
    done->file.close();
    // Tells the delegate that the bytes have arrived, not that they are accepted: the size and
    // hash are judged below.
    m_delegate->didDownloadUpdate(item);
    // Nothing is unpacked that is not, byte for byte, the archive the manifest was signed for.
    std::optional<UpdateError> refused;
    // The first failed test names the error. Too many bytes were already refused while reading, so
    // a wrong size here means that the archive is too short.
    if (!flushed)
        refused = UpdateError::make(
            InstallationError,
            QStringLiteral("The update cannot be stored in %1.").arg(m_config.stagingDirectory));
    else if (done->received != item.contentLength)
        refused = UpdateError::make(ValidationError,
                                    QStringLiteral("The downloaded update has the wrong size."));
    else if (done->hash.result() != done->sha256)
        refused = UpdateError::make(SignatureError,
                                    QStringLiteral("The update is improperly signed and could "
                                                   "not be validated. Please try again later."));
    if (refused) {
        clearStaging();
        fail(*refused);
        return;
    }
    unpack(item, archivePath());
}

void UpdateEngine::unpack(const UpdateItem &item, const QString &archive)
{
    const QString folder = stagedFolder();
    // unpackUpdateArchive expects an empty folder or none.
    QDir(folder).removeRecursively();
    // Unpacking takes a while for a large program: off the main thread, the result comes back to
    // it. The destructor waits for the thread, so `this` outlives it.
    m_unpacker.reset(QThread::create([this, item, archive, folder] {
        // The worker uses its own copies of the item and the paths. It needs `this` only as the
        // target of the queued call, which runs unpacked on the engine's thread.
        QString why;
        const bool ok = unpackUpdateArchive(archive, folder, &why);
        QMetaObject::invokeMethod(
            this, [this, item, ok, why] { unpacked(item, ok, why); }, Qt::QueuedConnection);
    }));
    m_unpacker->start();
}

void UpdateEngine::unpacked(const UpdateItem &item, bool ok, const QString &why)
{
    if (m_unpacker) {
        // The result is posted just before the thread's function returns, so the thread may still
        // be running here, and destroying a running QThread ends the program.
        m_unpacker->wait();
        m_unpacker.reset();
    }
    const QString folder = stagedFolder();
    QFile::remove(archivePath());
    if (!ok) {
        clearStaging();
        fail(UpdateError::make(UnarchivingError,
                               QStringLiteral("The update could not be unpacked: ") + why));
        return;
    }
    // The program must lie at the root of the archive. Files an update does not name stay as they
    // are, so without this test the old program could end up among new files.
    if (!QFileInfo(QDir(folder).filePath(m_config.executableName)).isFile()) {
        clearStaging();
        fail(UpdateError::make(ValidationError,
                               QStringLiteral("The update does not hold the "
                                              "program %1.")
                                   .arg(m_config.executableName)));
        return;
    }
    staged(item, folder);
}

void UpdateEngine::staged(const UpdateItem &item, const QString &folder)
{
    m_staged = Staged{item, folder};
    // An earlier update may have been installed in this same run; the new one must count as not
    // installed yet.
    m_installed = false;
    m_delegate->didExtractUpdate(item);
    // The delegate may keep the callback longer than the engine lives. The guarded pointer turns a
    // late call into nothing.
    QPointer<UpdateEngine> self(this);
    m_delegate->willInstallUpdateOnQuit(item, [self] {
        if (self)
            self->installNowAndRelaunch();
    });
    // The check ends without an error while the update still waits to be installed, so
    // sessionInProgress turns false although hasStagedUpdate is true.
    finishCycle(std::nullopt);
}

bool UpdateEngine::installStagedUpdate(QString *error)
{
    QString why;
    bool ok = false;
    // After a successful install m_staged stays set, and m_installed is what makes a second call
    // fail instead of installing again.
    if (!m_staged || m_installed) {
        why = QStringLiteral("no update is staged");
    } else if (!allowsAutomaticUpdates()) {
        why = QStringLiteral("%1 cannot be written; the package manager updates this copy")
                  .arg(m_config.installDirectory);
        clearStaging();
    } else {
        // The delegate hears of the install before any file of the program is touched.
        m_delegate->willInstallUpdate(m_staged->item);
        ok = installUpdateTree(m_staged->folder, m_config.installDirectory, &why);
        m_installed = ok;
        // Installed or rolled back, the staged files have served.
        clearStaging();
    }
    // `error` may be null, and it is left unchanged when the install succeeds.
    if (!ok && error)
        *error = why;
    return ok;
}

void UpdateEngine::installNowAndRelaunch()
{
    if (!m_staged)
        return;
    // Copied because m_staged is reset before the delegate is asked about this item.
    const UpdateItem item = m_staged->item;
    QString why;
    if (!installStagedUpdate(&why)) {
        const UpdateError error = UpdateError::make(
            InstallationError, QStringLiteral("The update could not be installed: ") + why);
        m_staged.reset();
        // The check already finished in staged, so this calls the delegate directly: going through
        // fail would report the end of a cycle a second time.
        m_delegate->didAbortWithError(error);
        return;
    }
    m_staged.reset();
    // In either case the new files are already in place and the running program simply goes on; a
    // postponed relaunch is not followed by the second question.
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
        // Setting a process environment replaces the inherited one, so it starts as a full copy of
        // the current one with the one variable added.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVELLA_RELAUNCHED"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        started = process.startDetached();
    }
    // The running program quits only after the new one has started. If that fails it stays open,
    // so the user is not left without a program.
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

// Without `failedDownload` the delegate gets just the abort. finishCycle comes last because it
// clears m_session, which decides here whether the user sees the message.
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
    // Cleared before the delegate is called, so that it may start the next check from inside
    // didFinishUpdateCycle.
    m_session = Session::None;
    m_delegate->didFinishUpdateCycle(error);
}

void UpdateEngine::tellUser(const QString &title, const QString &text)
{
    showUpdateMessage(m_config, title, text);
}

} // namespace qv::update
