// The web client (libcurl) and the archive reader (libarchive), loaded the
// first time the updater needs them. Only an update check, download or
// install uses them, yet linked into the program they and the libraries
// they pull in (TLS, LDAP, SASL, SSH, RTMP, ACL...) were mapped and
// relocated at every start, before the window could open.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>

namespace zelk::updater {

// The functions of libcurl the updater calls, by their names without the
// "curl_" prefix.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_free) free;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// The functions of libarchive the updater calls, by their names without the
// "archive_" prefix.
struct ArchiveLibrary {
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
    decltype(&::archive_read_support_format_tar) read_support_format_tar;
    decltype(&::archive_read_open_memory) read_open_memory;
    decltype(&::archive_read_next_header) read_next_header;
    decltype(&::archive_read_data_block) read_data_block;
    decltype(&::archive_error_string) error_string;
    decltype(&::archive_entry_pathname) entry_pathname;
    decltype(&::archive_entry_hardlink) entry_hardlink;
    decltype(&::archive_entry_symlink) entry_symlink;
    decltype(&::archive_entry_filetype) entry_filetype;
    decltype(&::archive_entry_perm) entry_perm;
    decltype(&::archive_entry_size_is_set) entry_size_is_set;
    decltype(&::archive_entry_size) entry_size;
};

// The library, loaded on the first call (from any thread); null when it
// cannot be loaded or lacks one of the functions, and then on every later
// call too.
const CurlLibrary* curl_library();
const ArchiveLibrary* archive_library();

}  // namespace zelk::updater
