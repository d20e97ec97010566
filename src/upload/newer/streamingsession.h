#pragma once

// The segment buffer of the recording being streamed and the rule that says when a streamed
// upload may be completed.
//
// StreamingUploadSession keeps the segments that arrive before the recording's upload item is
// attached (and hands every buffered segment back, in index order, once one is); every operation
// holds the session's lock for its whole run. StreamingUploadCompleteness is a pure evaluation:
// what is expected, what is missing or stranded, what to do about it, and whether every segment
// from 0 to the last one is uploaded.

#include "upload/newer/chunkdata.h"
#include "upload/newer/listitem.h"
#include "upload/uploadconstants.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class StreamingUploadSession
{
public:
    void reset();
    // Stores the segment (a later one of the same index replaces it); a last segment sets the
    // last index and the stopped flag. With an item attached every buffered segment is handed
    // back, in index order.
    std::vector<ChunkData> receive(const ChunkData &chunk);
    std::vector<ChunkData> attach(const ListItemPtr &listItem);
    std::vector<ChunkData> markRecordingStopped();
    std::vector<ChunkData> dequeueBuffered(const std::vector<int> &indexes);

    ListItemPtr listItem() const;
    std::set<int> bufferedIndexes() const;
    std::optional<int> lastIndex() const;
    bool recordingStopped() const;
    QString stateDescription() const;

private:
    std::vector<ChunkData> takeAllLocked();

    mutable std::mutex m_lock;
    std::map<int, ChunkData> m_bufferByIndex;
    std::weak_ptr<ListItem> m_listItem;
    std::optional<int> m_lastIndex;
    bool m_recordingStopped = false;
};

namespace StreamingUploadCompleteness {

struct PartState
{
    int index = 0;
    bool isLast = false;
    UploadFileStatus status = UploadFileStatus::unprocessed;
};

enum class HealAction { promoteBufferedIndexes, promotePendingIndexes, scheduleUnuploadedIndexes };

struct Evaluation
{
    std::set<int> expectedIndexes;
    std::set<int> missingFromParts;
    std::set<int> strandedBufferedIndexes;
    std::set<int> strandedPendingIndexes;
    std::set<int> notYetUploaded;
    std::vector<std::pair<HealAction, std::vector<int>>> healActions;
    bool canComplete = false;
};

Evaluation evaluate(const std::set<int> &buffered, const std::set<int> &pending,
                    const std::vector<PartState> &parts, std::optional<int> lastIndex,
                    bool recordingStopped);

} // namespace StreamingUploadCompleteness

// "[0, 1, 2]"
QString indexListText(const std::set<int> &indexes);
QString indexListText(const std::vector<int> &indexes);
