#pragma once

// The strip at the top of the main list that says an update has been downloaded and offers to
// relaunch into it or to read what is new. It collapses to no height while no version is set and
// shows a rounded card as soon as one is. It knows nothing of updates: the list sets its version
// and its two actions.

#include "ui/panels.h"

#include <functional>
#include <optional>

class QLabel;
class FancyButton;
class FlatButton;
class QVBoxLayout;

class UpdateReadyBannerView : public BackgroundView
{
    Q_OBJECT

public:
    explicit UpdateReadyBannerView(QWidget *parent = nullptr);

    std::function<void()> onRelaunch;
    std::function<void()> onWhatsNew;

    const std::optional<QString> &version() const { return m_version; }
    // The same value again changes nothing; another one rewrites the message and shows or hides
    // the card.
    void setVersion(const std::optional<QString> &version);

    BackgroundView *card = nullptr;
    QLabel *iconView = nullptr;
    QLabel *titleLabel = nullptr;
    QLabel *messageLabel = nullptr;
    FlatButton *whatsNewButton = nullptr;
    FancyButton *primaryButton = nullptr;

    // How often the banner switched between its states (a repeated value does not count).
    int layoutChanges() const { return m_layoutChanges; }

private:
    std::optional<QString> m_version;
    QVBoxLayout *m_outer = nullptr;
    int m_layoutChanges = 0;
};
