/*
 * Builds the request form and keeps it in step with RequestFormState. User input goes into the
 * state or out through the Actions callbacks, and each changed signal runs refresh(), which sets
 * the widgets again from the state. Because refresh() is the single place that decides what is
 * selected, enabled, visible or in error, the click handlers don't touch the widgets' look. The
 * helper classes paint the type tiles, the destination row and the failure banner, and
 * requestsPageAddress() builds the link that openAllRequests() opens.
 */
#include "requests/createrequestview.h"

#include "requests/requeststyles.h"
#include "ui/imagecatalogue.h"
#include "web/endpoints.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Vertical space as a widget rather than layout spacing, because refresh() has to hide one of
// these gaps and resize another along with the banner.
QWidget *gap(int height, QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setFixedHeight(height);
    return w;
}

QLabel *textLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    // QLabel draws plain text in the palette's WindowText role, so changing that role on a copy of
    // the palette colours this label alone.
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

QLabel *symbolLabel(const QString &name, int points, const QColor &tint, QWidget *parent)
{
    auto *l = new QLabel(parent);
    // The pixmap is requested at a ratio of 2.0 whatever the screen's own ratio is; the fixed size
    // and scaled contents below then fit it into points by points.
    l->setPixmap(qv::images::pixmap(name, QSize(points, points), 2.0, tint));
    l->setFixedSize(points, points);
    l->setScaledContents(true);
    return l;
}

} // namespace

// One choice of request type: symbol and title on a rounded tile, outlined in the accent colour
// while chosen.
class RequestTypeButton : public QAbstractButton
{
public:
    // The type is fixed for the button's life. The object name ends in the type's raw value, which
    // lets each button be found by name.
    RequestTypeButton(RequestType type, QWidget *parent)
        : QAbstractButton(parent)
        , m_type(type)
    {
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setText(requestTypeTitle(type));
        setAccessibleName(requestTypeTitle(type));
        setObjectName(QStringLiteral("requestType-") + requestTypeRawValue(type));
    }
    RequestType type() const { return m_type; }
    // The button isn't checkable, so a click alone doesn't alter its look; the owner calls this
    // from refresh(). The accessible description carries the choice that sighted users see as an
    // outline.
    void setSelected(bool selected)
    {
        m_selected = selected;
        setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
        update();
    }
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return {120, 44}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isDown() ? 0.72 : 1.0);
        const double w = m_selected ? 1.5 : 1.0;
        // A pen is centred on its path, so the rectangle is drawn in by half the pen width to keep
        // the whole stroke inside the widget. For a selected tile that is 1.5 / 2 = 0.75 pixels on
        // each side.
        const QRectF r = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
        QPainterPath shape;
        shape.addRoundedRect(r, 10, 10);
        p.fillPath(shape,
                   m_selected ? RequestColor::selectedBackground()
                              : RequestColor::windowBackground());
        p.setPen(QPen(m_selected ? RequestColor::primary() : RequestColor::border(), w));
        p.drawPath(shape);
        const QFont font = RequestFont::button();
        const int textW = QFontMetrics(font).horizontalAdvance(text());
        // Centres the 22 pixel icon, a 10 pixel gap and the text as one group. With a width of 120
        // and text 60 wide, x is (120 - 92) / 2 = 14 and the text starts at 14 + 32 = 46.
        const double x = (width() - (22 + 10 + textW)) / 2.0;
        const QColor ink = RequestColor::textPrimary();
        p.drawPixmap(QPointF(x, (height() - 22) / 2.0),
                     qv::images::pixmap(requestTypeIconName(m_type), QSize(22, 22),
                                        devicePixelRatioF(), ink));
        p.setFont(font);
        p.setPen(ink);
        // The extra pixel gives the text a little room beyond its measured width, since drawText
        // clips to the rectangle.
        p.drawText(QRectF(x + 32, 0, textW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
    }

private:
    RequestType m_type;
    bool m_selected = false;
};

// The destination row: the folder's symbol and name, then "Change ›", in the field outline.
class RequestDestinationButton : public QAbstractButton
{
public:
    explicit RequestDestinationButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("requestDestination"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleDescription(QStringLiteral("Choose a different destination folder"));
    }
    // The display name is stored as the button's text, which paintEvent reads back, while the
    // destination itself is kept for choosing the icon. Both are set here together so that name
    // and icon can't disagree.
    void setDestination(const RequestDestination &destination)
    {
        m_destination = destination;
        setText(requestDestinationDisplayName(destination));
        setAccessibleName(QStringLiteral("Destination Folder, ") + text());
        update();
    }
    QSize sizeHint() const override { return {424, 44}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isDown() ? 0.72 : 1.0);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        // Clipping to the outline hides the outer half of the 2 pixel pen, which leaves a 1 pixel
        // border. It is lifted again before the contents are drawn.
        p.setClipPath(shape);
        p.fillPath(shape, RequestColor::windowBackground());
        p.setPen(QPen(RequestColor::border(), 2));
        p.drawPath(shape);
        p.setClipping(false);
        const double h = height();
        p.drawPixmap(QPointF(14, (h - 18) / 2.0),
                     qv::images::pixmap(requestDestinationIconName(m_destination), QSize(18, 18),
                                        devicePixelRatioF()));
        // The trailing group: "Change" and a chevron, in the accent colour.
        const QFont buttonFont = RequestFont::button();
        const QString change = QStringLiteral("Change");
        const int changeW = QFontMetrics(buttonFont).horizontalAdvance(change);
        const double chevronX = width() - 14 - 12;
        // The row is laid out from the right, so the trailing group keeps its full width and the
        // name gives way. At a width of 424 with "Change" measuring 50, chevronX is 398 and
        // changeX is 398 - 2 - 50 = 346.
        const double changeX = chevronX - 2 - changeW;
        p.setFont(buttonFont);
        p.setPen(RequestColor::primary());
        // The rectangle starts 2 pixels above the widget but keeps its height, which lifts the
        // centred text by 2 pixels.
        p.drawText(QRectF(changeX, -2, changeW + 1, h), Qt::AlignVCenter | Qt::AlignLeft, change);
        p.drawPixmap(QPointF(chevronX, (h - 12) / 2.0),
                     qv::images::pixmap(QStringLiteral("chevron.right"), QSize(12, 12),
                                        devicePixelRatioF(), RequestColor::primary()));
        // The name on one line, cut short before the trailing group.
        const QFont body = RequestFont::body();
        const double nameX = 14 + 18 + 10;
        // With changeX at 346 the name gets 346 - 12 - 42 = 292 pixels. On a very narrow row the
        // difference would be negative, so it stops at zero.
        const double nameW = std::max(0.0, changeX - 12 - nameX);
        p.setFont(body);
        p.setPen(RequestColor::textPrimary());
        p.drawText(QRectF(nameX, 0, nameW, h), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(body).elidedText(text(), Qt::ElideRight, int(nameW)));
    }

private:
    // A starting value, so the row has a valid destination to paint before the first
    // setDestination().
    RequestDestination m_destination = RequestDestination::personalRoot();
};

// The failure banner above the create button: symbol, optional bold title, message.
class RequestErrorBanner : public QWidget
{
public:
    explicit RequestErrorBanner(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("requestErrorBanner"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        // Top alignment keeps the symbol beside the first line when the title or message wraps
        // onto several.
        row->addWidget(symbolLabel(QStringLiteral("exclamationmark.circle.fill"), 16,
                                   RequestColor::error(), this),
                       0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QFont bold = RequestFont::detail();
        bold.setBold(true);
        m_title = textLabel(QString(), bold, RequestColor::error(), this);
        m_title->setWordWrap(true);
        m_message = textLabel(QString(), RequestFont::detail(), RequestColor::error(), this);
        m_message->setObjectName(QStringLiteral("requestErrorMessage"));
        m_message->setWordWrap(true);
        texts->addWidget(m_title);
        texts->addWidget(m_message);
        row->addLayout(texts, 1);
    }
    // A failure without a title hides that label, and the layout then gives it no room, so the
    // message moves up. The title text is replaced in either case, so one from an earlier failure
    // doesn't linger. Showing the banner itself is left to refresh().
    void setFailure(const RequestSubmissionFailure &failure)
    {
        m_title->setVisible(failure.title.has_value());
        m_title->setText(failure.title.value_or(QString()));
        m_message->setText(failure.message);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(shape, RequestColor::errorBackground());
    }

private:
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
};

// Empty segments are dropped, so leading, trailing and doubled slashes make no difference: "/team
// a//x" ends as "/team%20a/x/request". An empty path or "/" gives just "/request".
std::optional<QString> requestsPageAddress(const QString &origin, const QString &workspacePath)
{
    QStringList segments;
    // Segments are encoded one at a time so that the slashes between them survive. A "?" or "#"
    // inside a segment becomes %3F or %23 and so can't start a query or a fragment.
    for (const QString &segment : workspacePath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    const QString address = origin + QLatin1Char('/') + segments.join(QLatin1Char('/'))
        + (segments.isEmpty() ? QString() : QStringLiteral("/")) + QStringLiteral("request");
    // Strict mode makes a malformed address invalid, where the default tolerant mode would try to
    // repair it.
    const QUrl url(address, QUrl::StrictMode);
    const QUrl site(origin);
    // Parsing the finished address and comparing scheme, host and port with the origin checks the
    // result rather than the input. User info is refused outright, even if the origin itself
    // carried some.
    if (!url.isValid() || url.scheme() != site.scheme() || url.host() != site.host()
        || url.port() != site.port() || !url.userInfo().isEmpty())
        return std::nullopt;
    return address;
}

// The state is kept by reference and must outlive the view, while the actions are moved in and
// owned. Any action may be left unset, as each one is tested before it is called.
CreateRequestView::CreateRequestView(RequestFormState &state, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("createRequestView"));
    setFixedWidth(480);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 8, 28, 40);
    // With no spacing from the layout, the gap widgets alone set the vertical distances, so their
    // heights can be read as exact pixels.
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);

    column->addWidget(gap(24, this));
    column->addWidget(makeRequestHeader(QStringLiteral("Create a Request"), this));
    column->addWidget(gap(10, this));
    auto *description = textLabel(
        QStringLiteral(
            "Request others to send you screen recordings or files, no account required."),
        RequestFont::body(), RequestColor::textPrimary(), this);
    description->setWordWrap(true);
    column->addWidget(description);

    column->addWidget(gap(24, this));
    auto *types = new QHBoxLayout;
    types->setSpacing(12);
    for (RequestType type : allRequestTypes()) {
        auto *button = new RequestTypeButton(type, this);
        // The click only records the type in the state. The tiles, the placeholder and the
        // destination hint follow when changed triggers refresh().
        connect(button, &QAbstractButton::clicked, this,
                [this, type] { m_state.selectType(type); });
        types->addWidget(button, 1);
        m_typeButtons.append(button);
    }
    column->addLayout(types);

    column->addWidget(gap(30, this));
    // The header hands back its detail label through the pointer. This one gets its text once and
    // needs no member, unlike the destination's label, whose wording depends on the request type.
    QLabel *nameDetail = nullptr;
    column->addWidget(makeRequestFieldHeader(QStringLiteral("Request Name"), &nameDetail, this));
    nameDetail->setText(QStringLiteral("Give your request a name to keep it organized"));
    column->addWidget(gap(14, this));
    m_nameBorder = new RequestControlBorder(this);
    m_nameBorder->setFixedHeight(44);
    auto *nameRow = new QHBoxLayout(m_nameBorder);
    nameRow->setContentsMargins(14, 0, 14, 0);
    m_name = new QLineEdit(m_nameBorder);
    m_name->setObjectName(QStringLiteral("requestNameField"));
    m_name->setFrame(false);
    m_name->setFont(RequestFont::body());
    m_name->setAccessibleName(QStringLiteral("Request Name"));
    QPalette pal = m_name->palette();
    // The field has no frame and a transparent base, so the surrounding border widget shows
    // through and the two look like one control.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, RequestColor::textPrimary());
    m_name->setPalette(pal);
    nameRow->addWidget(m_name);
    // textEdited is emitted for the user's edits but not for setText(), so refresh() can write the
    // name into the field without sending it back to the state.
    connect(m_name, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_state.setRequestName(text); });
    column->addWidget(m_nameBorder);

    m_nameError = new QWidget(this);
    auto *errorRow = new QHBoxLayout(m_nameError);
    errorRow->setContentsMargins(0, 6, 0, 0);
    errorRow->setSpacing(4);
    errorRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.circle.fill"), 13,
                                    RequestColor::error(), m_nameError));
    m_nameErrorText
        = textLabel(QString(), RequestFont::detail(), RequestColor::error(), m_nameError);
    m_nameErrorText->setObjectName(QStringLiteral("requestNameError"));
    errorRow->addWidget(m_nameErrorText, 1);
    column->addWidget(m_nameError);

    column->addWidget(gap(28, this));
    column->addWidget(
        makeRequestFieldHeader(QStringLiteral("Destination Folder"), &m_destinationDetail, this));
    column->addWidget(gap(14, this));
    m_destination = new RequestDestinationButton(this);
    connect(m_destination, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onChooseFolder)
            m_actions.onChooseFolder();
    });
    column->addWidget(m_destination);

    column->addWidget(gap(14, this));
    m_allRequests = new RequestButton(RequestButtonStyle::press, this);
    m_allRequests->setObjectName(QStringLiteral("requestViewAll"));
    m_allRequests->setText(QStringLiteral("View all requests \u2192"));
    m_allRequests->setTextColor(RequestColor::primary());
    m_allRequests->setLeading(true);
    m_allRequests->setMinimumHeight(24);
    m_allRequests->setAccessibleDescription(QStringLiteral("Open requests in your browser"));
    connect(m_allRequests, &QAbstractButton::clicked, this, [this] { openAllRequests(); });
    column->addWidget(m_allRequests, 0, Qt::AlignLeft);

    // The gap and the banner have a permanent place in the column and are shown or hidden
    // together. Hidden, they take no space, so nothing has to be inserted or removed when a
    // submission fails.
    m_bannerGap = gap(15, this);
    column->addWidget(m_bannerGap);
    m_banner = new RequestErrorBanner(this);
    column->addWidget(m_banner);
    m_createGap = gap(20, this);
    column->addWidget(m_createGap);
    m_create = new RequestButton(RequestButtonStyle::primary, this);
    m_create->setObjectName(QStringLiteral("requestCreateButton"));
    connect(m_create, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onCreateRequest)
            m_actions.onCreateRequest();
    });
    column->addWidget(m_create);

    // The close button floats in the top-right corner, over the column.
    m_close = new RequestButton(RequestButtonStyle::icon, this);
    m_close->setObjectName(QStringLiteral("requestCloseButton"));
    m_close->setSymbol(QStringLiteral("xmark"), 17);
    m_close->setFixedSize(28, 28);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setAccessibleName(QStringLiteral("Close"));
    // Placed by hand since it isn't in the layout: 480 - 12 - 28 = 440 puts its right edge 12
    // pixels from the view's edge. Raising it keeps it above the widgets created before it, which
    // would otherwise cover it and take its clicks.
    m_close->move(480 - 12 - 28, 12);
    m_close->raise();
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onClose)
            m_actions.onClose();
    });

    // Return presses the create button and Escape the close button, from anywhere on the screen.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (m_create->isEnabled())
                m_create->click();
        });
    }
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    // Escape clicks the close button instead of calling onClose, so keyboard and mouse take the
    // same path.
    connect(escape, &QShortcut::activated, m_close, &QAbstractButton::click);

    connect(&m_state, &RequestFormState::changed, this, &CreateRequestView::refresh);
    // Fills in the texts, visibility and enabled states that the constructor left open, since
    // changed hasn't been emitted for this view yet. All the widgets that refresh() uses must
    // exist by now.
    refresh();
}

// A failure falls under the default case, so after one the button offers the same action again.
QString CreateRequestView::createButtonTitle() const
{
    switch (m_state.submissionState.kind()) {
    case RequestSubmissionState::Case::submitting:
        return QStringLiteral("Creating Request\u2026");
    case RequestSubmissionState::Case::success:
        return QStringLiteral("Request link copied to clipboard");
    default:
        return QStringLiteral("Copy Request Link");
    }
}

// Does nothing, and leaves the window open, when there is no workspace path or no address can be
// built from it. Closing comes last, after the page has been handed to openSecure.
void CreateRequestView::openAllRequests()
{
    const auto path = m_actions.workspacePath ? m_actions.workspacePath() : std::nullopt;
    if (!path)
        return;
    const auto address = requestsPageAddress(siteOrigin(), *path);
    if (!address)
        return;
    if (m_actions.openSecure)
        m_actions.openSecure(*address);
    if (m_actions.onClose)
        m_actions.onClose();
}

// Sets everything from the state on each call, without tracking what changed, so it can run any
// number of times and in any state.
void CreateRequestView::refresh()
{
    const RequestSubmissionState &submission = m_state.submissionState;
    const bool busy = submission.isBusy();
    for (RequestTypeButton *button : m_typeButtons) {
        button->setSelected(button->type() == m_state.requestType);
        // While a submission is busy the type tiles, name field, destination row and create button
        // are all locked, so the request can't change under way. The close button and the link to
        // all requests aren't touched here and stay usable.
        button->setEnabled(!busy);
    }
    const bool recording = m_state.requestType == RequestType::recording;
    m_name->setPlaceholderText(recording ? QStringLiteral("e.g. Bug report, Client testimonial")
                                         : QStringLiteral("e.g. Brand assets, Event footage"));
    // Writing the text moves the cursor to the end and clears the undo history, so it is done only
    // when the state differs from the field. While the user types, the two normally match already
    // and the cursor stays put.
    if (m_name->text() != m_state.requestName)
        m_name->setText(m_state.requestName);
    m_name->setEnabled(!busy);
    // One optional error drives the red border, the row below the field and its text, so they
    // appear and disappear together.
    const auto nameError = m_state.requestNameError();
    m_nameBorder->setBorderColor(nameError ? RequestColor::error() : RequestColor::border());
    m_nameError->setVisible(nameError.has_value());
    m_nameErrorText->setText(nameError.value_or(QString()));
    m_destinationDetail->setText(recording
                                     ? QStringLiteral("The recordings will be saved to this folder")
                                     : QStringLiteral("The files will be saved to this folder"));
    m_destination->setDestination(m_state.destination);
    m_destination->setEnabled(!busy);
    const auto &failure = submission.failureValue();
    // The banner needs both the failure kind and a failure value placed as a banner; a failure
    // with another placement leaves it hidden. Testing the pointer-like value first also makes the
    // dereference below valid.
    const bool banner = submission.kind() == RequestSubmissionState::Case::failure && failure
        && failure->placement == RequestSubmissionFailure::Placement::banner;
    if (banner)
        m_banner->setFailure(*failure);
    m_banner->setVisible(banner);
    m_bannerGap->setVisible(banner);
    // With a banner there are 15 pixels above it and 15 below. Without one the upper gap is hidden
    // and this one alone separates the link from the create button by 20.
    m_createGap->setFixedHeight(banner ? 15 : 20);
    m_create->setText(createButtonTitle());
    m_create->setAccessibleName(createButtonTitle());
    m_create->setShowsSpinner(submission.kind() == RequestSubmissionState::Case::submitting);
    m_create->setSymbol(submission.kind() == RequestSubmissionState::Case::success
                            ? QStringLiteral("checkmark.circle.fill")
                            : QString(),
                        16);
    m_create->setEnabled(!busy);
    m_create->update();
}
