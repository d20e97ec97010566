#pragma once

// One row of the upload list: follows one upload job of either road (a QVListItem or a ListItem)
// and turns its changes into what the row's cell shows (name, status text, progress and its
// text, file counter, queued flag), and carries out the row's buttons (copy link, retry, share,
// delete) and its cancel. The row is its record's delegate; reports from other threads reach
// the row's fields on the main thread only.

#include "upload/newer/listitem.h"
#include "upload/qvlistitem.h"
#include "upload/uploadstate.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// An item state (UploadItemNewState number) as a row state.
UploadState uploadStateForItemState(qint64 itemState);

class UploadItemViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(int state READ stateNumber NOTIFY stateChanged)
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(QString uploadCounter READ uploadCounter NOTIFY uploadCounterChanged)
    Q_PROPERTY(bool isQueued READ isQueued NOTIFY isQueuedChanged)
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString progressDesc READ progressDesc NOTIFY progressDescChanged)
    Q_PROPERTY(QString nameWithExt READ nameWithExt NOTIFY nameWithExtChanged)

public:
    // The row operations the cell's buttons name.
    enum ItemOperation { copyLink = 0, retry = 1, share = 2, deleteItem = 21 };

    explicit UploadItemViewModel(const QVListItemPtr &listItem, QObject *parent = nullptr);
    explicit UploadItemViewModel(const ListItemPtr &newListItem, QObject *parent = nullptr);
    ~UploadItemViewModel() override;

    QVListItemPtr legacyModel() const { return m_legacy; }
    ListItemPtr newModel() const { return m_new; }

    QString status() const { return m_status; }
    UploadState state() const { return m_state; }
    int stateNumber() const { return int(m_state); }
    void setState(UploadState state);
    QString code() const { return m_code; }
    QString uploadCounter() const { return m_uploadCounter; }
    bool isQueued() const { return m_isQueued; }
    int progress() const { return m_progress; }
    void setProgress(int progress);
    QString progressDesc() const { return m_progressDesc; }
    QString type() const { return m_type; }
    QString name() const { return m_name; }
    QString nameWithExt() const { return m_nameWithExt; }
    std::optional<QString> fileExt() const;
    bool isFolder() const { return m_type == QLatin1String("folder"); }

    // Set by the main list.
    std::function<void(bool wasReplaced)> didDelete;
    std::function<void()> didFail;

    // The row's buttons; other operations do nothing.
    void perform(int action);
    void openSecureLink();
    void cancelUpload();
    void failUpload();

    // Opens a site path signed in (secure) or an address as it is. Tests replace it.
    using LinkOpener = std::function<void(const QString &pathOrURL, bool secure)>;
    static void setLinkOpener(LinkOpener opener);

    // Handles one change report of the record (any thread).
    void modelValueDidChange(const QString &key, const QVariant &value);

Q_SIGNALS:
    void statusChanged();
    void stateChanged();
    void codeChanged();
    void uploadCounterChanged();
    void isQueuedChanged();
    void progressChanged();
    void progressDescChanged();
    void nameWithExtChanged();

private:
    class Delegate;
    void setUp();
    void applyChange(const QString &key, const QVariant &value);
    void recomputeNames();
    void recomputeCounter();
    QString shareURL() const;
    static void openLink(const QString &pathOrURL, bool secure);

    QVListItemPtr m_legacy;
    ListItemPtr m_new;
    std::shared_ptr<Delegate> m_delegate;
    QString m_status;
    UploadState m_state = UploadState::queued;
    QString m_code;
    QString m_uploadCounter;
    bool m_isQueued = false;
    int m_progress = 0;
    QString m_progressDesc;
    QString m_type;
    QString m_name;
    QString m_nameWithExt;
};
