#pragma once

// Decides when and how a downloaded update is put in front of the user: opens the progress window
// when asked, presents a ready update in the What's New window automatically at most once per
// version and never over work in progress, and, before a relaunch, lists the work it would cut
// short and asks.

#include <QList>
#include <QString>

#include <array>
#include <functional>

class UpdatePresenter
{
public:
    static UpdatePresenter &shared();

    // Set by the main list; answer false while unset.
    std::function<bool()> hasActiveUploads;
    std::function<bool()> isRecordingInMainList;
    std::function<bool()> isAnnotationOpen;
    std::function<bool()> isCaptureInProgress;
    std::function<bool()> appStateShowsUpload;
    std::function<bool()> appStateShowsRecording;

    void startObserving();
    void readyUpdateDidChange();
    void presentReadyUpdate(bool userInitiated);
    void confirmRelaunchToUpdate();
    // Uploads, recording, annotation, screenshot.
    std::array<bool, 4> workInProgress() const;
    // The lines the relaunch question lists for the work in progress.
    static QStringList workLines(const std::array<bool, 4> &work);

    // Asks the relaunch question (message, lines); returns whether to go on. None: a modal
    // message box.
    std::function<bool(const QString &message, const QString &informative)> askToRelaunch;

    static QString autoPresentedVersionKey()
    {
        return QStringLiteral("QVAutoPresentedUpdateVersion");
    }

private:
    UpdatePresenter();
    QList<quint64> m_observers;
};
