#pragma once

// The banner at the top of the main list: one notice from the user's record, its Markdown
// message rendered with cmark, an icon and colour by its type, and up to two buttons whose
// actions the notice defines (show another notice, open a page of the web service, open one of
// the program's own links, dismiss). Without a notice it collapses to zero height.

#include "platform/http/httptypes.h"
#include "shell/appnotice.h"
#include "ui/panels.h"

#include <QPointer>
#include <QUrl>

class AttributedTextView;
class FancyButton;
class QHBoxLayout;
class QLabel;

class QVAppNotifiacationView : public BackgroundView
{
    Q_OBJECT
public:
    explicit QVAppNotifiacationView(QWidget *parent = nullptr);
    ~QVAppNotifiacationView() override;

    std::optional<AppNotice> notification() const { return m_notification; }
    void setNotification(std::optional<AppNotice> notice);
    bool isShown() const { return m_isShown; }
    QString text() const { return m_text; }

    FancyButton *primaryButton() const { return m_primaryButton; }
    FancyButton *secondaryButton() const { return m_secondaryButton; }
    AttributedTextView *textView() const { return m_textView; }
    QString iconName() const { return m_iconName; }
    BackgroundView *separator() const { return m_seperator; }

    void primaryHandler();
    void secondaryHandler();
    void perform(const std::optional<QString> &type, const std::optional<QString> &value);

    // Markdown to HTML with cmark (raw HTML and unsafe links left out); none on failure.
    static std::optional<QString> renderMarkdown(const QString &markdown);
    // The headers of the acknowledgement: the access token only for the web service's own API
    // origin, never for another host.
    static qv::http::HttpHeaders acknowledgementHeaders(const QUrl &url);
    // Sends the acknowledgement GET (answer ignored).
    static void sendAcknowledgement(const QString &url);

    // Where "web" and "app" actions go (tests); defaults open the signed-in page and the URL.
    static void setOpenSecureHandler(std::function<void(const QString &path)> handler);
    static void setOpenUrlHandler(std::function<void(const QUrl &url)> handler);

    QSize sizeHint() const override;

Q_SIGNALS:
    void configured();
    void rendered();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void configure();
    void render();
    void applyConstraints();
    void layoutShown();
    int shownHeight(int width) const;

    QLabel *m_iconImageView = nullptr;
    AttributedTextView *m_textView = nullptr;
    FancyButton *m_primaryButton = nullptr;
    FancyButton *m_secondaryButton = nullptr;
    BackgroundView *m_seperator = nullptr;
    std::optional<AppNotice> m_notification;
    QString m_text;
    QString m_iconName;
    bool m_isShown = false;
    quint64 m_userInfoObserver = 0;
    quint64 m_workspaceObserver = 0;
    quint64 m_renderGeneration = 0;
};
