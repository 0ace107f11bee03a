/*
 * Opens libcurl and libarchive at run time and fills a table of function pointers for each. A
 * Loader opens the file and looks up one name per slot, remembering whether anything was missing.
 * The load functions hand out a full table or none, and the two public functions keep that result
 * for the life of the process. Users can therefore call through a non-null table without testing
 * single pointers.
 */
#include "updater/late_libraries.hpp"

#include <dlfcn.h>

#include <optional>

namespace zelk::updater {

// The file names are those of the libraries' binary interfaces, which the
// headers compiled against must match.
static_assert(LIBCURL_VERSION_MAJOR == 7 || LIBCURL_VERSION_MAJOR == 8, "libcurl's interface is libcurl.so.4");
// The number holds the major version times 1,000,000, so 3006002 (3.6.2) passes and 4000000 does
// not.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000,
              "libarchive's interface is libarchive.so.13");

namespace {

constexpr const char* kCurlFile = "libcurl.so.4";
constexpr const char* kArchiveFile = "libarchive.so.13";

// Opens `file` for good (a loaded library is never closed: its threads and
// callbacks may outlive any one use) and fills `slot` with `name`; false
// when either is missing.
class Loader {
public:
    // RTLD_NOW resolves the library's own symbols at once, so a broken dependency shows up here as
    // a failed load instead of in the middle of a transfer. RTLD_LOCAL keeps its names from
    // serving other libraries loaded later.
    explicit Loader(const char* file) : handle_(::dlopen(file, RTLD_NOW | RTLD_LOCAL)) {}
    template <class F>
    void get(F& slot, const char* name) {
        // Without a handle the lookup is skipped, since dlsym treats a null handle specially on
        // some platforms and could find the name elsewhere.
        void* symbol = handle_ ? ::dlsym(handle_, name) : nullptr;
        slot = reinterpret_cast<F>(symbol);
        // One miss sticks: if 13 of 14 names are found, complete() is false whatever the order of
        // the lookups.
        complete_ = complete_ && symbol != nullptr;
    }
    bool complete() const { return handle_ && complete_; }

private:
    void* handle_;
    bool complete_ = true;
};

// A slot takes its type from the header but its function from the string, so the compiler cannot
// notice a wrong name here. A function added to the struct needs its own line, or its pointer
// stays null while the table counts as complete.
std::optional<CurlLibrary> load_curl() {
    Loader l(kCurlFile);
    CurlLibrary c{};
    l.get(c.global_init, "curl_global_init");
    l.get(c.url, "curl_url");
    l.get(c.url_cleanup, "curl_url_cleanup");
    l.get(c.url_set, "curl_url_set");
    l.get(c.url_get, "curl_url_get");
    l.get(c.free, "curl_free");
    l.get(c.easy_init, "curl_easy_init");
    l.get(c.easy_cleanup, "curl_easy_cleanup");
    l.get(c.easy_setopt, "curl_easy_setopt");
    l.get(c.easy_getinfo, "curl_easy_getinfo");
    l.get(c.easy_perform, "curl_easy_perform");
    l.get(c.easy_strerror, "curl_easy_strerror");
    l.get(c.slist_append, "curl_slist_append");
    l.get(c.slist_free_all, "curl_slist_free_all");
    if (!l.complete()) return std::nullopt;
    return c;
}

std::optional<ArchiveLibrary> load_archive() {
    Loader l(kArchiveFile);
    ArchiveLibrary a{};
    l.get(a.read_new, "archive_read_new");
    l.get(a.read_free, "archive_read_free");
    l.get(a.read_support_filter_gzip, "archive_read_support_filter_gzip");
    l.get(a.read_support_format_tar, "archive_read_support_format_tar");
    l.get(a.read_open_memory, "archive_read_open_memory");
    l.get(a.read_next_header, "archive_read_next_header");
    l.get(a.read_data_block, "archive_read_data_block");
    l.get(a.error_string, "archive_error_string");
    l.get(a.entry_pathname, "archive_entry_pathname");
    l.get(a.entry_hardlink, "archive_entry_hardlink");
    l.get(a.entry_symlink, "archive_entry_symlink");
    l.get(a.entry_filetype, "archive_entry_filetype");
    l.get(a.entry_perm, "archive_entry_perm");
    l.get(a.entry_size_is_set, "archive_entry_size_is_set");
    l.get(a.entry_size, "archive_entry_size");
    if (!l.complete()) return std::nullopt;
    return a;
}

}  // namespace

const CurlLibrary* curl_library() {
    // The language runs this initialiser once, with other threads waiting. The table lives in the
    // static, so the returned pointer stays valid.
    static const std::optional<CurlLibrary> lib = load_curl();
    return lib ? &*lib : nullptr;
}

const ArchiveLibrary* archive_library() {
    static const std::optional<ArchiveLibrary> lib = load_archive();
    return lib ? &*lib : nullptr;
}

}  // namespace zelk::updater
