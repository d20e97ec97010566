/*
 * Turns a record's JSON manifest and its journal, one JSON object per line, into values and back,
 * and judges from them whether the take can still be uploaded. The chunks come out of the journal
 * sorted by index, and the checks and the list of whole files rely on that order. Relative paths
 * from either source are resolved through one function that refuses those leading out of the
 * record folder. The verdict is replayable or unrecoverable with a reason, and the row's texts are
 * then derived from it. The disk is asked about files, but none is read or written here.
 */
#include "upload/streaming/pendingrecording.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// One table serves both directions, so the names written and the names accepted cannot drift
// apart. A state left out of it would be written as an empty name, and decodePendingManifest would
// then refuse that manifest.
constexpr auto kStates = {
    std::pair{PendingRecordingState::pending, "pending"},
    std::pair{PendingRecordingState::queued, "queued"},
    std::pair{PendingRecordingState::uploading, "uploading"},
    std::pair{PendingRecordingState::failed, "failed"},
    std::pair{PendingRecordingState::completed, "completed"},
};

// Converted to UTC first so that the fixed "Z" is true, and cut to whole seconds as parseIsoDate
// demands: 10:42:07.650 at +02:00 becomes 08:42:07Z.
QString isoDate(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

// Internet date-time in whole seconds: "Z" or a numeric offset, no fractions.
std::optional<QDateTime> parseIsoDate(const QString &text)
{
    // Qt::ISODate by itself accepts more forms, such as a date without a time, so the pattern
    // narrows them down first.
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    // The pattern checks digits and not their values: month 13 passes it and is caught by isValid
    // below.
    QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

// The key must be there: a missing one reads as undefined, which is no string. On failure out
// keeps its old value.
bool readString(const QJsonObject &o, const char *key, QString &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

// Optional keys: absent (or null) is fine, anything of the wrong type is not.
bool readOptionalString(const QJsonObject &o, const char *key, std::optional<QString> &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

// JSON numbers are read as doubles, so 3.0 counts as 3 while 3.5 is refused. The limit is 2^53, up
// to which a double holds every whole number exactly; beyond it a neighbouring index could be read
// instead.
bool integerOf(const QJsonValue &v, qint64 &out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740992.0)
        return false;
    out = static_cast<qint64>(d);
    return true;
}

// The range is checked on the 64-bit value before the cast, so 3000000000 is refused instead of
// turning into another number.
bool readInt(const QJsonObject &o, const char *key, int &out)
{
    qint64 value = 0;
    if (!integerOf(o.value(QLatin1String(key)), value) || value < std::numeric_limits<int>::min()
        || value > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(value);
    return true;
}

// Absence is tested first, because readInt counts a missing key as a failure.
bool readOptionalInt(const QJsonObject &o, const char *key, std::optional<int> &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    int value = 0;
    if (!readInt(o, key, value))
        return false;
    out = value;
    return true;
}

bool readOptionalBool(const QJsonObject &o, const char *key, std::optional<bool> &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}

// Takes the result of pendingResolvedPath directly, so a refused path counts as a file without
// content. A folder or a file of 0 bytes fails as well.
bool fileHasContent(const std::optional<QString> &path)
{
    if (!path)
        return false;
    const QFileInfo info(*path);
    return info.exists() && info.isFile() && info.size() > 0;
}

// cleanPath folds ".." by text without asking the disk, which lets the result be compared with the
// folder afterwards.
QString joined(const QString &directory, const QString &relative)
{
    return QDir::cleanPath(directory + QLatin1Char('/') + relative);
}

} // namespace

QString pendingRecordingStateName(PendingRecordingState state)
{
    for (const auto &[value, name] : kStates) {
        if (value == state)
            return QString::fromLatin1(name);
    }
    return {};
}

// The comparison is exact, so "Queued" with a capital gives none.
std::optional<PendingRecordingState> pendingRecordingStateFromName(const QString &name)
{
    for (const auto &[value, text] : kStates) {
        if (name == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

// A record without a state counts as pending. Staying in the same state is refused like any other
// move that is not listed. A failed record has to go through queued before it can be uploaded
// again, and completed is final.
bool pendingRecordingTransitionAllowed(std::optional<PendingRecordingState> from,
                                       PendingRecordingState to)
{
    using S = PendingRecordingState;
    switch (from.value_or(S::pending)) {
    case S::pending:
        return to == S::queued || to == S::failed;
    case S::queued:
        return to == S::pending || to == S::uploading || to == S::failed || to == S::completed;
    case S::uploading:
        return to == S::pending || to == S::failed || to == S::completed;
    case S::failed:
        return to == S::queued;
    case S::completed:
        return false;
    }
    return false;
}

// An optional field without a value is left out, which decoding reads as absent. journalFailed is
// written in every case, because decoding refuses a manifest without it.
QByteArray encodePendingManifest(const PendingRecordingManifest &m)
{
    QJsonObject o;
    o.insert(QStringLiteral("schema"), m.schema);
    o.insert(QStringLiteral("id"), m.id);
    if (m.ownerEmail)
        o.insert(QStringLiteral("ownerEmail"), *m.ownerEmail);
    if (m.workspaceId)
        o.insert(QStringLiteral("workspaceId"), *m.workspaceId);
    if (m.workspaceName)
        o.insert(QStringLiteral("workspaceName"), *m.workspaceName);
    o.insert(QStringLiteral("recordingName"), m.recordingName);
    o.insert(QStringLiteral("recordingType"), m.recordingType);
    o.insert(QStringLiteral("uploadAction"), m.uploadAction);
    o.insert(QStringLiteral("createdAt"), isoDate(m.createdAt));
    o.insert(QStringLiteral("journalFailed"), m.journalFailed);
    if (m.state)
        o.insert(QStringLiteral("state"), pendingRecordingStateName(*m.state));
    if (m.singleFile)
        o.insert(QStringLiteral("singleFile"), *m.singleFile);
    if (m.uploadType)
        o.insert(QStringLiteral("uploadType"), *m.uploadType);
    if (m.captureComplete)
        o.insert(QStringLiteral("captureComplete"), *m.captureComplete);
    if (m.serviceItemCode)
        o.insert(QStringLiteral("serviceItemCode"), *m.serviceItemCode);
    if (m.soundMix)
        o.insert(QStringLiteral("soundMix"), *m.soundMix);
    if (m.soundMixError)
        o.insert(QStringLiteral("soundMixError"), *m.soundMixError);
    // QJsonObject keeps its keys sorted, so the file lists them in sorted order.
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// One missing or wrongly typed required field rejects the whole manifest, and so does an optional
// one of the wrong type, apart from the service code and the two sound fields. Unknown keys are
// ignored. A rejected manifest makes the record unrecoverable in evaluatePendingReplayability.
std::optional<PendingRecordingManifest> decodePendingManifest(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    PendingRecordingManifest m;
    QString created;
    if (!readInt(o, "schema", m.schema) || !readString(o, "id", m.id)
        || !readOptionalString(o, "ownerEmail", m.ownerEmail)
        || !readOptionalString(o, "workspaceId", m.workspaceId)
        || !readOptionalString(o, "workspaceName", m.workspaceName)
        || !readString(o, "recordingName", m.recordingName)
        || !readString(o, "recordingType", m.recordingType)
        || !readInt(o, "uploadAction", m.uploadAction) || !readString(o, "createdAt", created)
        || !readOptionalString(o, "singleFile", m.singleFile)
        || !readOptionalInt(o, "uploadType", m.uploadType)
        || !readOptionalBool(o, "captureComplete", m.captureComplete))
        return std::nullopt;
    // Only a help against a second item at the service: a bad one is ignored, never the take.
    if (const QJsonValue code = o.value(QStringLiteral("serviceItemCode")); code.isString())
        m.serviceItemCode = code.toString();
    // What the Failed Uploads row says of the take's sound; a bad value only loses the words.
    if (const QJsonValue mix = o.value(QStringLiteral("soundMix")); mix.isString())
        m.soundMix = mix.toString();
    if (const QJsonValue why = o.value(QStringLiteral("soundMixError")); why.isString())
        m.soundMixError = why.toString();
    const QJsonValue journalFailed = o.value(QStringLiteral("journalFailed"));
    if (!journalFailed.isBool())
        return std::nullopt;
    m.journalFailed = journalFailed.toBool();
    const auto date = parseIsoDate(created);
    if (!date)
        return std::nullopt;
    m.createdAt = *date;
    m.state.reset();
    std::optional<QString> state;
    if (!readOptionalString(o, "state", state))
        return std::nullopt;
    // A missing state leaves the field empty and later counts as pending. A name that is not in
    // the table rejects the manifest, so that it is not mistaken for that case.
    if (state) {
        m.state = pendingRecordingStateFromName(*state);
        if (!m.state)
            return std::nullopt;
    }
    return m;
}

// The compact form has no line breaks, and JSON escapes one inside a file name, so the newline at
// the end is the only one. parsePendingJournal relies on that when it splits the journal.
QByteArray encodePendingChunkLine(const PendingRecordingChunk &chunk)
{
    QJsonObject o;
    o.insert(QStringLiteral("index"), static_cast<double>(chunk.index));
    o.insert(QStringLiteral("file"), chunk.file);
    o.insert(QStringLiteral("duration"), chunk.duration);
    o.insert(QStringLiteral("isLast"), chunk.isLast);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// All four keys are required. A duration of 0 is accepted here; evaluatePendingReplayability later
// uses it to tell a header from media.
std::optional<PendingRecordingChunk> decodePendingChunk(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    PendingRecordingChunk chunk;
    const QJsonValue duration = o.value(QStringLiteral("duration"));
    const QJsonValue isLast = o.value(QStringLiteral("isLast"));
    if (!integerOf(o.value(QStringLiteral("index")), chunk.index)
        || !readString(o, "file", chunk.file) || !duration.isDouble() || !isLast.isBool())
        return std::nullopt;
    chunk.duration = duration.toDouble();
    chunk.isLast = isLast.toBool();
    return chunk;
}

// A broken last line is dropped without a mark, as a write cut short can leave one, while a broken
// line with others after it makes the journal corrupt. Of three lines, a bad third leaves two
// chunks and no mark; a bad second leaves the first and third and sets corrupt.
PendingJournal parsePendingJournal(const QByteArray &bytes)
{
    PendingJournal journal;
    // Decoding here serves to find invalid UTF-8; the lines themselves are parsed from the bytes.
    // When the decoder reports an error, the journal comes back without any chunk, the readable
    // lines included.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return journal;
    QList<QByteArray> lines = bytes.split('\n');
    // The newline that ends the last entry makes split return an empty piece after it. Left in,
    // that piece would count as a following line, and a broken last entry would be taken for
    // corruption.
    lines.removeIf([](const QByteArray &line) { return line.isEmpty(); });
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto chunk = decodePendingChunk(lines[i]);
        if (!chunk) {
            if (i + 1 < lines.size())
                journal.corrupt = true;
            continue;
        }
        // A later line for the same index and file replaces the earlier one, so its duration and
        // end mark win. The same index with another file is kept beside it, and the check for
        // gapless numbering then refuses the take.
        auto same = std::find_if(journal.chunks.begin(), journal.chunks.end(), [&](const auto &c) {
            return c.index == chunk->index && c.file == chunk->file;
        });
        if (same != journal.chunks.end())
            *same = *chunk;
        else
            journal.chunks.push_back(*chunk);
    }
    // Stable, so chunks that share an index keep the order of the journal.
    std::stable_sort(journal.chunks.begin(), journal.chunks.end(),
                     [](const auto &a, const auto &b) { return a.index < b.index; });
    return journal;
}

std::optional<QString> pendingRelativePath(const QString &file, const QString &directory)
{
    const QString folder = QDir::cleanPath(directory) + QLatin1Char('/');
    const QString path = QDir::cleanPath(file);
    if (!path.startsWith(folder) || path.size() == folder.size())
        return std::nullopt;
    return path.mid(folder.size());
}

// The path is joined and cleaned before it is tested. In /a/rec, "seg/../x" becomes /a/rec/x and
// is accepted, while "seg/../../x" becomes /a/x and is refused. Whether the file exists is left to
// the caller.
std::optional<QString> pendingResolvedPath(const QString &directory, const QString &relative)
{
    if (relative.isEmpty() || QDir::isAbsolutePath(relative))
        return std::nullopt;
    const QString path = joined(directory, relative);
    if (!pendingRelativePath(path, directory))
        return std::nullopt;
    return path;
}

// The first check that fails gives the reason the user reads, so their order matters. The chunks
// must come sorted by index, as parsePendingJournal returns them.
PendingRecordingReplayability
evaluatePendingReplayability(const std::optional<PendingRecordingManifest> &manifest,
                             const std::vector<PendingRecordingChunk> &chunks, bool journalCorrupt,
                             const QString &directory, bool inProgress)
{
    using R = PendingRecordingReplayability;
    if (!manifest)
        return R::unrecoverable(PendingReason::manifestUnreadable);
    // A record with a single file is judged by that file alone; its journal plays no part.
    if (manifest->singleFile) {
        // Only an explicit false counts as unfinished. A manifest without the field goes on to the
        // file check.
        if (manifest->captureComplete == false)
            return R::unrecoverable(PendingReason::didNotFinish);
        if (fileHasContent(pendingResolvedPath(directory, *manifest->singleFile)))
            return R::replayable();
        return R::unrecoverable(PendingReason::segmentMissingPrefix + *manifest->singleFile);
    }
    if (manifest->journalFailed)
        return R::unrecoverable(PendingReason::journalIncomplete);
    if (journalCorrupt)
        return R::unrecoverable(PendingReason::journalCorrupt);
    if (chunks.empty())
        return R::unrecoverable(PendingReason::noSegments);
    // Each index must equal its position, which catches a missing first chunk, a gap and a
    // duplicate at once: 0, 2 fails at position 1, and 0, 1, 1 fails at position 2.
    for (size_t p = 0; p < chunks.size(); ++p) {
        if (chunks[p].index != static_cast<qint64>(p))
            return R::unrecoverable(PendingReason::notContiguous);
    }
    // A missing end mark stops the upload just while inProgress is set. Afterwards the same take
    // can pass, and stoppedUnexpectedly tells it apart so that its row says "Recovered".
    if (!chunks.back().isLast && inProgress)
        return R::unrecoverable(PendingReason::didNotFinish);
    // A header without any media segment plays nothing: it is never uploaded.
    if (std::none_of(chunks.begin(), chunks.end(), [](const auto &c) { return c.duration > 0; }))
        return R::unrecoverable(PendingReason::nothingRecorded);
    for (const auto &chunk : chunks) {
        // A path that would lead out of the record folder counts as missing: nothing outside
        // the folder is ever read or uploaded on the journal's word.
        if (!fileHasContent(pendingResolvedPath(directory, chunk.file)))
            return R::unrecoverable(PendingReason::segmentMissingPrefix + chunk.file);
    }
    return R::replayable();
}

// Needs both the verdict and the chunks: a take that can be uploaded but whose last chunk lacks
// the end mark. A record without chunks, such as one with just a single file, gives false.
bool PendingRecording::stoppedUnexpectedly() const
{
    return replayability.isReplayable() && !chunks.empty() && !chunks.back().isLast;
}

// Looks for index 0 and not for the first position, so a journal that lost its beginning gives
// none instead of a later segment.
std::optional<QString> PendingRecording::firstSegmentURL() const
{
    for (const auto &chunk : chunks) {
        if (chunk.index == 0)
            return pendingResolvedPath(directory, chunk.file);
    }
    return std::nullopt;
}

// The first segment wins over the single file, which is used when there is no chunk 0 or its path
// was refused.
std::optional<QString> PendingRecording::sourceFile() const
{
    if (auto first = firstSegmentURL())
        return first;
    if (manifest && manifest->singleFile)
        return pendingResolvedPath(directory, *manifest->singleFile);
    return std::nullopt;
}

// The chunks keep their order, and their relative names become full paths. videoFileUrl stays
// empty where the path is refused, which cannot happen in a take found replayable by its chunks.
std::vector<ChunkData> PendingRecording::makeChunkData() const
{
    std::vector<ChunkData> out;
    out.reserve(chunks.size());
    for (const auto &chunk : chunks) {
        ChunkData data;
        data.index = static_cast<int>(chunk.index);
        data.videoFileUrl = pendingResolvedPath(directory, chunk.file);
        data.duration = chunk.duration;
        data.isLast = chunk.isLast;
        out.push_back(data);
    }
    return out;
}

// All or nothing: one chunk that does not fit gives none for the whole take, so a caller cannot
// get a partial list. A take without the end mark, or a record with a single file, has no such
// list.
std::optional<QStringList> PendingRecording::wholeTakeFiles() const
{
    if (chunks.empty() || !chunks.back().isLast || (manifest && manifest->singleFile))
        return std::nullopt;
    QStringList files;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const auto path = pendingResolvedPath(directory, chunks[i].file);
        const QFileInfo info(path.value_or(QString()));
        // Besides the gapless numbering, each path must be a regular file and no symbolic link. An
        // end mark on an earlier chunk also refuses the take, since the chunks after it would not
        // belong to it.
        if (chunks[i].index != qint64(i) || !path || !info.isFile() || info.isSymLink()
            || (i > 0 && chunks[i - 1].isLast))
            return std::nullopt;
        files.append(*path);
    }
    return files;
}

QString failedUploadKindName(FailedUploadKind kind)
{
    switch (kind) {
    case FailedUploadKind::recording:
        return QStringLiteral("recording");
    case FailedUploadKind::webcamRecording:
        return QStringLiteral("webcamRecording");
    case FailedUploadKind::screenshot:
        return QStringLiteral("screenshot");
    case FailedUploadKind::image:
        return QStringLiteral("image");
    case FailedUploadKind::gif:
        return QStringLiteral("gif");
    case FailedUploadKind::audio:
        return QStringLiteral("audio");
    case FailedUploadKind::file:
        return QStringLiteral("file");
    }
    // Reached for a value outside the enumeration. The switch has no default, so a compiler can
    // warn when a new kind is not handled.
    return QStringLiteral("file");
}

// The extension decides, in either letter case, and the upload type merely refines movies and
// stills. "Clip.MOV" with type 8 is a webcam recording and without a type a recording; a png with
// type 8 is a plain image. A name without an extension is a file.
FailedUploadKind failedUploadKindFor(const QString &fileName, std::optional<int> uploadType)
{
    const QString ext = QFileInfo(fileName).suffix().toLower();
    static const QStringList video{QStringLiteral("mp4"), QStringLiteral("mov"),
                                   QStringLiteral("m4v")};
    static const QStringList still{QStringLiteral("png"),  QStringLiteral("jpg"),
                                   QStringLiteral("jpeg"), QStringLiteral("heic"),
                                   QStringLiteral("tif"),  QStringLiteral("tiff"),
                                   QStringLiteral("bmp"),  QStringLiteral("webp")};
    static const QStringList sound{
        QStringLiteral("m4a"), QStringLiteral("mp3"),  QStringLiteral("wav"), QStringLiteral("aac"),
        QStringLiteral("aif"), QStringLiteral("aiff"), QStringLiteral("caf")};
    if (video.contains(ext))
        return uploadType == 8 ? FailedUploadKind::webcamRecording : FailedUploadKind::recording;
    if (ext == QLatin1String("gif"))
        return FailedUploadKind::gif;
    if (still.contains(ext))
        return uploadType == 4 ? FailedUploadKind::screenshot : FailedUploadKind::image;
    if (sound.contains(ext))
        return FailedUploadKind::audio;
    return FailedUploadKind::file;
}

// Turns a reason into the short label and the longer note of a row. A reason not singled out here
// still gets a text: it is quoted in the "Incomplete" note.
FailedUploadStatusTexts failedUploadStatusTexts(const QString &reason)
{
    const QString kept = QStringLiteral("Its files are kept on this computer.");
    if (reason == PendingReason::didNotFinish) {
        return {QStringLiteral("Interrupted"),
                QStringLiteral("This recording was interrupted before it finished, so it "
                               "can\u2019t be uploaded. ")
                    + kept};
    }
    // This text has to remain the beginning of PendingReason::segmentMissingPrefix, or missing
    // files would be reported as "Incomplete".
    if (reason.startsWith(QStringLiteral("segment file missing"))) {
        const qsizetype colon = reason.indexOf(QLatin1Char(':'));
        // The first colon splits, so a file name with a colon of its own stays whole: "segment
        // file missing: a:b.mp4" gives "a:b.mp4". Without a colon the whole reason stands in for
        // the name.
        const QString name = (colon < 0 ? reason : reason.mid(colon + 1)).trimmed();
        return {QStringLiteral("Files missing"),
                QStringLiteral("A file this recording needs is missing or was renamed (") + name
                    + QStringLiteral("). It can\u2019t be uploaded until it is restored under "
                                     "that name. ")
                    + kept};
    }
    return {QStringLiteral("Incomplete"),
            QStringLiteral("This recording\u2019s saved information is incomplete (") + reason
                + QStringLiteral("), so it can\u2019t be uploaded. ") + kept};
}

// Fills the item in one of two ways, for a single file or for a take in segments. The verdict's
// reason is applied last, over whatever status was set before.
FailedUploadItem FailedUploadItem::fromRecord(const PendingRecording &record)
{
    FailedUploadItem item;
    item.id = record.id;
    item.createdAt = record.createdAt;
    item.sizeBytes = record.totalBytes;
    item.isUploadable = record.replayability.isReplayable();
    const auto &reason = record.replayability.unrecoverableReason;
    if (record.manifest && record.manifest->singleFile) {
        const auto file = pendingResolvedPath(record.directory, *record.manifest->singleFile);
        item.kind = failedUploadKindFor(*record.manifest->singleFile, record.manifest->uploadType);
        // A file goes by its whole name, as in the list, extension and all.
        item.title = record.manifest->recordingName;
        const QString extension
            = QLatin1Char('.') + QFileInfo(*record.manifest->singleFile).suffix();
        // A title of "Demo" with the file take.mp4 becomes "Demo.mp4", while "Demo.MP4" stays as
        // it is. A file without an extension leaves just the dot, of size 1, and nothing is added.
        if (extension.size() > 1 && !item.title.endsWith(extension, Qt::CaseInsensitive))
            item.title += extension;
        // The record folder is shown instead when the file is gone or its path was refused, so
        // there is still a place to open.
        item.revealURL = file && QFileInfo::exists(*file) ? *file : record.directory;
        if (record.manifest->soundMix == QLatin1String("mixedAtStart")) {
            item.statusLabel = QStringLiteral("Sound mixed");
            item.statusNote = QStringLiteral(
                "This recording ended before its computer sound and microphone were mixed. They "
                "were mixed into one track when Quorvella started again.");
        } else if (record.manifest->soundMix == QLatin1String("notMixed")) {
            item.statusLabel = QStringLiteral("Two sound tracks");
            item.statusNote
                = QStringLiteral("The computer\u2019s sound and the microphone could not be mixed "
                                 "into one track (")
                + record.manifest->soundMixError.value_or(QStringLiteral("unknown error"))
                + QStringLiteral("). The recording is saved whole with them on two separate "
                                 "tracks; most players play only the first. Quorvella tries "
                                 "again at its next start.");
        }
    } else {
        // Without a readable manifest there is neither name nor type, so the row falls back to
        // "Recording" and the recording kind.
        item.title = record.manifest ? record.manifest->recordingName : QStringLiteral("Recording");
        item.kind = record.manifest && record.manifest->recordingType == QLatin1String("webcam")
            ? FailedUploadKind::webcamRecording
            : FailedUploadKind::recording;
        // Looks for an entry named like the title inside the record folder. The name comes from
        // the manifest, so it passes the same path check as a segment's.
        const auto folder = pendingResolvedPath(record.directory, item.title);
        item.revealURL = folder && QFileInfo::exists(*folder) ? *folder : record.directory;
        double total = 0;
        for (const auto &chunk : record.chunks)
            total += chunk.duration;
        // A sum of 0 leaves the duration unset, so the row shows the date alone and not a length
        // of zero.
        if (total > 0)
            item.duration = total;
        if (!reason && record.stoppedUnexpectedly()) {
            item.statusLabel = QStringLiteral("Recovered");
            item.statusNote = QStringLiteral("This recording stopped unexpectedly. It will upload "
                                             "up to the last segment that was saved.");
        }
    }
    // Comes after both branches so that the reason replaces a label such as "Sound mixed": a row
    // that cannot be uploaded has to say why.
    if (reason) {
        const auto texts = failedUploadStatusTexts(*reason);
        item.statusLabel = texts.label;
        item.statusNote = texts.note;
    }
    return item;
}
