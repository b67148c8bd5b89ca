#pragma once
// The context thread: builds the application context off the main thread, on a stack of its own.

#include <functional>
#include <optional>

#include "orl/app_context/context.hpp"
#include "orl/base/result.hpp"

namespace orl::shell {

inline constexpr size_t context_thread_stack_bytes = 8388608;  // 8 MiB
// The kernel keeps 15 characters of a thread name.
inline constexpr const char* context_thread_name = "app-context-new";

// Runs `build` on the context thread and waits for it. Returns the context, or nothing when the
// build ended abnormally (its fatal report is written by then, naming the context thread), or the
// fatal failure "unable to create thread with 8MiB stack" when the thread cannot start.
orl::result<std::optional<orl::app_context>> build_context_on_thread(
    std::function<orl::app_context()> build);

}  // namespace orl::shell
