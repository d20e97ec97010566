#pragma once

// A system library opened the first time a feature needs it, not when the program starts.
// Linking a library makes the dynamic loader map, relocate and initialise it (and everything it
// links) at start-up, so a library only an occasional feature uses (uploads of large bodies,
// unpacking an update) would cost every idle program its resident pages. The functions are looked
// up by name; the library stays loaded for the rest of the process once opened.
//
// The libraries are those of runtimelibraries.h, the one list of what the program opens by name,
// made when the build is configured from the libraries it is built against; the package depends
// on the same list. A library that cannot be opened, or lacks a function, turns its feature off:
// the failure is reported once (loadreport.h) and error() names the library for the caller's
// message.
//
// Each is made on the heap and never destroyed (`static auto &lib = *new LazyFunctions<...>(...)`):
// a worker of the dispatch pool may outlive main() and still call the library while the
// program's statics are torn down.

#include "platform/loader/runtimelibraries.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <string_view>

namespace qv {

namespace runtime {

// The major version a library's soname ends in ("libheif.so.1.15": 1; -1 when it has none):
// where the headers give the version the code was compiled against, the code checks that the
// list names the same library (a static_assert beside its use).
constexpr int sonameMajor(const Library &library)
{
    const std::string_view soname(library.soname);
    const size_t at = soname.find(".so.");
    if (at == std::string_view::npos)
        return -1;
    int major = -1;
    for (size_t i = at + 4; i < soname.size() && soname[i] >= '0' && soname[i] <= '9'; ++i)
        major = (major < 0 ? 0 : major * 10) + (soname[i] - '0');
    return major;
}

} // namespace runtime

class LazyLibrary
{
public:
    // `library`: one of runtimelibraries.h's. `unavailable`: what is off without it, as a reader
    // of the log takes it ("Uploads are unavailable").
    LazyLibrary(const runtime::Library &library, const char *unavailable);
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

    // Sets `into` to the function `name` (see function()); false when there is none, and the
    // name goes into error().
    template<typename Function>
    bool bind(Function &into, const char *name) const
    {
        into = function<Function>(name);
        return into != nullptr;
    }

    // Why the load failed, naming the library ("" before a load and when it succeeded).
    QString error() const { return m_error; }

    const char *soname() const { return m_library.soname; }

private:
    bool open();
    void *address(const char *name) const;
    void reportFailure();

    runtime::Library m_library;
    const char *m_unavailable;
    void *m_handle = nullptr;
    bool m_loaded = false;
    QString m_error;
    // The first function looked up and not found.
    mutable std::atomic<const char *> m_missing{nullptr};
    std::once_flag m_once;
};

// A library's functions kept in a table (a struct of function pointers), bound by `bind` when
// the library is first opened:
//     LazyFunctions<Curl> curl(runtime::curl, "Uploads are unavailable",
//                              [](const LazyLibrary &lib, Curl &f) {
//                                  return lib.bind(f.easyInit, "curl_easy_init") && ...;
//                              });
//     if (const Curl *f = curl.load()) f->easyInit();
template<typename Table>
class LazyFunctions
{
public:
    using Bind = bool (*)(const LazyLibrary &, Table &);

    LazyFunctions(const runtime::Library &library, const char *unavailable, Bind bind)
        : m_library(library, unavailable)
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
