#pragma once

// The browser of a test: remembers the pages the program asks the desktop to open.

#include "platform/workspace/workspace.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <mutex>
#include <optional>

namespace qvtest {

class OpenedPages
{
public:
    // Takes the desktop's place as the opener of pages, from now on.
    void install()
    {
        qv::Workspace::setOpener([this](const QUrl &url) {
            std::lock_guard lock(m_mutex);
            m_opened.append(url);
            return true;
        });
    }

    // The first page opened at `path`, if any was.
    std::optional<QUrl> page(const QString &path)
    {
        std::lock_guard lock(m_mutex);
        for (const QUrl &url : m_opened)
            if (url.path() == path)
                return url;
        return std::nullopt;
    }

private:
    std::mutex m_mutex;
    QList<QUrl> m_opened;
};

} // namespace qvtest
