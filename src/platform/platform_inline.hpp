// Template members of Application: the bounded main-thread call and the
// managed-state table.
#pragma once

#include <condition_variable>
#include <type_traits>

namespace zelk::platform {

namespace detail {
// The reply slot of one main-thread call. Shared between the caller and the
// posted closure, so an answer that comes after the caller gave up is
// written into a slot nobody reads any more.
template <class T>
struct ReplySlot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool done = false;
};
struct Unit {};
}  // namespace detail

template <class F>
auto Application::call_on_main(F fn, std::chrono::milliseconds timeout)
    -> std::optional<decltype(fn())> {
    using R = decltype(fn());
    static_assert(!std::is_void_v<R>, "call_on_main needs a value: return a bool");
    if (is_main_thread()) return fn();
    auto slot = std::make_shared<detail::ReplySlot<R>>();
    bool posted = post_to_main([slot, fn = std::move(fn)]() mutable {
        auto value = fn();
        std::lock_guard lock(slot->mutex);
        slot->value = std::move(value);
        slot->done = true;
        slot->ready.notify_all();
    });
    if (!posted) return std::nullopt;
    std::unique_lock lock(slot->mutex);
    if (!slot->ready.wait_for(lock, timeout, [&] { return slot->done; })) return std::nullopt;
    return std::move(slot->value);
}

template <class T>
void Application::manage(std::shared_ptr<T> value) {
    std::lock_guard lock(managed_mutex_);
    managed_[std::type_index(typeid(T))] = std::static_pointer_cast<void>(std::move(value));
}

template <class T>
std::shared_ptr<T> Application::state() {
    std::lock_guard lock(managed_mutex_);
    auto it = managed_.find(std::type_index(typeid(T)));
    if (it == managed_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
}

}  // namespace zelk::platform
