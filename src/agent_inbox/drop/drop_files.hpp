// The drop folders on disk: making them private, reading a drop file
// safely, and checking that a name still names the file that was read.
//
// Agents are processes of the same user and may swap any entry of their
// drop folder at any moment, so everything here works relative to held
// folder descriptors: a drop file is opened once without following links
// and without blocking (a FIFO never hangs the intake), only a regular file
// of ours is read, and before the intake moves or removes a name it checks
// that the name still holds the very file it read (device and inode).
#pragma once

#include "agent_inbox/drop/big_buffer.hpp"
#include "agent_inbox/drop/drop_format.hpp"
#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/private_fs.hpp"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::inbox {

// `fix_private_dir_at` (private_fs.hpp), creating the folder (mode 0700)
// when it is absent; answers a descriptor of it.
Result<Fd> make_private_dir_at(int dirfd, const std::string& name);

// Makes zelk/, zelk/drop and zelk/drop/<agent> private (creating them when
// missing), walking down from the held root, and answers a descriptor of
// the agent's drop folder.
Result<Fd> open_drop_dir(const Dir& root, std::string_view agent);

// `receipts` or `rejected` inside a held drop folder, made private.
Result<Fd> ensure_drop_subdir_at(int drop_dir, const std::string& name);
Status ensure_drop_subdir(const Dir& root, std::string_view agent, const std::string& name);

// Which file a drop file was.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What reading one drop file found. `id` is the entry's identity, taken
// without following a link, whenever the entry could be examined at all;
// a refused entry can then still be moved aside safely.
struct DropRead {
    std::optional<FileIdentity> id;
    // The file. For a refused entry, what it holds when that could be read
    // whole: another owner's file, a link's text, nothing for a FIFO.
    BigBuffer bytes;
    // Whether `bytes` is all the entry holds. False for a folder, for a
    // file too large or that could not be opened or read.
    bool whole = false;
    std::optional<DropError> error;  // why it is refused
};

// Reads one drop file: absent is "gone", over `limit` bytes "oversize",
// anything but a regular file of ours (a link, a FIFO, a folder, another
// owner, a failed open or read) "permissions". Its mode becomes 0600. A
// readable file refused as "permissions" is still read (up to `limit`),
// without changing its mode, so that it can be scanned.
DropRead read_drop_file_at(int drop_dir, const std::string& name, std::uint64_t limit = kDropFileLimit);

// Removes an entry of a drop folder that an agent made: a file or a link,
// or a folder with everything in it (no link followed). Whether it is gone.
bool remove_drop_entry_at(int drop_dir, const std::string& name);

// Whether `name` still names the file with this identity.
bool names_file_at(int dirfd, const std::string& name, const FileIdentity& id);

}  // namespace zelk::inbox
