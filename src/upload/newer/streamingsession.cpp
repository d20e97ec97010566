/*
 * Buffers the segments of a recording until its list item is attached, and judges from sets of
 * indexes whether the upload can be completed. Segments enter through receive() and leave in the
 * vectors returned by receive(), attach(), markRecordingStopped() or dequeueBuffered(); whatever
 * is returned is no longer buffered, so the caller must not drop it. The item is held weakly, so
 * once it is destroyed new segments collect in the buffer again. evaluate() shares no state with
 * the session: it works on the snapshot it is passed, and lists repairs without carrying them out.
 */
#include "upload/newer/streamingsession.h"

#include "core/log.h"

#include <QStringList>

#include <algorithm>

QString indexListText(const std::set<int> &indexes)
{
    QStringList texts;
    for (int i : indexes)
        texts.append(QString::number(i));
    return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Goes through a set, so the text comes out sorted and without repeats: 2, 0, 2 gives "[0, 2]".
QString indexListText(const std::vector<int> &indexes)
{
    return indexListText(std::set<int>(indexes.begin(), indexes.end()));
}

namespace {
void logStream(const QString &line)
{
    Logger::log(line, LogType::Uploading);
}
} // namespace

void StreamingUploadSession::reset()
{
    std::lock_guard lock(m_lock);
    m_bufferByIndex.clear();
    m_listItem.reset();
    m_lastIndex.reset();
    m_recordingStopped = false;
    logStream(QStringLiteral("[StreamUpload] session reset"));
}

// The caller must already hold m_lock. The map is ordered by key, which is what gives callers
// ascending indexes.
std::vector<ChunkData> StreamingUploadSession::takeAllLocked()
{
    std::vector<ChunkData> out;
    for (auto &[index, chunk] : m_bufferByIndex)
        out.push_back(chunk);
    m_bufferByIndex.clear();
    return out;
}

std::vector<ChunkData> StreamingUploadSession::receive(const ChunkData &chunk)
{
    std::lock_guard lock(m_lock);
    m_bufferByIndex[chunk.index] = chunk;
    // An unset isLast counts as not last. The stopped flag does not close the buffer, so lower
    // indexes arriving after the last segment are still accepted.
    if (chunk.isLast.value_or(false)) {
        m_lastIndex = chunk.index;
        m_recordingStopped = true;
    }
    logStream(QStringLiteral("[StreamUpload] session receive index=%1").arg(chunk.index));
    if (m_listItem.expired())
        return {};
    return takeAllLocked();
}

std::vector<ChunkData> StreamingUploadSession::attach(const ListItemPtr &listItem)
{
    std::lock_guard lock(m_lock);
    m_listItem = listItem;
    logStream(QStringLiteral("[StreamUpload] session attach item=%1")
                  .arg(listItem ? listItem->name() : QString()));
    return takeAllLocked();
}

// Leaves m_lastIndex alone: a stop by itself does not tell which segment was the last.
std::vector<ChunkData> StreamingUploadSession::markRecordingStopped()
{
    std::lock_guard lock(m_lock);
    m_recordingStopped = true;
    logStream(QStringLiteral("[StreamUpload] session stopped"));
    if (m_listItem.expired())
        return {};
    return takeAllLocked();
}

std::vector<ChunkData> StreamingUploadSession::dequeueBuffered(const std::vector<int> &indexes)
{
    std::lock_guard lock(m_lock);
    // Works on a sorted copy, so the result is in index order whatever the request order. With 1
    // and 3 buffered, a request for 3, 1, 3 returns 1 and 3; the second 3 is logged as not
    // buffered, because the first one erased it.
    std::vector<int> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    std::vector<ChunkData> out;
    for (int i : sorted) {
        auto it = m_bufferByIndex.find(i);
        if (it == m_bufferByIndex.end()) {
            logStream(
                QStringLiteral("[StreamUpload] session dequeue: index %1 not buffered").arg(i));
            continue;
        }
        out.push_back(it->second);
        m_bufferByIndex.erase(it);
    }
    return out;
}

ListItemPtr StreamingUploadSession::listItem() const
{
    std::lock_guard lock(m_lock);
    return m_listItem.lock();
}

std::set<int> StreamingUploadSession::bufferedIndexes() const
{
    std::lock_guard lock(m_lock);
    std::set<int> out;
    for (const auto &entry : m_bufferByIndex)
        out.insert(entry.first);
    return out;
}

std::optional<int> StreamingUploadSession::lastIndex() const
{
    std::lock_guard lock(m_lock);
    return m_lastIndex;
}

bool StreamingUploadSession::recordingStopped() const
{
    std::lock_guard lock(m_lock);
    return m_recordingStopped;
}

QString StreamingUploadSession::stateDescription() const
{
    std::lock_guard lock(m_lock);
    // Collected here instead of through bufferedIndexes(), which would lock the non-recursive
    // m_lock a second time on this thread.
    std::set<int> buffered;
    for (const auto &entry : m_bufferByIndex)
        buffered.insert(entry.first);
    const ListItemPtr item = m_listItem.lock();
    return QStringLiteral("{attached=%1 item=%2 stopped=%3 lastIndex=%4 buffered=%5}")
        .arg(item ? QStringLiteral("true") : QStringLiteral("false"),
             item ? item->name() : QStringLiteral("nil"),
             m_recordingStopped ? QStringLiteral("true") : QStringLiteral("false"),
             m_lastIndex ? QString::number(*m_lastIndex) : QStringLiteral("nil"),
             indexListText(buffered));
}

// Example: lastIndex 3, part 0 completed, part 1 waiting, segment 2 buffered, nothing pending.
// Expected is 0 to 3, missing is 2 and 3, stranded in the buffer is 2, not yet uploaded is 1. The
// repairs are to promote 2 and then schedule 1, and canComplete is false.
StreamingUploadCompleteness::Evaluation
StreamingUploadCompleteness::evaluate(const std::set<int> &buffered, const std::set<int> &pending,
                                      const std::vector<PartState> &parts,
                                      std::optional<int> lastIndex, bool recordingStopped)
{
    Evaluation out;
    std::set<int> partIndexes;
    std::optional<int> lastPart;
    for (const PartState &p : parts) {
        partIndexes.insert(p.index);
        if (p.isLast && !lastPart)
            lastPart = p.index;
    }
    // The session's last index wins over a part's flag; among flagged parts the first in the list
    // counts. With neither, expectedIndexes stays empty.
    const std::optional<int> end = lastIndex ? lastIndex : lastPart;
    if (end)
        for (int i = 0; i <= *end; ++i)
            out.expectedIndexes.insert(i);
    for (int i : out.expectedIndexes)
        if (!partIndexes.count(i))
            out.missingFromParts.insert(i);
    for (int i : buffered)
        if (!partIndexes.count(i))
            out.strandedBufferedIndexes.insert(i);
    for (int i : pending)
        if (!partIndexes.count(i))
            out.strandedPendingIndexes.insert(i);
    std::vector<int> schedule;
    // Parts beyond the expected range are ignored, so nothing is scheduled from here until the end
    // is known. Parts that are uploading or cancelled block completion but are not scheduled.
    for (const PartState &p : parts) {
        if (!out.expectedIndexes.count(p.index))
            continue;
        // A cancelled segment is not on the server: completing over it would lose it.
        if (p.status != UploadFileStatus::completed)
            out.notYetUploaded.insert(p.index);
        if (p.status == UploadFileStatus::waiting || p.status == UploadFileStatus::unprocessed)
            schedule.push_back(p.index);
    }
    std::sort(schedule.begin(), schedule.end());
    if (!out.strandedBufferedIndexes.empty())
        out.healActions.push_back(
            {HealAction::promoteBufferedIndexes,
             {out.strandedBufferedIndexes.begin(), out.strandedBufferedIndexes.end()}});
    if (!out.strandedPendingIndexes.empty())
        out.healActions.push_back(
            {HealAction::promotePendingIndexes,
             {out.strandedPendingIndexes.begin(), out.strandedPendingIndexes.end()}});
    if (!schedule.empty())
        out.healActions.emplace_back(HealAction::scheduleUnuploadedIndexes, schedule);
    // A stopped recording without a last index passes this test, yet still cannot complete,
    // because expectedIndexes is empty then.
    const bool endKnown = lastIndex.has_value() || lastPart.has_value() || recordingStopped;
    out.canComplete = endKnown && out.strandedBufferedIndexes.empty()
        && out.strandedPendingIndexes.empty() && !out.expectedIndexes.empty()
        && out.missingFromParts.empty() && out.notYetUploaded.empty();
    return out;
}
