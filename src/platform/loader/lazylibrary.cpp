#include "platform/loader/lazylibrary.h"

#include "platform/loader/loadreport.h"

#include <dlfcn.h>

namespace qv {

LazyLibrary::LazyLibrary(const char *soname)
    : m_soname(soname)
{ }

bool LazyLibrary::open()
{
    // RTLD_LOCAL: the library's names serve only the lookups below.
    m_handle = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char *why = ::dlerror();
        m_error = QString::fromLocal8Bit(why ? why : "unknown error");
    }
    return m_handle != nullptr;
}

void *LazyLibrary::address(const char *name) const
{
    void *found = m_handle ? ::dlsym(m_handle, name) : nullptr;
    return found;
}

void LazyLibrary::reportFailure()
{
    if (m_error.isEmpty())
        m_error = QStringLiteral("%1 lacks a function this program needs")
                      .arg(QString::fromLatin1(m_soname));
    loader::reportUnavailable(QStringLiteral("Cannot load ") + QString::fromLatin1(m_soname),
                              m_error);
}

} // namespace qv
