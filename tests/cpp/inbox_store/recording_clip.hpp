// A clipboard for the store's tests that records what the store put on it
// and can be told to fail.
#pragma once

#include "agent_inbox/store/store_root.hpp"

#include <atomic>
#include <mutex>
#include <string>

namespace zelk::inbox::testing {

class RecordingClip final : public ClipboardAccess {
public:
    bool clipboard_write_text(const std::string& text) override {
        std::lock_guard lock(mutex_);
        if (fail) return true;
        last = text;
        ++writes;
        return false;
    }
    bool clipboard_clear() override {
        std::lock_guard lock(mutex_);
        if (fail) return true;
        last.clear();
        ++clears;
        return false;
    }
    std::atomic<bool> fail{false};
    std::string last;
    int writes = 0;
    int clears = 0;

private:
    std::mutex mutex_;
};

}  // namespace zelk::inbox::testing
