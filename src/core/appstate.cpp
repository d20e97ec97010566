/*
 * Keeps the set of states the application is in and derives the status item's image from the one
 * with the highest priority. AppStateManager passes each change to AggregateAppState, which holds
 * one component per dynamic type, sorted by priority, and then tells the observers. The component
 * list is touched only in blocks on the aggregate's serial queue, where changes are queued and
 * reads wait for their result; the manager's mutex guards the observers and the streaming probe. A
 * finished upload is taken out again by a delayed check, and QVCoreManager answers its questions
 * from the same list.
 */
#include "core/appstate.h"

#include "platform/dispatch/dispatchqueue.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {
// Components are told apart by their dynamic type: one of each kind is kept.
bool sameKind(const AppStateComponent &a, const AppStateComponent &b)
{
    return typeid(a) == typeid(b);
}

const QString kPlovixel = QStringLiteral("statusitem-plovixel");

// The shortest decimal form that reads back as the same double, with at least one digit after
// the point: 50 is "50.0", 33.25 is "33.25".
QString shortestDecimal(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // An exponent form already reads as a floating-point number and stays as it is: 100000 gives
    // "1e+05". Infinity and NaN get no suffix either.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.'))
        && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}
} // namespace

// ---- Components -------------------------------------------------------------------------------

bool AppStateComponent::isEqual(const AppStateComponent &other) const
{
    return typeid(*this) == typeid(other);
}

QString LoggedInState::image() const
{
    return kPlovixel;
}

QString LoggedInState::description() const
{
    return QStringLiteral("LoggedIn");
}

QString ConnectedState::image() const
{
    return kPlovixel;
}

QString ConnectedState::description() const
{
    return QStringLiteral("Connected");
}

QString RecordingState::image() const
{
    return QStringLiteral("statusitem-recording");
}

QString RecordingState::description() const
{
    return QStringLiteral("Recording");
}

UploadingState::UploadingState(double progress)
    : m_progress(progress)
{ }

UploadingState::UploadingState(UploadStatus status)
    : m_status(status)
{ }

UploadingState::UploadingState(double progress, UploadStatus status)
    : m_status(status)
    , m_progress(progress)
{ }

// Maps progress to a frame from 1 to 60, or 0 for no frame. 0 gives 1; 50 / 1.6 = 31.25 is cut to
// 31 and gives 32; 95 gives 59 and so 60, as does anything above. Cutting goes towards zero, so -1
// still gives 1 and only -1.6 or less gives 0.
int UploadingState::frameForProgress(double progress)
{
    if (!std::isfinite(progress))
        return 0;
    const double n = std::trunc(progress / 1.6);
    if (n < 0)
        return 0;
    // The limit is tested on the double, as converting a huge value to int would be undefined.
    return n < 59 ? static_cast<int>(n) + 1 : 60;
}

QString UploadingState::image() const
{
    // Done wins over whatever progress is stored.
    if (m_status == UploadStatus::Done)
        return QStringLiteral("statusitem-upload-done");
    const int frame = frameForProgress(m_progress);
    if (frame < 1)
        return kPlovixel;
    return QStringLiteral("statusitem-upload-progress-") + QString::number(frame);
}

QString UploadingState::description() const
{
    if (m_status == UploadStatus::Done)
        return QStringLiteral("UploadDone");
    return QStringLiteral("Uploading (") + shortestDecimal(m_progress) + QStringLiteral(")");
}

bool UploadingState::isEqual(const AppStateComponent &other) const
{
    const auto *o = dynamic_cast<const UploadingState *>(&other);
    // The type test makes the comparison work the same both ways, as the cast alone would accept a
    // derived class. Progress is compared exactly, so a component with NaN is not equal even to
    // itself.
    return o && typeid(*o) == typeid(*this) && o->m_status == m_status
        && o->m_progress == m_progress;
}

// ---- AggregateAppState ------------------------------------------------------------------------

AggregateAppState::AggregateAppState()
    : m_accessQueue(
        qv::DispatchQueue::serial(QStringLiteral("com.quorvella.AggregateAppState.accessQueue")))
{ }

AggregateAppState::~AggregateAppState()
{
    // Queued changes hold a bare pointer to this object; the empty block waits until those ahead
    // of it have run.
    m_accessQueue->sync([] {});
}

void AggregateAppState::add(const AppStateComponentPtr &component)
{
    if (!component)
        return;
    // The block holds its own reference to the component, so the caller may drop its pointer at
    // once.
    m_accessQueue->asyncBarrier([this, component] {
        const auto same
            = std::find_if(m_components.begin(), m_components.end(),
                           [&](const AppStateComponentPtr &c) { return sameKind(*c, *component); });
        // Replacing in place lets a component keep its position among others of equal priority,
        // since the sort is stable; a new kind goes behind its equals.
        if (same != m_components.end())
            *same = component;
        else
            m_components.push_back(component);
        std::stable_sort(m_components.begin(), m_components.end(),
                         [](const AppStateComponentPtr &a, const AppStateComponentPtr &b) {
                             return a->priority() > b->priority();
                         });
    });
}

void AggregateAppState::remove(const AppStateComponentPtr &component)
{
    if (!component)
        return;
    m_accessQueue->asyncBarrier([this, component] {
        // Matches by type, not by instance or value, so a newly made component of the same class
        // is enough to remove the stored one.
        std::erase_if(m_components,
                      [&](const AppStateComponentPtr &c) { return sameKind(*c, *component); });
    });
}

AppStateComponentPtr AggregateAppState::currentComponent() const
{
    AppStateComponentPtr current;
    // The pointer is copied inside the block, so the component outlives a removal that follows.
    m_accessQueue->sync([&] {
        if (!m_components.empty())
            current = m_components.front();
    });
    return current;
}

std::shared_ptr<const UploadingState> AggregateAppState::firstUploadingComponent() const
{
    std::shared_ptr<const UploadingState> found;
    m_accessQueue->sync([&] {
        for (const auto &c : m_components) {
            if (auto uploading = std::dynamic_pointer_cast<const UploadingState>(c)) {
                found = uploading;
                break;
            }
        }
    });
    return found;
}

bool AggregateAppState::anyComponent(
    const std::function<bool(const AppStateComponent &)> &predicate) const
{
    bool any = false;
    m_accessQueue->sync([&] {
        // The predicate runs on the access queue, so it should be short and not call back into
        // this object.
        any = std::any_of(m_components.begin(), m_components.end(),
                          [&](const AppStateComponentPtr &c) { return predicate(*c); });
    });
    return any;
}

std::vector<AppStateComponentPtr> AggregateAppState::components() const
{
    std::vector<AppStateComponentPtr> copy;
    m_accessQueue->sync([&] { copy = m_components; });
    return copy;
}

QString AggregateAppState::description() const
{
    QString text;
    m_accessQueue->sync([&] {
        QStringList names;
        for (const auto &c : m_components)
            names.append(c->description());
        // Names and count come from one block and so agree; with only the connected state the text
        // is "Current States: [Connected] :: 1".
        text = QStringLiteral("Current States: [") + names.join(QStringLiteral(", "))
            + QStringLiteral("] :: ") + QString::number(m_components.size());
    });
    return text;
}

// ---- AppStateManager --------------------------------------------------------------------------

AppStateManager &AppStateManager::shared()
{
    // Never deleted, so the delayed upload check, which holds a bare pointer to the manager,
    // cannot outlive it.
    static auto *manager = new AppStateManager;
    return *manager;
}

AppStateManager::AppStateManager() = default;

// The change is handed to the queue before observers are told, so one that asks for the current
// state gets a read queued behind it. Observers run on the caller's thread, and they are told of a
// removal even if no such component was stored.
void AppStateManager::updateComponent(const AppStateComponentPtr &component, bool present)
{
    if (!component)
        return;
    if (present) {
        m_currentState.add(component);
        const auto uploading = std::dynamic_pointer_cast<const UploadingState>(component);
        if (uploading && uploading->status() == UploadStatus::Done) {
            qv::DispatchQueue::global(qv::QualityOfService::Default).asyncAfter(2.0, [this] {
                finishedUploadCheck();
            });
        }
    } else {
        m_currentState.remove(component);
    }
    notify(component, present);
}

void AppStateManager::updateComponent(const AppStateComponentPtr &component)
{
    StreamingRecordingProbe probe;
    {
        std::lock_guard lock(m_mutex);
        probe = m_streamingProbe;
    }
    // The probe is called on a copy, outside the lock, so it may use the manager itself. When it
    // answers true the update is dropped, not kept for later; the form with the flag does not ask
    // it.
    if (probe && probe())
        return;
    updateComponent(component, true);
}

void AppStateManager::finishedUploadCheck()
{
    // Looks at the upload stored now, not the one that scheduled the check: if a new upload has
    // replaced the finished one meanwhile, its status is no longer Done and it stays.
    const auto uploading = m_currentState.firstUploadingComponent();
    if (!uploading || uploading->status() != UploadStatus::Done)
        return;
    m_currentState.remove(uploading);
    notify(uploading, false);
}

void AppStateManager::notify(const AppStateComponentPtr &component, bool wasAdded)
{
    std::vector<AppStateObserverPtr> observers;
    {
        std::lock_guard lock(m_mutex);
        // Works on a copy, so observers can add or remove observers during the call. One removed
        // meanwhile may still get this notification.
        observers = m_observers;
    }
    for (const auto &observer : observers)
        observer->stateDidChange(component, wasAdded);
}

void AppStateManager::addObserver(const AppStateObserverPtr &observer)
{
    if (!observer)
        return;
    std::lock_guard lock(m_mutex);
    // Duplicates are not filtered: an observer added twice is called twice, and one
    // removeObserver() call takes out both entries.
    m_observers.push_back(observer);
}

void AppStateManager::removeObserver(const AppStateObserverPtr &observer)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_observers, observer);
}

QString AppStateManager::statusItemImage() const
{
    const auto current = m_currentState.currentComponent();
    // With no component at all, the image is the same as for the logged-in and connected states.
    return current ? current->image() : kPlovixel;
}

void AppStateManager::setStreamingRecordingProbe(StreamingRecordingProbe probe)
{
    std::lock_guard lock(m_mutex);
    m_streamingProbe = std::move(probe);
}

// ---- QVCoreManager ----------------------------------------------------------------------------

QVCoreManager &QVCoreManager::shared()
{
    static auto *manager = new QVCoreManager(AppStateManager::shared());
    return *manager;
}

QVCoreManager::QVCoreManager(AppStateManager &stateManager)
    : m_stateManager(stateManager)
{
    // Uses the form with the flag, so a streaming probe cannot suppress the initial connected
    // state.
    m_stateManager.updateComponent(std::make_shared<ConnectedState>(), true);
}

bool QVCoreManager::isLoggedIn() const
{
    // Nothing is cached here: the answer follows the components added to and removed from the
    // state manager.
    return m_stateManager.currentState().hasComponentOfClass<LoggedInState>();
}

bool QVCoreManager::isConnected() const
{
    return m_stateManager.currentState().hasComponentOfClass<ConnectedState>();
}
