/*
 * Opens one system library with dlopen, looks its functions up by name, and turns whatever went
 * wrong into a single error text that is kept and reported.
 */
#include "platform/loader/lazylibrary.h"

#include "platform/loader/loadreport.h"

#include <dlfcn.h>

namespace qv {

LazyLibrary::LazyLibrary(const runtime::Library &library, const char *unavailable)
    : m_library(library)
    , m_unavailable(unavailable)
{ }

bool LazyLibrary::open()
{
    // RTLD_LOCAL: the library's names serve only the lookups below.
    m_handle = ::dlopen(m_library.soname, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char *why = ::dlerror();
        m_error = QStringLiteral("%1 cannot be loaded (%2)")
                      .arg(QString::fromLatin1(m_library.soname),
                           QString::fromLocal8Bit(why ? why : "unknown error"));
    }
    return m_handle != nullptr;
}

void *LazyLibrary::address(const char *name) const
{
    void *found = m_handle ? ::dlsym(m_handle, name) : nullptr;
    const char *none = nullptr;
    // Succeeds only while m_missing is still null, so the first missing name is kept when several
    // lookups fail.
    if (!found)
        m_missing.compare_exchange_strong(none, name);
    return found;
}

void LazyLibrary::reportFailure()
{
    // A dlopen error is already set and wins; otherwise the library opened but `resolve` refused
    // it, with or without a missing name.
    if (m_error.isEmpty()) {
        const char *missing = m_missing.load();
        m_error = missing
            ? QStringLiteral("%1 has no %2")
                  .arg(QString::fromLatin1(m_library.soname), QString::fromLatin1(missing))
            : QStringLiteral("%1 could not be started").arg(QString::fromLatin1(m_library.soname));
    }
    loader::reportUnavailable(QString::fromUtf8(m_unavailable), m_error);
}

} // namespace qv
