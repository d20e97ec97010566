#pragma once

// A system library opened the first time a feature needs it, not when the program starts.
// Linking a library makes the dynamic loader map, relocate and initialise it (and everything it
// links) at start-up, so a library only an occasional feature uses (uploads of large bodies,
// unpacking an update) would cost every idle program its resident pages. The functions are looked
// up by name; the library stays loaded for the rest of the process once opened.

#include <QString>

#include <mutex>

namespace qv {

class LazyLibrary
{
public:
    // `soname`: the name the loader searches for, e.g. "libcurl.so.4".
    explicit LazyLibrary(const char *soname);
    LazyLibrary(const LazyLibrary &) = delete;
    LazyLibrary &operator=(const LazyLibrary &) = delete;

    // Opens the library on first call (from any thread; later calls wait for the first); false
    // when it cannot be loaded or `resolve` said a function is missing. `resolve` runs once,
    // after the library is open, to look up the functions the caller keeps.
    template<typename Resolve>
    bool load(Resolve resolve)
    {
        std::call_once(m_once, [&] {
            if (open())
                m_loaded = resolve(*this);
            if (!m_loaded)
                reportFailure();
        });
        return m_loaded;
    }

    // The function `name` of the open library as `Function` (a pointer to function type); null
    // when it has none. Only while load's `resolve` runs or after load succeeded.
    template<typename Function>
    Function function(const char *name) const
    {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
        return reinterpret_cast<Function>(address(name));
    }

    // Sets `into` to the function `name` (see function()); false when there is none.
    template<typename Function>
    bool bind(Function &into, const char *name) const
    {
        into = function<Function>(name);
        return into != nullptr;
    }

    // Why the last load failed ("" when it did not).
    QString error() const { return m_error; }

private:
    bool open();
    void *address(const char *name) const;
    void reportFailure();

    const char *m_soname;
    void *m_handle = nullptr;
    bool m_loaded = false;
    QString m_error;
    std::once_flag m_once;
};

// A library's functions kept in a table (a struct of function pointers), bound by `bind` when
// the library is first opened:
//     LazyFunctions<Curl> curl("libcurl.so.4", [](const LazyLibrary &lib, Curl &f) {
//         return lib.bind(f.easyInit, "curl_easy_init") && ...;
//     });
//     if (const Curl *f = curl.load()) f->easyInit();
template<typename Table>
class LazyFunctions
{
public:
    using Bind = bool (*)(const LazyLibrary &, Table &);

    LazyFunctions(const char *soname, Bind bind)
        : m_library(soname)
        , m_bind(bind)
    { }

    // The table, the library opened on the first call; null when it cannot be loaded.
    const Table *load()
    {
        return m_library.load([this](const LazyLibrary &lib) { return m_bind(lib, m_table); })
            ? &m_table
            : nullptr;
    }

    // The table, for code reached only after load() succeeded.
    const Table &table() const { return m_table; }

    QString error() const { return m_library.error(); }

private:
    LazyLibrary m_library;
    Bind m_bind;
    Table m_table;
};

} // namespace qv
