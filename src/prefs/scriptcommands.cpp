/*
 * Turns scripting commands into messages for the running program. verbs() joins the plain option
 * table with a factory for each class name, and busMethods() passes the same factories to the bus
 * service. Most commands go through post() and handOver() to the handler set at start-up, or to
 * the message manager when there is none; the two service commands send to the manager directly.
 * The link and file commands look at their direct parameter first and set an error on the command
 * object when it is missing. Pictures to annotate are read on a worker queue, so their outcome
 * arrives later as a message.
 */
#include "prefs/scriptcommands.h"

#include "annotation/styling/picturedecoding.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "prefs/scriptoptions.h"
#include "upload/clipboardhelper.h"

#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QUrl>

#include <mutex>
#include <string_view>

namespace ScriptCommands {

namespace {

// Guards handlerSlot(), which may only be touched while this is held. Both are function-local
// statics built on first use, so neither depends on the order in which globals are initialised.
std::mutex &handlerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const QVMessagePtr &)> &handlerSlot()
{
    static std::function<void(const QVMessagePtr &)> handler;
    return handler;
}

// A view need not end in a zero byte, so its length is passed along. The bytes are read as UTF-8
// and copied.
QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Each call of the returned function makes a new command object, so the arguments and errors of
// one run are not carried into the next.
template<typename Command>
qv::ScriptCommandFactory factory()
{
    return [] { return std::make_unique<Command>(); };
}

} // namespace

// Replaces the earlier handler; an empty function restores the direct way onto the bus. Since
// handOver() calls a copy, the old handler may still be running on another thread when this
// returns, so whatever it captures must outlive such a call.
void setMessageHandler(std::function<void(const QVMessagePtr &)> handler)
{
    std::lock_guard lock(handlerMutex());
    handlerSlot() = std::move(handler);
}

void handOver(const QVMessagePtr &message)
{
    // The handler is copied under the lock and called after the lock is released. The mutex is not
    // recursive: a handler that ran another command or set a new handler would otherwise wait for
    // itself.
    std::function<void(const QVMessagePtr &)> handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = handlerSlot();
    }
    if (handler)
        handler(message);
    else
        QVMessageManager::sharedManager().sendMessage(message);
}

QString serviceName()
{
    return toQString(qv::scriptoptions::kServiceName);
}

QString objectPath()
{
    return toQString(qv::scriptoptions::kObjectPath);
}

QString interfaceName()
{
    return toQString(qv::scriptoptions::kInterfaceName);
}

// The table is built once, in the order of kOptions, and never changes, so pointers to its rows
// (ScriptCommandLine::Invocation keeps one) stay valid while the program runs. A new command needs
// a row in kOptions and a factory here under the same class name.
const QList<Verb> &verbs()
{
    static const QList<Verb> table = [] {
        // The command behind each class name of the options' table.
        const QHash<QString, qv::ScriptCommandFactory> factories = {
            {QStringLiteral("QVScriptShowWindow"), factory<QVScriptShowWindow>()},
            {QStringLiteral("QVScriptHideWindow"), factory<QVScriptHideWindow>()},
            {QStringLiteral("QVScriptCaptureScreenshot"), factory<QVScriptCaptureScreenshot>()},
            {QStringLiteral("QVScriptCaptureScreencast"), factory<QVScriptCaptureScreencast>()},
            {QStringLiteral("QVScriptCompose"), factory<QVScriptCompose>()},
            {QStringLiteral("QVScriptRecordVoiceClip"), factory<QVScriptRecordVoiceClip>()},
            {QStringLiteral("QVScriptUploadFromClipboard"), factory<QVScriptUploadFromClipboard>()},
            {QStringLiteral("QVScriptBookmark"), factory<QVScriptBookmark>()},
            {QStringLiteral("QVScriptUpload"), factory<QVScriptUpload>()},
            {QStringLiteral("shareItems"), factory<QVServiceShareItems>()},
            {QStringLiteral("annotateImage"), factory<QVServiceAnnotateImage>()},
        };
        QList<Verb> verbs;
        for (const qv::scriptoptions::Option &option : qv::scriptoptions::kOptions) {
            const QString className = toQString(option.className);
            // A release build drops this check, and value() below then gives a default-constructed
            // factory for a name the hash lacks. A mismatch between the two tables therefore shows
            // at this point only in builds with assertions.
            Q_ASSERT(factories.contains(className));
            verbs.append({className, toQString(option.option), toQString(option.valueName),
                          toQString(option.help), toQString(option.busType),
                          factories.value(className)});
        }
        return verbs;
    }();
    return table;
}

QList<qv::ScriptingBusService::Method> busMethods()
{
    QList<qv::ScriptingBusService::Method> methods;
    for (const Verb &verb : verbs())
        methods.append({verb.className, verb.busType, verb.make});
    return methods;
}

} // namespace ScriptCommands

namespace {

// Returns an invalid QVariant, so a command can end with "return post(...)" and still give its
// caller no result.
QVariant post(const QString &name, const QVariant &data)
{
    ScriptCommands::handOver(makeMessage(name, data));
    return {};
}

// Paths of the direct parameter: one text, or a list of texts or URLs; file URLs become paths.
QStringList pathsOf(const QVariant &value)
{
    // Types are compared exactly and nothing is converted. Any other type, such as a number or a
    // lone QUrl outside a list, leaves this empty, which the callers treat as no path given.
    QVariantList elements;
    if (value.metaType().id() == QMetaType::QString)
        elements = {value};
    else if (value.metaType().id() == QMetaType::QStringList
             || value.metaType().id() == QMetaType::QVariantList)
        elements = value.toList();
    QStringList paths;
    for (const QVariant &element : std::as_const(elements)) {
        // Unfit elements are skipped without spoiling the rest: a list of "a.png" and 7 gives just
        // "a.png".
        if (element.metaType().id() != QMetaType::QString
            && element.metaType().id() != QMetaType::QUrl)
            continue;
        const QUrl url = element.metaType().id() == QMetaType::QUrl ? element.toUrl()
                                                                    : QUrl(element.toString());
        const QString path = url.isLocalFile() ? url.toLocalFile() : element.toString();
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

} // namespace

// Showing and hiding share one message; its boolean tells them apart, true here and false in
// QVScriptHideWindow.
QVariant QVScriptShowWindow::performDefaultImplementation()
{
    return post(QStringLiteral("MSG_SHOW_WINDOW"), true);
}

QVariant QVScriptHideWindow::performDefaultImplementation()
{
    return post(QStringLiteral("MSG_SHOW_WINDOW"), false);
}

// This command, the screencast and the note window also share one message, and the control's name
// in its data selects what opens.
QVariant QVScriptCaptureScreenshot::performDefaultImplementation()
{
    return post(QStringLiteral("MSG_SHOW_CONTROL"), QStringLiteral("CONTROL_ANNOTATION"));
}

QVariant QVScriptCaptureScreencast::performDefaultImplementation()
{
    return post(QStringLiteral("MSG_SHOW_CONTROL"), QStringLiteral("CONTROL_SCREENCAST"));
}

QVariant QVScriptCompose::performDefaultImplementation()
{
    return post(QStringLiteral("MSG_SHOW_CONTROL"), QStringLiteral("CONTROL_NOTE"));
}

QVariant QVScriptRecordVoiceClip::performDefaultImplementation()
{
    return post(QStringLiteral("MSG_SHOW_DESKTOP_RECORDER"), 3);
}

QVariant QVScriptUploadFromClipboard::performDefaultImplementation()
{
    return post(QStringLiteral("MSG_UPLOAD_FROM_CLIPBOARD"),
                QVariant::fromValue(ClipboardHelper::generalPasteboard()));
}

QString QVScriptBookmark::missingParameterText()
{
    return QStringLiteral("Parameter Error: A Parameter is expected for the verb 'link' (You have "
                          "to specify _url_ you want to upload!).");
}

QString QVScriptUpload::missingParameterText()
{
    return QStringLiteral("Parameter Error: A Parameter is expected for the verb 'file' (You have "
                          "to specify file or folder you want to upload!).");
}

QString QVScriptUpload::noValidPathText()
{
    return QStringLiteral("Parameter Error: A Parameter is expected for the verb 'file' (You have "
                          "to specify a valid file or folder you want to upload!).");
}

QVariant QVScriptBookmark::performDefaultImplementation()
{
    const QVariantMap &arguments = evaluatedArguments();
    // Only a wholly absent parameter is reported to the caller as an error. A value that is
    // present but unusable goes on to the address check below.
    if (arguments.isEmpty()) {
        setScriptErrorNumber(parameterError);
        setScriptErrorString(missingParameterText());
        return {};
    }
    const QVariant value = arguments.value(QString());
    // Only real text counts; a number is not turned into text. The optional is dereferenced below
    // solely after validateUrl() has accepted it, so that function has to refuse an empty one.
    const std::optional<QString> text = value.metaType().id() == QMetaType::QString
        ? std::optional<QString>(value.toString())
        : std::nullopt;
    if (DataHelper::validateUrl(text))
        return post(QStringLiteral("MSG_FILES_RECEIVED"),
                    QVariantMap{{QStringLiteral("url"), *text}});
    // An unusable address is the user's to see, not the caller's.
    return post(QStringLiteral("MSG_SHOW_NOTIFICATION"),
                QVariantMap{{QStringLiteral("title"), QStringLiteral("Invalid link")},
                            {QStringLiteral("message"),
                             QStringLiteral("Please enter a valid url and try again")}});
}

QVariant QVScriptUpload::performDefaultImplementation()
{
    const QVariantMap &arguments = evaluatedArguments();
    if (arguments.isEmpty()) {
        setScriptErrorNumber(parameterError);
        setScriptErrorString(missingParameterText());
        return {};
    }
    // A single file is a list of one; anything that is neither gives no paths and so the error
    // below, rather than a silent success that uploads nothing.
    const QStringList paths = pathsOf(arguments.value(QString()));
    // Reached for an empty list, for empty texts and for elements of the wrong type. Nothing is
    // looked up on disk here, so a path that does not exist is still sent on.
    if (paths.isEmpty()) {
        setScriptErrorNumber(parameterError);
        setScriptErrorString(noValidPathText());
        return {};
    }
    return post(QStringLiteral("MSG_FILES_RECEIVED"),
                QVariantMap{{QStringLiteral("uploadaction"),
                             DataHelper::getUploadActionWithSecondary(false)},
                            {QStringLiteral("files"), paths}});
}

// Sends the same message as QVScriptUploadFromClipboard but does not pass through handOver(), so a
// handler set with setMessageHandler() is not called from here.
QVariant QVServiceShareItems::performDefaultImplementation()
{
    QVMessageManager::sharedManager().send(
        QStringLiteral("MSG_UPLOAD_FROM_CLIPBOARD"),
        QVariant::fromValue(ClipboardHelper::generalPasteboard()));
    return {};
}

QVariant QVServiceAnnotateImage::performDefaultImplementation()
{
    // Without a usable path the command ends quietly, with no error set and no message sent. Past
    // that check the list has at least one entry and no empty text, which the worker below relies
    // on.
    const QStringList paths = pathsOf(evaluatedArguments().value(QString()));
    if (paths.isEmpty())
        return {};
    // Read away from the user interface: a large picture takes time to decode, and whatever the
    // checks let through must never hold up the program.
    qv::DispatchQueue::global().async([paths] {
        // This may run after the command has returned and its object is gone, so the lambda holds
        // its own copy of the paths and must not use members of the command.
        QString firstRefused;
        QString firstReason;
        // With notes.txt, a.png and b.png, where both pictures are good, notes.txt is logged,
        // a.png is sent to the editor, and b.png is never read.
        for (const QString &path : paths) {
            QString why;
            if (const auto image = readPictureToAnnotate(path, &why)) {
                // The picture keeps the file's name; what the editor writes goes to a file of
                // that name in the program's own folder, never over the file itself.
                QVMessageManager::sharedManager().send(
                    QStringLiteral("MSG_ANNOTATE_IMAGE"),
                    QVariantMap{{QStringLiteral("image"), *image},
                                {QStringLiteral("path"), annotatedPicturePath(path)}});
                // Leaves the whole job, not just the loop, so the notice at the end appears only
                // when every path was refused.
                return;
            }
            // Both values go into one arg() call, so a "%2" inside a file name is not mistaken for
            // the second placeholder.
            Logger::log(QStringLiteral("Annotate: %1 not opened: %2").arg(path, why),
                        LogType::General);
            // Empty stands for "nothing refused yet". That works because pathsOf() drops empty
            // paths.
            if (firstRefused.isEmpty()) {
                firstRefused = path;
                firstReason = why;
            }
        }
        // Nothing opened: the user hears which file and why.
        const QString name = QFileInfo(firstRefused).fileName();
        // A path that ends in a slash, such as "/tmp/shots/", has an empty file name; the title
        // then shows the whole path.
        QVMessageManager::sharedManager().send(
            QStringLiteral("MSG_SHOW_NOTIFICATION"),
            QVariantMap{
                {QStringLiteral("title"),
                 QStringLiteral("Cannot annotate '%1'").arg(name.isEmpty() ? firstRefused : name)},
                {QStringLiteral("message"), firstReason}});
    });
    return {};
}

// "Holiday.Rome.JPG" gives the base "Holiday.Rome" and the extension "jpg". "shot.webp" gives
// "shot" with "jpeg" when the screenshotformat setting is 2, and with "png" for any other value.
QString annotatedPicturePath(const QString &path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    const bool kept = suffix == QLatin1String("png") || suffix == QLatin1String("jpg")
        || suffix == QLatin1String("jpeg");
    // Another kind of picture is written in the format chosen for screenshots.
    const QString extension = kept ? suffix
        : qv::UserDefaults::standard().integerForKey(QStringLiteral("screenshotformat")) == 2
        ? QStringLiteral("jpeg")
        : QStringLiteral("png");
    // Only the last suffix is cut off. A name like ".png" has nothing before its dot, so the full
    // file name serves as the base instead of an empty one.
    const QString base = info.completeBaseName();
    return DataHelper::getTempCachePath(base.isEmpty() ? info.fileName() : base, extension, true,
                                        false);
}

std::optional<QImage> readPictureToAnnotate(const QString &path, QString *error)
{
    // Callers may pass no error pointer. The nullopt returned here converts to the function's
    // empty optional.
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // What a path is comes first: opening a pipe or a device to read it would wait for a writer
    // that may never come.
    const QFileInfo info(path);
    if (!info.exists())
        return fail(QStringLiteral("The file cannot be found."));
    // Tested before isFile(), which is false for a folder too, so that the user gets the more
    // exact reason.
    if (info.isDir())
        return fail(QStringLiteral("It is a folder, not a picture."));
    // QFileInfo follows symbolic links: a link to a picture passes, and a link to a pipe is
    // refused like the pipe itself.
    if (!info.isFile())
        return fail(QStringLiteral("It is not a regular file."));
    if (!info.isReadable())
        return fail(QStringLiteral("The file cannot be read."));
    if (info.size() == 0)
        return fail(QStringLiteral("The file is empty."));
    // The same limits as any picture the user brings into the editor.
    return decodeImportedPicture(path, error);
}
