// The failed-uploads prompter of the killed-take tests: it answers every question with Cancel
// and keeps what it was asked or told, since any of it during a replay is a failure.
#pragma once

#include "upload/streaming/faileduploadspresenter.h"

#include <QStringList>

class SilentPrompter : public FailedUploadPrompter
{
public:
    PendingDestinationChoice
    chooseDestination(const QString &title, const QString &,
                      const std::vector<PendingDestinationChoice> &) override
    {
        heard << title;
        return PendingDestinationChoice::cancel;
    }
    bool confirmDelete() override { return false; }
    void notice(const QString &title, const QString &) override { heard << title; }
    QStringList heard;
};
