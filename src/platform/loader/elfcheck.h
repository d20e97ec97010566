#pragma once

// A look at a shared object before the dynamic loader maps it. The loader trusts the file: it
// maps each loadable segment at the length the header gives, so a file cut short (a copy that
// stopped half-way, a full disk) is mapped past its end, and the first touch of the missing part
// kills the process with SIGBUS. This reads only the headers, with every offset and size checked
// against the file, and runs nothing of it.

#include <QByteArray>
#include <QString>

namespace qv::loader {

struct ElfCheck
{
    // Empty when the file is a whole shared object of this machine's kind: its header, its
    // program headers, every loadable segment, its section table and every section with
    // contents lie inside the file. Otherwise why not.
    QString problem;
    // The contents of the section asked for (empty when the file has none).
    QByteArray section;
};

// Checks the file at `path`; reads the section named `section` too when it is given.
ElfCheck checkSharedObject(const QString &path, const char *section = nullptr);

} // namespace qv::loader
