/*
 * Fetches one URL into memory over https, following redirects by hand so that each target is
 * checked before it is asked. https_get makes a fresh libcurl handle for each hop, and libcurl
 * hands the arriving bytes to on_data, which fills the Transfer they share and enforces the size
 * cap. parse_url takes addresses apart, redirect targets included. Both entry points go through
 * curl_ready first, which loads and sets up libcurl once.
 */
#include "updater/https_fetch.hpp"

#include "updater/late_libraries.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace zelk::updater {

namespace {

// The loop in https_get counts from 0 to 5, so at most six requests are made; a redirect in the
// sixth answer ends in failure.
constexpr int kMaxRedirects = 5;

// The web client, loaded and set up once; null when either failed.
const CurlLibrary* curl_ready() {
    // The static makes concurrent first callers wait for a single setup. A failure is kept as
    // well, so later calls do not try again.
    static const CurlLibrary* const ready = [] {
        const CurlLibrary* lib = curl_library();
        return lib && lib->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? lib : nullptr;
    }();
    return ready;
}

struct UrlHandle {
    const CurlLibrary& lib;
    CURLU* h = lib.url();
    ~UrlHandle() { lib.url_cleanup(h); }
    // None when the URL lacks the part. libcurl allocates the text, so it is copied and then
    // released with libcurl's own free.
    std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
        char* out = nullptr;
        if (lib.url_get(h, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
        std::string s(out);
        lib.free(out);
        return s;
    }
};

struct Transfer {
    const CurlLibrary* lib = nullptr;
    const FetchRequest* request = nullptr;
    CURL* curl = nullptr;
    std::vector<std::uint8_t> body;
    bool over_cap = false;
    bool success = false;  // the status is known to be 2xx
    bool status_known = false;
};

// Runs inside easy_perform for each piece of a body. A short count would abort the transfer, so
// dropped bytes are reported as taken too.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (!t->status_known) {
        long code = 0;
        t->lib->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        t->status_known = true;
        t->success = code >= 200 && code < 300;
    }
    if (!t->success) return n;  // the body of a failure or a redirect is dropped
    curl_off_t announced = -1;
    t->lib->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> total;
    if (announced >= 0) total = std::uint64_t(announced);
    // Tested before the bytes are stored, so the body never grows past the cap. With a cap of 100,
    // an announced size of 150 stops at the first piece; with none announced, 90 bytes held and 20
    // arriving make 110 and stop too.
    if ((total && *total > t->request->cap) || t->body.size() + n > t->request->cap) {
        t->over_cap = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->body.insert(t->body.end(), data, data + n);
    if (t->request->on_body) t->request->on_body(t->body.size(), total);
    return n;
}

UpdateFailure curl_failure(const CurlLibrary& lib, CURLcode code) {
    if (code == CURLE_BAD_CONTENT_ENCODING) return fail(FailureKind::DecodeBody, lib.easy_strerror(code));
    return fail(FailureKind::Web, lib.easy_strerror(code));
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
    const CurlLibrary* lib = curl_ready();
    if (!lib || text.empty() || text.size() > 4096) return std::nullopt;
    UrlHandle u{*lib};
    if (!u.h) return std::nullopt;
    std::string owned(text);
    // The flag lets schemes that libcurl cannot fetch parse as well, so that the caller learns
    // about them from `https` instead of getting none.
    if (lib->url_set(u.h, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    auto scheme = u.part(CURLUPART_SCHEME);
    auto host = u.part(CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    ParsedUrl out;
    out.https = *scheme == "https";
    out.url.text = owned;
    out.url.host = *host;
    std::transform(out.url.host.begin(), out.url.host.end(), out.url.host.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // With the flag, an https URL that names no port yields 443 and so equals one that spells out
    // ":443" in the redirect check.
    if (auto port = u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        try {
            out.url.port = std::stoi(*port);
        } catch (...) {
            return std::nullopt;
        }
    }
    return out;
}

UpdateResult<std::vector<std::uint8_t>> https_get(const FetchRequest& request) {
    const CurlLibrary* lib = curl_ready();
    if (!lib) return fail(FailureKind::Other, "the web client did not start");
    HttpsUrl current = request.url;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        std::unique_ptr<CURL, void (*)(CURL*)> curl(lib->easy_init(), lib->easy_cleanup);
        if (!curl) return fail(FailureKind::Other, "the web client did not start");
        Transfer t;
        t.lib = lib;
        t.request = &request;
        t.curl = curl.get();
        // libcurl keeps a pointer to this list instead of copying it, so it must live until
        // easy_perform returns.
        std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
            lib->slist_append(nullptr, ("Accept: " + request.accept).c_str()), lib->slist_free_all);
        CURL* c = curl.get();
        lib->easy_setopt(c, CURLOPT_URL, current.text.c_str());
        lib->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        lib->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        // Off, so that a 3xx answer comes back here and its target can be compared with the
        // request first.
        lib->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        lib->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        lib->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        lib->easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
        if (request.ca_file) lib->easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
        // easy_setopt is variadic and reads these values as long, hence the casts. The time limit
        // covers one hop, not the whole chain. Connecting gets at most 20 seconds of it: 60000 ms
        // gives 20000, while 5000 ms stays 5000.
        lib->easy_setopt(c, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
        lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::min<std::int64_t>(request.timeout.count(), 20000)));
        lib->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        lib->easy_setopt(c, CURLOPT_USERAGENT, "Zelkwork updater");
        lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
        lib->easy_setopt(c, CURLOPT_WRITEDATA, &t);
        CURLcode code = lib->easy_perform(c);
        // Comes before the test of `code`: the refusal in on_data makes easy_perform fail too, and
        // would otherwise be reported as a plain write error.
        if (t.over_cap) return fail(FailureKind::Web, "the answer is larger than allowed");
        if (code != CURLE_OK) return curl_failure(*lib, code);
        // Asked again because on_data does not run for an answer without a body; such a 2xx answer
        // gives an empty vector.
        long status = 0;
        lib->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300) return std::move(t.body);
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            // This is the absolute target, even for a relative Location header. The text belongs
            // to the handle, which ends with this pass, so the copy made by parse_url is what
            // carries over.
            lib->easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
            auto next = location ? parse_url(location) : std::nullopt;
            if (!next || !next->https || next->url.host != request.url.host || next->url.port != request.url.port)
                return fail(FailureKind::Web, "a redirect leaves https or the host");
            current = next->url;
            continue;
        }
        return fail(FailureKind::Web, "Download request failed with status: " + std::to_string(status));
    }
    return fail(FailureKind::Web, "too many redirects");
}

}  // namespace zelk::updater
