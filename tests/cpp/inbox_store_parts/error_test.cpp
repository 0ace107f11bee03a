/*
 * Fixes the text of each error code, which errno values become permissions or io, and the JSON
 * text a string turns into. These are plain value checks with no files or shared state.
 */
#include "agent_inbox/store/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace zelk::inbox {
namespace {

TEST(ErrorVocabulary, NamesInEnumerationOrder) {
    const char* expected[] = {
        "no_store",   "permissions",   "busy",          "io",          "bad_config",  "unknown_id",
        "hash_mismatch", "non_utf8_body", "clipboard",  "queue_cap",   "pin_cap",     "command_cap",
        "hotkey_pin", "pin_in_history", "bad_title",    "empty_body",  "oversize",    "bad_state",
        "not_runner", "result_mismatch", "too_large",   "sidecar_version", "bad_args", "name_taken",
        "bad_name",   "bad_avatar",    "inbox_cap"};
    // A count that differs from the table stops the build, so the loop below cannot read past the
    // end or leave a name unchecked.
    static_assert(std::size(expected) == kInboxErrorCount);
    for (std::size_t i = 0; i < kInboxErrorCount; ++i)
        EXPECT_EQ(error_code_str(static_cast<InboxError>(i)), expected[i]) << i;
}

TEST(ErrorVocabulary, OsErrorRule) {
    // Meeting the wrong kind of file (ENOTDIR, EISDIR, ELOOP) counts as permissions, not io.
    for (int e : {EPERM, EACCES, ENOTDIR, EISDIR, ELOOP}) EXPECT_EQ(error_from_errno(e), InboxError::permissions);
    for (int e : {EIO, ENOSPC, EEXIST, ENOENT, EMFILE}) EXPECT_EQ(error_from_errno(e), InboxError::io);
}

TEST(ErrorVocabulary, StringValuesCopyTheText) {
    EXPECT_EQ(json_string_value("a/b\"c").dump(), "\"a/b\\\"c\"");
    EXPECT_EQ(to_string_value("x"), json_string_value("x"));
}

}  // namespace
}  // namespace zelk::inbox
