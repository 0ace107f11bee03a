/*
 * Runs one update check from the place check through the manifest, the version comparison, the
 * download and the install to the restart, with a question before the download and another before
 * the install. Flow::run takes the steps in order and stops at the first that fails or is
 * declined, after emitting a closing status: idle, latest or an error. Dialogs and the install run
 * on blocking workers, but run waits for them, so a check occupies its calling thread until it
 * ends. The setup can supply its own dialogs and restart in place of the real ones.
 */
#include "updater/update_flow.hpp"

#include "updater/https_fetch.hpp"
#include "updater/install_place.hpp"
#include "updater/installer.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/release_notes.hpp"
#include "updater/semver.hpp"
#include "updater/update_status.hpp"
#include "updater_settings.hpp"

#include "platform/platform.hpp"
#include "platform/runtime.hpp"

#include <future>
#include <memory>

namespace zelk::updater {

namespace {

// Runs fn on a blocking worker and waits for it; none when the worker
// failed or never ran it.
template <class T>
std::optional<T> on_blocking_worker(platform::Application& app, std::function<T()> fn) {
    // Shared, so the promise stays alive for a worker still inside set_value when get() here has
    // already returned.
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    try {
        app.runtime().spawn_blocking([promise, fn = std::move(fn)] {
            try {
                promise->set_value(fn());
            } catch (...) {
                // The exception travels through the future: get() throws it again, and the outer
                // catch turns it into none.
                promise->set_exception(std::current_exception());
            }
        });
        return answer.get();
    } catch (...) {
        return std::nullopt;
    }
}

class Flow {
public:
    Flow(platform::Application& app, const UpdaterSetup& setup)
        : app_(app), s_(setup), host_(endpoint_host(setup.endpoint)) {}

    void run();

private:
    void emit(const std::string& payload) { app_.emit(kStatusEvent, payload); }
    void error(const UpdateFailure& failure, Stage stage) {
        // Only the message text goes out; the failure's context is not part of the payload.
        emit(status_error(message_text(message_for(failure.error, stage), host_)));
    }
    // Yes only when the first of two buttons was pressed.
    bool ask(std::string title, std::string message, std::vector<std::string> buttons);
    UpdateResult<Manifest> fetch_manifest(const HttpsUrl& endpoint);
    UpdateResult<std::vector<std::uint8_t>> download(const Manifest& m, const HttpsUrl& endpoint,
                                                     const PublicKey& key);

    platform::Application& app_;
    // Kept by reference, so the setup must outlive the Flow.
    const UpdaterSetup& s_;
    std::string host_;
};

bool Flow::ask(std::string title, std::string message, std::vector<std::string> buttons) {
    platform::Dialogs& dialogs = s_.dialogs ? *s_.dialogs : app_.dialogs();
    platform::MessageDialogRequest request{std::move(title), std::move(message), std::move(buttons), false};
    // Capturing `dialogs` by reference works because this call waits for the worker's answer.
    auto answer = on_blocking_worker<bool>(app_, [&dialogs, request] {
        auto pressed = dialogs.message(request);
        // With no buttons the dialog is a mere notice and the answer is no, as it is when the
        // dialog gives no pressed button.
        return !request.buttons.empty() && pressed && *pressed == 0;
    });
    // A failed worker counts as a no, so nothing is downloaded or installed without an actual
    // press.
    return answer.value_or(false);
}

// The manifest, read from the endpoint.
UpdateResult<Manifest> Flow::fetch_manifest(const HttpsUrl& endpoint) {
    // A reserved name that never resolves: no query leaves the machine.
    if (endpoint.host == "invalid" || endpoint.host.ends_with(".invalid"))
        return fail(FailureKind::Web, "unresolvable host");
    ZELK_TRY(body, https_get({endpoint, "application/json", s_.ca_file, s_.check_timeout, kManifestCap, {}}));
    return parse_manifest(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                          s_.platform_key);
}

// The archive, from the endpoint's host only, signed for this very version.
UpdateResult<std::vector<std::uint8_t>> Flow::download(const Manifest& m, const HttpsUrl& endpoint,
                                                       const PublicKey& key) {
    auto archive_url = parse_url(m.url);
    if (!archive_url) return fail(FailureKind::Read, "archive URL");
    // The URL comes from the manifest, which is not itself signature-checked here, so it may not
    // lead to another host, another port or plain HTTP.
    if (!archive_url->https || archive_url->url.host != endpoint.host || archive_url->url.port != endpoint.port)
        return fail(FailureKind::Other, "the archive is not on the update host");
    emit(status_downloading(m.version_text, std::nullopt));
    // The last percentage sent; chunks that leave it unchanged emit nothing, which keeps the page
    // from getting an event per chunk.
    std::optional<int> shown;
    auto on_body = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        auto percent = download_percent(received, total);
        if (percent && percent != shown) {
            shown = percent;
            emit(status_downloading(m.version_text, percent));
        }
    };
    ZELK_TRY(archive, https_get({archive_url->url, "application/octet-stream", s_.ca_file, s_.download_timeout,
                                 s_.archive_cap, on_body}));
    // Checked before the bytes leave this method, and anything but Good is the same failure to the
    // caller. The version is the manifest's: if it offers 2.0.0 with an archive signed for 1.9.0,
    // the result is OtherVersion.
    if (verify_signature(key, m.signature, archive, m.version_text) != SignatureCheck::Good)
        return fail(FailureKind::Signature, "signature");
    return archive;
}

void Flow::run() {
    // A copy that no update can replace asks nothing of the network: it
    // says why, and where an update could go.
    PlaceCheck checked = s_.program ? check_place(*s_.program) : PlaceCheck{};
    if (!checked.place) {
        // A notice without buttons, so its answer is ignored.
        ask("Zelkwork cannot update this copy", not_in_place_message(checked), {});
        return emit(status_idle());
    }
    const InstallRoot& place = *checked.place;

    // 1. The manifest.
    auto endpoint = parse_url(s_.endpoint);
    auto key = parse_public_key(s_.public_key);
    // Tested before the first request, so an unusable endpoint or key causes no network traffic.
    if (!endpoint || !endpoint->https || !key) return error(fail(FailureKind::Other, "setup"), Stage::Check);
    auto manifest = fetch_manifest(endpoint->url);
    if (!manifest) return error(manifest.failure(), Stage::Check);
    const Manifest& m = manifest.value();

    // 2. Newer versions only.
    auto current = parse_semver(s_.current_version);
    // Equal counts as latest too, and build metadata does not matter: 1.2.0+b is no update for
    // 1.2.0. A current version that does not parse also ends here.
    if (!current || compare_semver(m.version, *current) <= 0) return emit(status_latest(s_.current_version));

    // 3. The notes.
    std::string notes = clean_release_notes(m.notes);
    std::string title = "Zelkwork " + m.version_text + " is available";
    std::string intro = "You have " + s_.current_version + ".\n\n";

    // 5. Download?
    std::string whats_new = notes.empty() ? "" : "What's new:\n" + notes + "\n\n";
    if (!ask(title, intro + whats_new + "Download it from " + host_ + " now?", {"Download", "Not now"}))
        return emit(status_idle());

    // 6 and 7. The archive, and its signature for this very version.
    auto archive = download(m, endpoint->url, *key);
    // From here the verified archive stays in memory while the second question is open; declining
    // it drops the bytes, and a later check downloads them again.
    if (!archive) return error(archive.failure(), Stage::Download);

    // 8. Install?
    if (!ask("Zelkwork " + m.version_text + " is ready to install",
             "It was downloaded from " + host_ +
                 " and its signature checked. Installing restarts the app. Pasted text, grids and images are not "
                 "kept.",
             {"Install and restart", "Later"}))
        return emit(status_idle());

    // 9. Install and restart.
    emit(status_installing(m.version_text));
    InstallRequest request{place, archive.value(), m.version_text, s_.version_timeout, s_.limits, s_.moves};
    // Two layers of result: an empty optional means the worker threw, while a status that is not
    // ok is a failure the installer reported itself. The request may be captured by reference
    // because this call waits.
    auto installed = on_blocking_worker<UpdateStatus>(app_, [&request] { return install_release(request); });
    if (!installed) return error(fail(FailureKind::Crashed, "the installing worker failed"), Stage::Install);
    if (!installed->ok()) return error(installed->failure(), Stage::Install);

    RestartOutcome restarted = s_.restart ? s_.restart(place.program) : restart_program(app_, place.program);
    if (restarted == RestartOutcome::Replaced) return;
    // Reached for StoreBusy and Failed alike: the new release is already in place while the old
    // program keeps running, so the text asks for a manual restart.
    emit(status_error("Zelkwork " + m.version_text +
                      " was installed, but the app could not restart now. Quit Zelkwork and open it again."));
}

}  // namespace

std::string endpoint_host(const std::string& endpoint) {
    auto url = parse_url(endpoint);
    // Falls back to the whole text when it does not parse, so messages still have something to
    // name.
    return url ? url->url.host : endpoint;
}

UpdaterSetup release_setup() {
    // Fields not set here, such as the timeouts and limits, keep the defaults of UpdaterSetup.
    UpdaterSetup s;
    s.endpoint = std::string("https://") + build::update_host + "/tools/zelkwork/updates/latest.json";
    s.public_key = build::update_pubkey;
    s.current_version = build::program_version;
    s.platform_key = build::platform_key;
    s.program = running_program();
    return s;
}

// Returns when the check has ended, so the setup needs to live only for this call.
void run_update_check(platform::Application& app, const UpdaterSetup& setup) { Flow(app, setup).run(); }

}  // namespace zelk::updater
