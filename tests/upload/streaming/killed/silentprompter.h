// The failed-uploads prompter of the killed-take tests: it answers every question with Cancel
// and keeps what it was asked or told, since any of it during a replay is a failure.
#pragma once

#include "upload/streaming/faileduploadspresenter.h"

#include <QStringList>

class SilentPrompter : public FailedUploadPrompter
{
public:
    void chooseDestination(const QString &title, const QString &,
                           const std::vector<PendingDestinationChoice> &,
                           std::function<void(PendingDestinationChoice)> chosen) override
    {
        heard << title;
        chosen(PendingDestinationChoice::cancel);
    }
    void confirmDelete(std::function<void(bool)> answered) override { answered(false); }
    void notice(const QString &title, const QString &) override { heard << title; }
    QStringList heard;
};
