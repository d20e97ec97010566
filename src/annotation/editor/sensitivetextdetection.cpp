/*
 * Looks for sensitive text in two passes on a background queue and brings each result back to the
 * main queue, where it goes to the surface and the toolbar. Each load counts m_generation up and
 * copies the number into the shared atomic m_current: workers compare with the atomic to stop
 * early, and the main-queue handlers compare with m_generation before they store a result. The
 * handler of the first pass starts the second and hands it the same strip readings, so the image
 * is read once per load. Menu, badge and redaction all work from the findings list on the surface.
 */
#include "annotation/editor/sensitivetextdetection.h"

#include "annotation/editor/annotationtitlebar.h"
#include "annotation/editor/editorsurface.h"
#include "platform/dispatch/dispatchqueue.h"

#include <algorithm>

namespace qv::editor {

namespace {

// Static, so the returned reference stays valid on the worker threads; C++ also makes the one-time
// construction thread-safe.
const std::vector<RecognizeTextType> &firstPassTypes()
{
    static const std::vector<RecognizeTextType> types{
        RecognizeTextType::emailAddress, RecognizeTextType::password, RecognizeTextType::apiKey,
        RecognizeTextType::ipv4Address, RecognizeTextType::ipv6Address};
    return types;
}

const std::vector<RecognizeTextType> &cardPassTypes()
{
    static const std::vector<RecognizeTextType> types{RecognizeTextType::amexCardNumber,
                                                      RecognizeTextType::masterCardNumber};
    return types;
}

} // namespace

SensitiveTextDetection::SensitiveTextDetection(AnnotationTitlebarAccesoryVC *toolbar,
                                               EditorSurface *surface, QObject *parent)
    : QObject(parent)
    , m_toolbar(toolbar)
    , m_surface(surface)
    , m_current(std::make_shared<std::atomic<quint64>>(0))
{ }

// Zero matches no run, because the first load already carries the number 1.
SensitiveTextDetection::~SensitiveTextDetection()
{
    // A reader still at work stops at its next piece.
    m_current->store(0);
}

void SensitiveTextDetection::detectSensitiveText(const QImage &image)
{
    const quint64 generation = ++m_generation;
    // Storing the new number is what cancels the run before: a worker that captured 3 finds 4 here
    // at its next check.
    m_current->store(generation);
    // The findings of the picture before must not be counted or covered on this one.
    m_surface->redactionDisplayResults().clear();
    if (m_toolbar) {
        m_toolbar->redactionReadFailure.clear();
        m_toolbar->redactionInfoFoundCounter = 0;
        m_toolbar->redactionInfoCounter = 0;
        updateMenu();
        m_toolbar->updateRedactionBadge();
    }
    // A null image still ends the earlier run and leaves the counters at zero, but no pass starts
    // and passFinished is not called.
    if (image.isNull())
        return;
    // The worker shares ownership of the atomic and can go on comparing after this object is gone.
    // The QPointer merely travels through the worker and is tested on the main queue.
    auto current = m_current;
    QPointer<SensitiveTextDetection> self(this);
    DispatchQueue::global(QualityOfService::UserInteractive)
        .async([self, current, generation, image] {
            const auto cancelled = [current, generation] { return current->load() != generation; };
            QString failure;
            // Shared and const, so the readings can go to the main queue and on to the card pass
            // without being copied.
            auto readings = std::make_shared<const std::vector<StripReading>>(
                readStrips(image, cancelled, &failure));
            if (cancelled())
                return;
            RecognizeTextImage recogniser(firstPassTypes());
            auto found = recogniser.findings(*readings);
            DispatchQueue::main().async(
                [self, generation, found = std::move(found), readings, failure] {
                    if (self)
                        self->showFirstPass(generation, found, readings, failure);
                });
        });
}

void SensitiveTextDetection::showFirstPass(
    quint64 generation, std::vector<RedactionFinding> found,
    std::shared_ptr<const std::vector<StripReading>> readings, const QString &failure)
{
    // A new load may have begun while this result waited in the main queue, after the worker's
    // last check.
    if (generation != m_generation)
        return;
    m_surface->redactionDisplayResults() = std::move(found);
    if (m_toolbar) {
        m_toolbar->redactionReadFailure = failure;
        m_toolbar->redactionInfoFoundCounter = int(m_surface->redactionDisplayResults().size());
        m_toolbar->setRedactButtonEnabled(m_toolbar->redactionInfoFoundCounter != 0);
        updateMenu();
        countRedactionMatches(m_toolbar->chosenRedactionTypes());
    }
    // If the callback loads another picture, the card pass queued below still carries the old
    // number and drops out at its first check.
    if (passFinished)
        passFinished(1);
    // The card numbers come from the text already read.
    auto current = m_current;
    QPointer<SensitiveTextDetection> self(this);
    DispatchQueue::global(QualityOfService::UserInteractive)
        .async([self, current, generation, readings] {
            if (current->load() != generation)
                return;
            RecognizeTextImage recogniser(cardPassTypes());
            recogniser.requestRevision = 1;
            auto cards = recogniser.findings(*readings);
            DispatchQueue::main().async([self, generation, cards = std::move(cards)] {
                if (self)
                    self->showCardPass(generation, cards);
            });
        });
}

void SensitiveTextDetection::showCardPass(quint64 generation, std::vector<RedactionFinding> found)
{
    if (generation != m_generation)
        return;
    // The cards are appended, not assigned, because the findings of the first pass must stay. This
    // relies on showFirstPass having filled the list for the same generation.
    auto &stored = m_surface->redactionDisplayResults();
    stored.insert(stored.end(), found.begin(), found.end());
    if (m_toolbar) {
        updateMenu();
        countRedactionMatches(m_toolbar->chosenRedactionTypes());
        m_toolbar->redactionInfoFoundCounter = int(stored.size());
        m_toolbar->setRedactButtonEnabled(m_toolbar->redactionInfoFoundCounter != 0);
    }
    if (passFinished)
        passFinished(2);
}

void SensitiveTextDetection::countRedactionMatches(const QStringList &types)
{
    if (!m_toolbar)
        return;
    const auto matching
        = redactionResults(m_surface->redactionDisplayResults(), recognizeTextTypes(types));
    // With 5 findings of which 2 are of the given kinds, this counter becomes 2 while
    // redactionInfoFoundCounter stays 5.
    m_toolbar->redactionInfoCounter = int(matching.size());
    m_toolbar->updateRedactionBadge();
}

void SensitiveTextDetection::redactSensitiveText(const QStringList &types)
{
    const auto &stored = m_surface->redactionDisplayResults();
    const auto chosen = redactionResults(stored, recognizeTextTypes(types));
    int covered = 0;
    // An empty choice is still passed on when there are findings, so that boxes of an earlier
    // Redact can go; without findings the surface is not called.
    if (!stored.empty())
        covered = m_surface->replaceRedactionBoxes(chosen);
    if (m_toolbar) {
        // Only findings now under a box are done: one the picture does not hold stays counted.
        m_toolbar->redactionInfoCounter = std::max(0, int(chosen.size()) - covered);
        m_toolbar->updateRedactionBadge();
    }
}

// Needs a toolbar: the callers test m_toolbar, this method does not. Call it after the findings
// list changes, since the counts per title are taken from that list.
void SensitiveTextDetection::updateMenu()
{
    m_toolbar->redactionDisplayResults
        = redactionCountsByTitle(m_surface->redactionDisplayResults());
    m_toolbar->setupRedactionMenu();
}

} // namespace qv::editor
