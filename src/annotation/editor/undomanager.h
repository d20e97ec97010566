#pragma once

// The canvas's undo history. Each entry is a closure that reverses one change; running it while
// undoing records its own reverse as a redo entry (and while redoing, as an undo entry), so an
// entry only has to register the inverse of what it does. A redo that registers nothing gets the
// step it redid back as its undo, so a step can be taken back and done again any number of
// times. Entries registered between beginUndoGrouping() and endUndoGrouping() form one step.

#include <QObject>

#include <functional>
#include <vector>

namespace qv::editor {

class UndoManager : public QObject
{
    Q_OBJECT

public:
    explicit UndoManager(QObject *parent = nullptr);

    void registerUndo(std::function<void()> inverse);
    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const { return m_level; }

    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    // Steps that undo() can take back, one per group.
    int undoCount() const { return int(m_undo.size()); }
    bool isUndoing() const { return m_state == State::undoing; }
    bool isRedoing() const { return m_state == State::redoing; }
    void undo();
    void redo();
    void removeAllActions();

Q_SIGNALS:
    void didUndo();
    void didRedo();
    void changed();

private:
    using Group = std::vector<std::function<void()>>;
    enum class State { idle, undoing, redoing };
    // A redo step, with the undo step whose running made it.
    struct RedoStep
    {
        Group redo;
        Group undone;
    };
    // Runs the entries newest first; returns what they registered.
    Group run(const Group &group, State state);

    std::vector<Group> m_undo;
    std::vector<RedoStep> m_redo;
    Group m_open;
    Group m_registered;
    int m_level = 0;
    State m_state = State::idle;
};

} // namespace qv::editor
