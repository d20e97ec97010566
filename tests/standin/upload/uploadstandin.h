#pragma once

// The stand-in's upload service, installed on a running StandinServer: it replaces the plain
// upload routes with ones that keep every upload's bytes. Direct uploads get one storage address;
// multipart uploads get one signed address per part, and the storage target checks each PUT's
// signature header and size against what was signed. Completing a multipart upload reassembles
// the parts in order and refuses a file with a part missing or of the wrong size, so a test can
// compare the stored file with the original byte for byte. Folder creation stays the server's;
// the duplicate check ("items/match_items_for_replace") is added.

#include "standinserver.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace qvstandin {

class UploadStandin
{
public:
    // Installs the routes on the server (call after start()).
    static std::shared_ptr<UploadStandin> install(StandinServer &server);

    // ---- Faults ------------------------------------------------------------------------------
    // Every n-th PUT of a part (counted over the whole run) is answered 500 and not stored.
    void failEveryNthPartPut(int n);
    // The next n completions answer 202 ("not finished yet").
    void answerNotFinished(int n);

    // The next n segment PUTs of streamed recordings are answered 500 and not stored.
    void rejectSegmentPuts(int n);

    // Keeps every completed file in the folder as well (named by item code) and serves files
    // from it that this run has not seen (the stand-in program, across restarts).
    void keepFilesIn(const QString &folder);

    // ---- Memory (benchmarks) ---------------------------------------------------------------
    // With false, parts are checked and counted but their bytes are dropped: completed files are
    // stored empty. Default true.
    void keepBytes(bool keep);
    // Drops the stored files and the parts of completed uploads.
    void forgetStoredFiles();

    // ---- What arrived ------------------------------------------------------------------------
    // The reassembled file of an item (by item code), or none.
    std::optional<QByteArray> storedFile(const QString &itemCode) const;
    // Item codes of completed uploads, in completion order.
    QStringList completedItems() const;
    int partPutCount() const;
    int rejectedPutCount() const;
    int createCount(const QString &method) const;
    QStringList cancelledUploads() const;

    // ---- Streamed recordings (by the item code, which is also the bucket file code) -------------
    // The segments stored, by index.
    QMap<int, QByteArray> storedSegments(const QString &code) const;
    // Successful PUTs of one segment (a segment sent twice counts twice).
    int segmentStoreCount(const QString &code, int index) const;
    // Segments reported after their PUT.
    QList<int> reportedSegments(const QString &code) const;
    // Completions accepted for the upload (a completion is refused while a segment is missing).
    int streamCompletions(const QString &code) const;
    bool streamCancelled(const QString &code) const;
    int refusedStreamCompletions() const;
    QStringList streamCodes() const;

    struct State;

private:
    std::shared_ptr<State> d;
};

} // namespace qvstandin
