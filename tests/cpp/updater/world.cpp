/*
 * Builds the throwaway pieces the updater's tests run on: temporary folders, signed release
 * archives, fake installs, a local update server and scripted dialogs. Entries from
 * release_entries go through tar_gz, and the resulting bytes can be signed with a key from either
 * maker; sign picks its route by whether the key names a secret file. Its libsodium route relies
 * on make_sodium_key having initialised the library. Failed setup commands throw, while clean-up
 * in the destructors ignores errors.
 */
#include "world.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

namespace zelk::updater::testing {

TempFolder::TempFolder() {
    const char* env = std::getenv("TMPDIR");
    std::string tmpl = std::string(env ? env : "/tmp") + "/zelk-update-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs the string's own buffer, and path_ can be
    // set only afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempFolder::~TempFolder() {
    // With an error code, remove_all reports a file system failure without throwing; an exception
    // leaving a destructor would end the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, not as an error. ServerWorld leans on
// this when it reads the port.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& bytes, fs::perms mode) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the mode changes and a read-only mode does not get in the way.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(p, mode);
}

// The redirections are appended to the text, so they cover a single command, not every part of a
// compound one. Empty input also keeps a prompt from hanging the test.
bool run_quietly(const std::string& command) {
    return std::system((command + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

std::string base64(const std::string& bytes) {
    // The encoded length counts the terminating NUL: 3 bytes give 4 characters and a length of 5,
    // cut back to 4 below.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

SigningKey make_sodium_key() {
    // A repeated sodium_init returns 1, so just a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    SigningKey key;
    key.key_id.resize(8);
    randombytes_buf(key.key_id.data(), 8);
    key.secret.assign(reinterpret_cast<char*>(sk), sizeof sk);
    // Decoded, the key line is 42 bytes: a 2-byte algorithm mark, the 8-byte key id and the
    // 32-byte Ed25519 key. The whole file is then encoded again, so public_key is Base64 within
    // Base64.
    std::string raw = "Ed" + key.key_id + std::string(reinterpret_cast<char*>(pk), sizeof pk);
    key.public_key = base64("untrusted comment: minisign public key for tests\n" + base64(raw) + "\n");
    return key;
}

SigningKey make_minisign_key(const fs::path& folder) {
    SigningKey key;
    key.secret_file = folder / "minisign.key";
    fs::path pub = folder / "minisign.pub";
    // -W makes a secret key without a password, so neither this command nor the later signing has
    // to ask for one.
    if (!run_quietly("minisign -G -W -p '" + pub.string() + "' -s '" + key.secret_file.string() + "'"))
        throw std::runtime_error("minisign -G");
    key.public_key = base64(read_file(pub));
    return key;
}

std::string sign(const SigningKey& key, const std::string& data, const std::string& trusted_comment) {
    if (!key.secret_file.empty()) {
        TempFolder tmp;
        fs::path file = tmp.path() / "archive", sig = tmp.path() / "archive.minisig";
        write_file(file, data);
        if (!run_quietly("minisign -S -s '" + key.secret_file.string() + "' -m '" + file.string() + "' -x '" +
                         sig.string() + "' -t '" + trusted_comment + "'"))
            throw std::runtime_error("minisign -S");
        // The signature is read while tmp is still in scope; its destructor removes the folder.
        return base64(read_file(sig));
    }
    auto sk = reinterpret_cast<const unsigned char*>(key.secret.data());
    // minisign's prehashed form signs the 64-byte BLAKE2b digest instead of the data, and the "ED"
    // mark below says so.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
    std::string sig_text(reinterpret_cast<char*>(sig), sizeof sig);
    // The second signature covers the first one's 64 raw bytes followed by the trusted comment,
    // without its label or newline. Changing the comment alone therefore breaks it.
    std::string signed_part = sig_text + trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_part.data()),
                         signed_part.size(), sk);
    std::string file = "untrusted comment: signature for tests\n" + base64("ED" + key.key_id + sig_text) +
                       "\ntrusted comment: " + trusted_comment + "\n" +
                       base64(std::string(reinterpret_cast<char*>(global), sizeof global)) + "\n";
    return base64(file);
}

std::string tar_gz(const std::vector<ArchiveEntry>& entries) {
    std::string out;
    // The writer is declared after out and so is freed first; its callback holds a pointer to that
    // string.
    std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    auto on_write = [](archive*, void* user, const void* buf, std::size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        // Reporting all n bytes as taken tells libarchive that nothing is left to offer again.
        return la_ssize_t(n);
    };
    archive_write_open(a.get(), &out, nullptr, on_write, nullptr);
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_perm(entry.get(), mode_t(e.mode));
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        switch (e.kind) {
            case ArchiveEntry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // The size belongs in the header, which is written before the data, so it has to
                // be known here.
                archive_entry_set_size(entry.get(), la_int64_t(e.data.size()));
                break;
            case ArchiveEntry::Kind::Folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case ArchiveEntry::Kind::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.data.c_str());
                break;
            case ArchiveEntry::Kind::Hardlink:
                // A hard link is a regular entry with a target and no body. Its data field holds
                // that target, which is why the write below is limited to Kind::File.
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), e.data.c_str());
                break;
        }
        archive_write_header(a.get(), entry.get());
        if (e.kind == ArchiveEntry::Kind::File && !e.data.empty())
            archive_write_data(a.get(), e.data.data(), e.data.size());
    }
    // Closing pushes the end of the tar and the gzip trailer through on_write; until then the
    // archive in out is incomplete.
    archive_write_close(a.get());
    return out;
}

std::vector<ArchiveEntry> release_entries(const std::string& version, std::size_t padding) {
    using K = ArchiveEntry::Kind;
    std::vector<ArchiveEntry> entries = {
        {"zelkwork/", K::Folder, "", 0755},
        {"zelkwork/bin/", K::Folder, "", 0755},
        {"zelkwork/bin/zelk", K::File, read_file(ZELK_FAKE_RELEASE), 0755},
        {"zelkwork/.zelkwork-root", K::File, "", 0644},
        {"zelkwork/version", K::File, version + "\n", 0644},
    };
    if (padding) {
        std::string noise(padding, '\0');
        // The fixed seed gives the same bytes on each run, and such noise hardly compresses, so a
        // padding of 1000000 yields an archive of about that size.
        std::mt19937_64 random(7);
        for (auto& c : noise) c = char(random());
        entries.push_back({"zelkwork/share/noise", K::File, noise, 0644});
    }
    return entries;
}

fs::path make_install(const fs::path& parent, const std::string& version) {
    fs::path root = parent / "zelkwork";
    fs::create_directories(root / "bin");
    // copy_file refuses an existing target, so a second install in the same parent throws instead
    // of mixing two versions.
    fs::copy_file(ZELK_FAKE_RELEASE, root / "bin" / "zelk");
    fs::permissions(root / "bin" / "zelk", fs::perms(0755));
    write_file(root / ".zelkwork-root", "");
    write_file(root / "version", version + "\n");
    write_file(root / "only-in-the-old-release", "old");
    return root;
}

ServerWorld::ServerWorld() {
    const std::string script = "'" ZELK_PYTHON "' '" ZELK_SOURCE_DIR "/tests/cpp/updater/update_server.py'";
    // An empty variable counts as unset. With a shared folder own_ stays false, so the destructor
    // leaves that server running for the others.
    if (const char* shared = std::getenv("ZELK_UPDATE_WORLD"); shared && *shared) {
        folder_ = shared;
    } else {
        const char* env = std::getenv("TMPDIR");
        std::string tmpl = std::string(env ? env : "/tmp") + "/zelk-update-world-XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        folder_ = tmpl;
        own_ = true;
        if (!run_quietly(script + " start '" + folder_.string() + "'"))
            throw std::runtime_error("the update server did not start");
    }
    // A missing or empty port file turns into 0 here and ends in the throw below.
    port_ = std::atoi(read_file(folder_ / "port").c_str());
    if (port_ <= 0) throw std::runtime_error("no update server in " + folder_.string());
}

ServerWorld::~ServerWorld() {
    if (!own_) return;
    // Removing its folder ends the server.
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

ScriptedDialogs::ScriptedDialogs(std::vector<std::optional<std::size_t>> answers)
    : answers_(answers.begin(), answers.end()) {}

// Gives every request the same result and records nothing, so asked() lists message dialogs alone.
platform::SaveDialogResult ScriptedDialogs::save_file(const platform::SaveDialogRequest&) { return {true, {}}; }

std::optional<std::size_t> ScriptedDialogs::message(const platform::MessageDialogRequest& request) {
    std::lock_guard lock(mutex_);
    // Recorded before an answer is looked up: with the script {1}, the second call returns
    // nullopt, yet asked() then holds two requests.
    asked_.push_back(request);
    if (answers_.empty()) return std::nullopt;
    auto answer = answers_.front();
    answers_.pop_front();
    return answer;
}

std::vector<platform::MessageDialogRequest> ScriptedDialogs::asked() {
    // The copy is made under the lock, so a test can look at it while another thread is still
    // asking.
    std::lock_guard lock(mutex_);
    return asked_;
}

}  // namespace zelk::updater::testing
