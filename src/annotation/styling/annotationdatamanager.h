#pragma once

// The one styling store of the program: the file "Annotation.sqlite" in the program's data
// folder and the main-thread context every styling model works on. It seeds the built-in rows at
// each start. A damaged file is moved aside (logged), and a fresh one takes every row it still
// gives and is seeded, so the editor always finds its lists.

#include <QString>

#include <memory>

namespace qv {
class SqliteStore;
}
class StylingContext;

class AnnotationDataManager
{
public:
    // The program's instance, made on first use (on the main thread) and kept until the end.
    static AnnotationDataManager &shared();
    static bool hasShared();
    // "<data>/com.quorvella.Quorvella/Annotation.sqlite".
    static QString defaultStorePath();

    // A manager over the given file, loaded at once (tests, tools).
    explicit AnnotationDataManager(const QString &filePath);
    ~AnnotationDataManager();
    AnnotationDataManager(const AnnotationDataManager &) = delete;
    AnnotationDataManager &operator=(const AnnotationDataManager &) = delete;

    StylingContext &context() { return *m_context; }
    qv::SqliteStore &store() { return *m_store; }
    bool isLoaded() const;

    // Brings the store to the built-in images, colours and aspect ratios.
    void populateBackgroundImages();
    // Deletes every solid colour, background image and aspect ratio in the file (presets,
    // layouts and alignments stay).
    void clearAllData();

private:
    std::unique_ptr<qv::SqliteStore> m_store;
    std::unique_ptr<StylingContext> m_context;
};
