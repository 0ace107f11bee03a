// What the updater's end-to-end tests stand on: an HTTPS server on
// 127.0.0.1 serving a folder, with a CA and a certificate of its own (made
// once per test run and shared by its processes), throwaway signing keys
// (one pair made by minisign itself, one by libsodium here), release
// archives, and install folders.
#pragma once

#include "platform/platform.hpp"

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelk::updater::testing {

namespace fs = std::filesystem;

// A fresh folder, removed with its contents at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& bytes, fs::perms mode = fs::perms(0644));
// Runs a shell command quietly; true when it succeeded.
bool run_quietly(const std::string& command);

std::string base64(const std::string& bytes);

// A minisign key pair: the public key file as Base64 (what the updater is
// configured with), and a way to sign.
struct SigningKey {
    std::string public_key;  // Base64 of the public key file
    std::string key_id;      // 8 bytes
    std::string secret;      // libsodium's 64-byte secret key; empty for a minisign-made pair
    fs::path secret_file;    // minisign's secret key file; empty for a libsodium-made pair
};
SigningKey make_sodium_key();
SigningKey make_minisign_key(const fs::path& folder);
// The Base64 of a minisign signature file over `data`.
std::string sign(const SigningKey& key, const std::string& data, const std::string& trusted_comment);

struct ArchiveEntry {
    enum class Kind { File, Folder, Symlink, Hardlink };
    std::string name;
    Kind kind = Kind::File;
    std::string data;  // a file's bytes, a link's target
    int mode = 0644;
};
std::string tar_gz(const std::vector<ArchiveEntry>& entries);

// The entries of a release whose program answers `version`.
std::vector<ArchiveEntry> release_entries(const std::string& version, std::size_t padding = 0);

// An install folder <parent>/zelkwork as `make install` leaves it, at
// `version`, with one file that only the old release has.
fs::path make_install(const fs::path& parent, const std::string& version);

// The HTTPS server on 127.0.0.1 and its certificates
// (update_server.py): the one that a test run shares, named by the
// environment's ZELK_UPDATE_WORLD, or else one started for this process
// and stopped with it.
class ServerWorld {
public:
    ServerWorld();
    ~ServerWorld();
    ServerWorld(const ServerWorld&) = delete;
    ServerWorld& operator=(const ServerWorld&) = delete;
    fs::path ca() const { return folder_ / "ca.pem"; }
    fs::path other_ca() const { return folder_ / "other-ca.pem"; }  // a CA that signed nothing
    fs::path www() const { return folder_ / "www"; }                 // what the server serves
    int port() const { return port_; }

private:
    fs::path folder_;
    bool own_ = false;
    int port_ = 0;
};

// Dialogs that answer from a script, in order; closed when it runs out.
class ScriptedDialogs final : public platform::Dialogs {
public:
    explicit ScriptedDialogs(std::vector<std::optional<std::size_t>> answers);
    platform::SaveDialogResult save_file(const platform::SaveDialogRequest&) override;
    std::optional<std::size_t> message(const platform::MessageDialogRequest& request) override;
    std::vector<platform::MessageDialogRequest> asked();

private:
    std::mutex mutex_;
    std::deque<std::optional<std::size_t>> answers_;
    std::vector<platform::MessageDialogRequest> asked_;
};

}  // namespace zelk::updater::testing
