#pragma once

// The editor window's part in redacting sensitive text: each picture loaded is read in the
// background, the findings go to the canvas host and their numbers per kind to the toolbar's
// redaction menu and badge, and the Redact command covers the findings of the chosen kinds. A
// picture whose text could not be read is not taken for one without findings: the menu says so.
//
// Every load starts a new generation. A run that is still reading an earlier picture stops at
// its next piece of work, and whatever it has found is dropped: findings only ever belong to the
// picture on the canvas.

#include "annotation/editor/recognizetext.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class AnnotationTitlebarAccesoryVC;
class EditorSurface;

namespace qv::editor {

class SensitiveTextDetection : public QObject
{
    Q_OBJECT

public:
    SensitiveTextDetection(AnnotationTitlebarAccesoryVC *toolbar, EditorSurface *surface,
                           QObject *parent = nullptr);
    ~SensitiveTextDetection() override;

    // Forgets the findings of the picture before and starts reading this one: first the
    // addresses, passwords and keys, then the card numbers.
    void detectSensitiveText(const QImage &image);
    // The badge shows how many findings are of these kinds (raw values).
    void countRedactionMatches(const QStringList &types);
    // Covers the findings of these kinds with redaction boxes (the boxes of an earlier Redact
    // go); the badge then counts the findings no box could cover (none, for a sound reading).
    void redactSensitiveText(const QStringList &types);

    quint64 loadGeneration() const { return m_generation; }
    // Told on the main thread when a pass's findings are in place: 1 for the first pass, 2 for
    // the card pass.
    std::function<void(int pass)> passFinished;

private:
    void showFirstPass(quint64 generation, std::vector<RedactionFinding> found,
                       std::shared_ptr<const std::vector<StripReading>> readings,
                       const QString &failure);
    void showCardPass(quint64 generation, std::vector<RedactionFinding> found);
    void updateMenu();

    QPointer<AnnotationTitlebarAccesoryVC> m_toolbar;
    EditorSurface *m_surface;
    quint64 m_generation = 0;
    // The generation being read; the readers stop when it moves on.
    std::shared_ptr<std::atomic<quint64>> m_current;
};

} // namespace qv::editor
